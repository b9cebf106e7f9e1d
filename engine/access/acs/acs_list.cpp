// The list interpreter AcsV: a list of codes, each followed by its
// arguments, run on one Acs in one call. Pointer-or-value arguments are
// read as intptr_t so that a pointer survives on 64-bit platforms.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "acs.h"
#include "attach.h"
#include "export.h"
#include "tree_engine.h"
#include "ui_backend.h"

namespace zepa {
namespace {

// The mask states which arguments a call carries: in the calls below it is 1 for a key, 2 for
// data, 3 for both and 0 for neither.
int cmd(ACSCB* a, int nav, int act, int kt, void* key, int dt, void* data, int mask) {
    return acs_call(ACS_CALL{a, nav, act, kt, key, dt, data, mask});
}

// Begins a transaction over the Acs unless its data file is in one; with
// `ask`, a refused lock (-142) is retried while the user says Yes.
int begin(ACSCB* a, char mode, bool ask, bool* began) {
    // Returns success with *began left false, so run_list does not end a transaction that was open
    // before the list ran.
    if (a->tree->trans_mode != 0) return 0;
    for (;;) {
        const int rc = q7TransBegin(mode, ask ? 91 : 0, a, nullptr);
        if (rc == 0) {
            *began = true;
            return 0;
        }
        // Without ask even -142 goes straight back; any other failure ends the loop at once.
        if (!ask || rc != -142) return rc;
        char text[512];
        std::snprintf(text, sizeof text, "Can't open transaction for: %s\n\nRetry once more ?",
                      tree_file(a->tree)->name);
        if (ui().yes_no(UiQuestion::Other, "ZEPA ERROR", text) != 1) return rc;
    }
}

// Takes a level by value or by address: -0x7FFF to 0x7FFF is the level itself, so -2 comes back as
// -2, while anything outside, such as 0x8000, is dereferenced as an int pointer. The list is
// passed by reference so that the read advances it for the caller.
int level_arg(va_list& ap) {
    const intptr_t v = va_arg(ap, intptr_t);
    if (v > 0x7FFF || v < -0x7FFF) return *reinterpret_cast<const int*>(v);
    return static_cast<int>(v);
}

// Runs codes until one is zero or negative, a result falls below the threshold, or a code is
// unknown; the last result is returned. Each case must consume exactly its own arguments, or the
// next one would be read as a code.
int run_list(ACSCB* a, int code, va_list& ap) {
    int result = 0, threshold = -8;
    const uint8_t report = a->report;
    bool restore_report = false, restore_global = false, restore_local = false, began = false;
    // Taken before the first code runs, so 253 and 255 return to the entry levels wherever they
    // stand in the list.
    const int global = a->global_level, local = a->local_level;
    for (; code > 0; code = va_arg(ap, int)) {
        if (result < threshold) break;
        const int op = code & 0xFF;
        const int second = (code >> 8) & 0xFF;
        // The second byte is a repeat count for moves and a type elsewhere: 0x030C runs op 12
        // three times, a plain 12 once.
        const int count = second == 0 ? 1 : second;
        const int type = second == 0 ? TREE_T_TEXT : second;
        switch (op) {
        case 3: case 4: case 11: case 12: case 14: case 15: case 18: case 19:
            for (int i = 0; i < count && result >= threshold; ++i) result = cmd(a, op, 24, 0, nullptr, 0, nullptr, 0);
            break;
        case 7: case 8: {
            const int n = level_arg(ap);
            result = op == 7 ? AcsSLVL(a, n) : AcsSGLVL(a, n);
            break;
        }
        case 10: case 17: {
            void* key = va_arg(ap, void*);
            result = cmd(a, op, 24, type, key, 0, nullptr, 1);
            break;
        }
        case 26: case 29: case 32: {
            void* key = va_arg(ap, void*);
            void* data = va_arg(ap, void*);
            result = cmd(a, Lvl_Key, op, TREE_T_TEXT, key, type, data, 3);
            break;
        }
        case 28: case 31: case 34: {
            void* data = va_arg(ap, void*);
            result = cmd(a, 21, op, 0, nullptr, type, data, 2);
            break;
        }
        case 30: {
            void* key = va_arg(ap, void*);
            result = cmd(a, 21, Rd_Key, type, key, 0, nullptr, 1);
            break;
        }
        case 35: case 36: case 37: case 38: result = cmd(a, 21, op, 0, nullptr, 0, nullptr, 0); break;
        case 40: case 41: case 42: case 43: {
            void* other = va_arg(ap, void*);
            result = AcsCPY(op, a, other);
            break;
        }
        case 46: case 47: result = cmd(a, 21, op, 0, nullptr, 0, nullptr, 0); break;
        case 234:
            // At local level 0 nothing runs and the previous result stands.
            if (a->local_level != 0) result = cmd(a, Dn_Root, 24, 0, nullptr, 0, nullptr, 0);
            break;
        case 235: case 236: case 237: case 238:
            result = begin(a, op == 235 || op == 237 ? 'w' : 'r', op <= 236, &began);
            break;
        case 239: case 240: case 241: case 242: case 243: case 244: {
            void* key = va_arg(ap, void*);
            void* data = va_arg(ap, void*);
            // The pairs share an action and parity picks the move: 242 is Dn_Key with Wrt_Vrt, 243
            // is Lvl_Key with Rd_Dat.
            const int act = op <= 240 ? Upd_Vrt : op <= 242 ? Wrt_Vrt : Rd_Dat;
            result = cmd(a, op % 2 == 1 ? Lvl_Key : Dn_Key, act, TREE_T_TEXT, key, 32, data, 3);
            break;
        }
        case 245: case 246: case 247: case 248: {
            void* key = va_arg(ap, void*);
            result = cmd(a, op % 2 == 1 ? Lvl_Key : Dn_Key, op <= 246 ? Wrt_Key : Upd_Key, TREE_T_TEXT, key, 0,
                         nullptr, 1);
            break;
        }
        case 249: threshold = -14; a->report = 1; restore_report = true; break;
        case 250: threshold = -8; a->report = 2; restore_report = true; break;
        // Applies to the result already held too: a -5 tolerated under -8 stops the list before
        // its next code.
        case 251: threshold = 0; a->report = 2; restore_report = true; break;
        case 252: *reinterpret_cast<int*>(va_arg(ap, intptr_t)) = a->global_level; break;
        case 253: restore_global = true; break;
        case 254: *reinterpret_cast<int*>(va_arg(ap, intptr_t)) = a->local_level; break;
        case 255: restore_local = true; break;
        default: result = -999; break;
        }
        // The switch's break does not leave the loop, and an unknown code's arguments cannot be
        // skipped.
        if (result == -999) break;
    }
    if (restore_global) AcsSGLVL(a, global);
    if (restore_local) AcsSLVL(a, local);
    if (restore_report) a->report = report;
    // Also reached after a failed code. A failing end replaces only a non-negative result, so an
    // earlier error is kept.
    if (began) {
        const int rc = q7TransEnd(a);
        if (rc < 0 && result >= 0) result = rc;
    }
    return result;
}

}  // namespace
}  // namespace zepa

ZEPA_EXPORT int AcsV(ACSCB* h, int code, ...) {
    zepa::ApiLock lock;
    // Checked before va_start, so a bad handle returns without any list argument being read.
    if (!zepa::acs_magic_ok(h)) {
        zepa::acs_report(2, zepa::AE_HANDLE, nullptr);
        return zepa::AE_HANDLE;
    }
    va_list ap;
    va_start(ap, code);
    const int rc = zepa::guard_export([&] { return zepa::run_list(h, code, ap); }, -199);
    va_end(ap);
    return rc;
}
