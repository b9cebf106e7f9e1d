// The exported Acs functions: locked entries over the command engine.
#include <cstring>

#include "acs.h"
#include "attach.h"
#include "dafile.h"
#include "export.h"
#include "tree_engine.h"

namespace {

// Each export takes the API lock and then runs its body through guard_export, with -199 or a null
// handle as the fallback result. The step functions pack their arguments with call() and leave the
// handle check to acs_call. Functions that read fields of the handle or go around acs_call run
// refuse() first, so a bad handle is reported before anything is read from it.
template <class F>
int guarded(F&& f) {
    return zepa::guard_export(f, -199);
}

// Cuts each number to its low byte before the range checks in acs_call: a move of -1 becomes 255
// and is refused, while 277 becomes 21 and is accepted. The mask, not the pointer, says whether a
// key or data was given.
int call(ACSCB* h, int nav, int act, int kt, void* key, int dt, void* data, int mask) {
    return zepa::acs_call(zepa::ACS_CALL{h, nav & 0xFF, act & 0xFF, kt & 0xFF, key, dt & 0xFF, data, mask});
}

// Reports with a null handle and mode 2, because the report settings inside a handle that failed
// the magic check cannot be used. Callers must return the negative result at once.
int refuse(ACSCB* h) {
    if (zepa::acs_magic_ok(h)) return 0;
    zepa::acs_report(2, zepa::AE_HANDLE, nullptr);
    return zepa::AE_HANDLE;
}

}  // namespace

ZEPA_EXPORT ACSCB* AcsOpen(int* err, const char* dod, const char* tree, int flags) {
    zepa::ApiLock lock;
    return zepa::guard_export([&] { return zepa::acs_open(err, dod, tree, flags, nullptr, 0); },
                              static_cast<ACSCB*>(nullptr));
}

ZEPA_EXPORT ACSCB* AcsOpenEx(int* err, const char* dod, const char* tree, int flags, const void* track, int wait) {
    zepa::ApiLock lock;
    return zepa::guard_export([&] { return zepa::acs_open(err, dod, tree, flags, track, wait); },
                              static_cast<ACSCB*>(nullptr));
}

ZEPA_EXPORT int AcsClose(ACSCB* h) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::q7acccl(h); });
}

ZEPA_EXPORT int AcsCP(ACSCB* h) {
    zepa::ApiLock lock;
    return guarded([&] {
        const int rc = refuse(h);
        return rc < 0 ? rc : zepa::dio_commit(nullptr, zepa::tree_file(h->tree), nullptr);
    });
}

ZEPA_EXPORT int AcsSJ(ACSCB* h, int on) {
    zepa::ApiLock lock;
    return guarded([&] {
        const int rc = refuse(h);
        return rc < 0 ? rc : zepa::dio_set_journal(zepa::tree_file(h->tree), on != 0);
    });
}

ZEPA_EXPORT int AcsDUP(ACSCB* h, ACSCB** copy) {
    zepa::ApiLock lock;
    // Move 21 leaves the cursor where it is, so only the action counts; the address of the
    // caller's handle variable travels as the data argument.
    return guarded([&] { return call(h, 21, Dup_Prc, 0, nullptr, 0, copy, 2); });
}

ZEPA_EXPORT int AcsDLT(ACSCB* h, ACSCB** copy) {
    zepa::ApiLock lock;
    return guarded([&] { return call(h, 21, Rem_Cpy, 0, nullptr, 0, copy, 2); });
}

ZEPA_EXPORT int AcsSAV(ACSCB* h) {
    zepa::ApiLock lock;
    return guarded([&] { return call(h, 21, Sav_Prc, 0, nullptr, 0, nullptr, 0); });
}

ZEPA_EXPORT int AcsRST(ACSCB* h) {
    zepa::ApiLock lock;
    return guarded([&] { return call(h, 21, Rst_Prc, 0, nullptr, 0, nullptr, 0); });
}

ZEPA_EXPORT int AcsCPY(int op, ACSCB* h, void* other) {
    zepa::ApiLock lock;
    return guarded([&] {
        // The other Acs itself, recognised by its magic, or a pointer to one.
        void* o = other;
        // A handle variable's address, as AcsDUP takes it, does not start with the magic, so the
        // pointer stored there is loaded and passed on. A null argument skips this and goes on as
        // null data.
        if (o != nullptr && !zepa::acs_magic_ok(o)) {
            void* inner = nullptr;
            std::memcpy(&inner, o, sizeof inner);
            o = inner;
        }
        return call(h, 21, op, 0, nullptr, 0, o, 2);
    });
}

ZEPA_EXPORT int Replica(ACSCB* src, ACSCB* dst, int flag) {
    zepa::ApiLock lock;
    return guarded([&] {
        int rc = refuse(src);
        // The target is checked only when the source is good, so one call reports at most one bad
        // handle.
        if (rc == 0) rc = refuse(dst);
        return rc < 0 ? rc : zepa::acs_copy(src, dst, flag);
    });
}

ZEPA_EXPORT int AcsS(ACSCB* h, int nav, int op) {
    zepa::ApiLock lock;
    // With mask 0, a move or action that needs a key or data is refused with AE_NO_ARG. The three
    // variants below differ in the mask: 2 for data, 1 for a key, 3 for both.
    return guarded([&] { return call(h, nav, op, 0, nullptr, 0, nullptr, 0); });
}

ZEPA_EXPORT int AcsSD(ACSCB* h, int nav, int op, int datatype, void* data) {
    zepa::ApiLock lock;
    return guarded([&] { return call(h, nav, op, 0, nullptr, datatype, data, 2); });
}

ZEPA_EXPORT int AcsSK(ACSCB* h, int nav, int op, int keytype, void* key) {
    zepa::ApiLock lock;
    return guarded([&] { return call(h, nav, op, keytype, key, 0, nullptr, 1); });
}

ZEPA_EXPORT int AcsSKD(ACSCB* h, int nav, int op, int keytype, void* key, int datatype, void* data) {
    zepa::ApiLock lock;
    return guarded([&] { return call(h, nav, op, keytype, key, datatype, data, 3); });
}

ZEPA_EXPORT int AcsSLVL(ACSCB* h, int n) {
    zepa::ApiLock lock;
    return guarded([&] {
        const int rc = refuse(h);
        if (rc < 0) return rc;
        // A negative n counts from the current local level: at level 5, -2 gives 3. Zero and above
        // name the level itself. The handle is checked first because its level is read here.
        int32_t level = n < 0 ? n + h->local_level : n;
        return call(h, Up_Loc, 24, 0, nullptr, TREE_T_INT, &level, 2);
    });
}

ZEPA_EXPORT int AcsSGLVL(ACSCB* h, int n) {
    zepa::ApiLock lock;
    return guarded([&] {
        const int rc = refuse(h);
        if (rc < 0) return rc;
        // One level up has its own move and needs no level value. Other negative numbers are
        // relative to the global level, so -2 at level 6 asks Up_Glob for level 4.
        if (n == -1) return call(h, Up_Stk, 24, 0, nullptr, 0, nullptr, 0);
        int32_t level = n < -1 ? n + h->global_level : n;
        return call(h, Up_Glob, 24, 0, nullptr, TREE_T_INT, &level, 2);
    });
}
