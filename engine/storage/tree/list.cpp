// TreeV, the command-list interpreter: runs a list of Tree functions given
// as variadic arguments, ended by a command word 0.
//
// A command word holds the command in bits 0-7 and a parameter p in bits
// 8-15 (0 counts as 1): the value type for the commands that take a value,
// the repeat count for the moves. Command words are ints; every further
// argument is pointer-sized: key, data and result pointers as pointers, the
// level values of commands 7 and 8 as intptr_t (a value above 32767 or below
// -32767 is taken as the address of an int32_t).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "attach.h"
#include "export.h"
#include "tree_engine.h"
#include "ui_backend.h"

namespace zepa {
namespace {

constexpr int kUnknownCommand = -999;
constexpr int kTransBusy = -142;

struct ListRun {
    TREECB* h;
    va_list* args;
    int threshold = -8;     // a result below it ends the list
    int result = 0;
    bool restore_local = false, restore_global = false;
    int local = 0, global = 0;
    bool trans_begun = false;

    void* ptr() { return va_arg(*args, void*); }
    int level_value() {
        const intptr_t n = va_arg(*args, intptr_t);
        if (n > 32767 || n < -32767) {
            int32_t v;
            std::memcpy(&v, reinterpret_cast<const void*>(n), sizeof v);
            return v;
        }
        return static_cast<int>(n);
    }
};

// Begins a transaction over h unless its file is in one. The wait is that
// of q7TransBegin; 235 and 236 ask whether to retry a busy begin.
int begin_transaction(ListRun& run, int command) {
    TREECB* h = run.h;
    if (tree_file(h)->trans_state != 0 || h->trans_mode != 0) return run.result;
    if (tree_trans_ops.begin == nullptr) return run.result;  // no transaction layer: nothing to begin
    const int mode = command == 235 || command == 237 ? 'w' : 'r';
    const int wait = command == 235 || command == 236 ? 91 : 0;
    for (;;) {
        const int rc = tree_trans_ops.begin(h, mode, wait);
        if (rc >= 0) {
            run.trans_begun = true;
            return rc;
        }
        if (rc != kTransBusy || command > 236) return rc;
        char text[320];
        std::snprintf(text, sizeof text, "Can't open transaction for: %s\n\nRetry once more ?", h->name);
        if (ui().yes_no(UiQuestion::Other, "ZEPA ERROR", text) == 0) return rc;
    }
}

// Runs one command; false when the list ends here.
bool run_command(ListRun& run, int word) {
    TREECB* h = run.h;
    const int command = word & 0xFF;
    int p = (word >> 8) & 0xFF;
    if (p == 0) p = 1;
    int& r = run.result;
    switch (command) {
    case 3: case 4: case 11: case 12: case 14: case 15: case 18: case 19:
        for (int i = 0; i < p; ++i) {
            r = TreeS(h, command, 24);
            if (r < run.threshold) break;
        }
        return true;
    case 7: r = TreeSLVL(h, run.level_value()); return true;
    case 8: r = TreeSGLVL(h, run.level_value()); return true;
    case 10: case 17: r = TreeSK(h, command, 24, p, run.ptr()); return true;
    case 30: r = TreeSK(h, 21, 30, p, run.ptr()); return true;
    case 26: case 29: case 32: {
        void* key = run.ptr();
        r = TreeSKD(h, Lvl_Key, command, TREE_T_INT, key, p, run.ptr());
        return true;
    }
    case 28: case 31: case 34: r = TreeSD(h, 21, command, p, run.ptr()); return true;
    case 35: case 36: case 37: case 38: r = TreeS(h, 21, command); return true;
    case 40: case 41: case 42: case 43: r = TreeCPY(command, h, run.ptr()); return true;
    case 46: r = TreeSAV(h); return true;
    case 47: r = TreeRST(h); return true;
    case 234:
        if (h->local_level == 0) return true;
        for (int i = 0; i < p; ++i) {
            r = TreeS(h, Dn_Root, 24);
            if (r < run.threshold) break;
        }
        return true;
    case 235: case 236: case 237: case 238: r = begin_transaction(run, command); return true;
    case 239: case 240: case 241: case 242: case 243: case 244: {
        static const int kActs[3] = {Upd_Vrt, Wrt_Vrt, Rd_Dat};
        const int nav = (command & 1) != 0 ? Lvl_Key : Dn_Key;
        void* key = run.ptr();
        r = TreeSKD(h, nav, kActs[(command - 239) / 2], TREE_T_INT, key, p, run.ptr());
        return true;
    }
    case 245: case 246: r = TreeSK(h, command == 245 ? Lvl_Key : Dn_Key, Wrt_Key, p, run.ptr()); return true;
    case 247: case 248: r = TreeSK(h, command == 247 ? Lvl_Key : Dn_Key, Upd_Key, p, run.ptr()); return true;
    case 249: case 250: run.threshold = -8; return true;
    case 251: run.threshold = 0; return true;
    case 252:
    case 254: {
        auto* out = static_cast<int*>(run.ptr());
        if (out != nullptr) *out = command == 252 ? h->global_level : h->local_level;
        return true;
    }
    case 253:
        run.restore_global = true;
        run.global = h->global_level;
        return true;
    case 255:
        run.restore_local = true;
        run.local = h->local_level;
        return true;
    default: r = kUnknownCommand; return false;
    }
}

}  // namespace
}  // namespace zepa

ZEPA_EXPORT int TreeV(TREECB* h, int command, ...) {
    zepa::ApiLock lock;
    va_list args;
    va_start(args, command);
    const int rc = zepa::guard_export(
        [&] {
            if (!zepa::tree_magic_ok(h)) return zepa::tree_set_error(zepa::TE_HANDLE);
            zepa::ListRun run{h, &args};
            for (int word = command; word != 0; word = va_arg(args, int)) {
                if (run.result < run.threshold) break;
                if (!zepa::run_command(run, word)) break;
            }
            // The restores run whatever ended the list; the result stays the
            // last command's.
            if (run.restore_local) TreeSLVL(h, run.local);
            if (run.restore_global) TreeSGLVL(h, run.global);
            if (run.trans_begun && zepa::tree_trans_ops.end != nullptr) zepa::tree_trans_ops.end(h);
            return run.result;
        },
        -199);
    va_end(args);
    return rc;
}
