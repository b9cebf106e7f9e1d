// The exported Tree functions: locked entry points over the tree request
// and the handle functions.
#include "attach.h"
#include "export.h"
#include "tree_engine.h"

namespace {

// Gives the entry points that return an int one common fallback result, -199, the value TreeCPY
// also passes; the two opens return a pointer and pass null instead.
template <class F>
int guarded(F&& f) {
    return zepa::guard_export(f, -199);
}

}  // namespace

ZEPA_EXPORT TREECB* TreeOpen(int* err, const char* name, int mode) {
    // Declared outside the guarded body, so the lock is held until the result has been worked out
    // and the function returns.
    zepa::ApiLock lock;
    return zepa::guard_export([&] { return zepa::tree_open(err, name, mode, nullptr, nullptr, nullptr, 0); },
                              static_cast<TREECB*>(nullptr));
}

ZEPA_EXPORT TREECB* TreeOpenEx(int* err, const char* name, int mode, const void* track, int wait) {
    zepa::ApiLock lock;
    return zepa::guard_export(
        [&] {
            // The cast relies on the caller: `track` must point to a TRACK_DESC, or be null as in
            // TreeOpen, which also passes a wait of 0.
            return zepa::tree_open(err, name, mode, nullptr, nullptr, static_cast<const zepa::TRACK_DESC*>(track),
                                   wait);
        },
        static_cast<TREECB*>(nullptr));
}

ZEPA_EXPORT int TreeClose(TREECB* h) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::q7trcltr(h); });
}

ZEPA_EXPORT int TreeCP(TREECB* h) {
    zepa::ApiLock lock;
    return guarded([&] {
        // This call bypasses tree_request, so the handle's magic is tested here before tree_file
        // takes the handle.
        if (!zepa::tree_magic_ok(h)) return zepa::tree_set_error(zepa::TE_HANDLE);
        return zepa::dio_commit(nullptr, zepa::tree_file(h), nullptr);
    });
}

ZEPA_EXPORT int TreeSJ(TREECB* h, int on) {
    zepa::ApiLock lock;
    return guarded([&] {
        if (!zepa::tree_magic_ok(h)) return zepa::tree_set_error(zepa::TE_HANDLE);
        return zepa::dio_set_journal(zepa::tree_file(h), on != 0);
    });
}

ZEPA_EXPORT int TreeS(TREECB* h, int nav, int act) {
    zepa::ApiLock lock;
    // The last argument tells which operands are passed: 0 none, 1 a key, 2 data, 3 both, as the
    // four variants from here to TreeSKD show.
    return guarded([&] { return zepa::tree_request(h, nav, act, 0, nullptr, 0, nullptr, 0); });
}

ZEPA_EXPORT int TreeSK(TREECB* h, int nav, int act, int keytype, void* key) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::tree_request(h, nav, act, keytype, key, 0, nullptr, 1); });
}

ZEPA_EXPORT int TreeSD(TREECB* h, int nav, int act, int datatype, void* data) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::tree_request(h, nav, act, 0, nullptr, datatype, data, 2); });
}

ZEPA_EXPORT int TreeSKD(TREECB* h, int nav, int act, int keytype, void* key, int datatype, void* data) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::tree_request(h, nav, act, keytype, key, datatype, data, 3); });
}

ZEPA_EXPORT int TreeSGLVL(TREECB* h, int n) {
    zepa::ApiLock lock;
    return guarded([&] {
        if (!zepa::tree_magic_ok(h)) return zepa::tree_set_error(zepa::TE_HANDLE);
        // -1 is taken out first and sent as Up_Stk without data, so it never reaches the relative
        // calculation below.
        if (n == -1) return zepa::tree_request(h, Up_Stk, 24, 0, nullptr, 0, nullptr, 0);
        // A negative n counts back from the current global level: -2 at level 5 asks for level 3.
        int32_t level = n >= 0 ? n : n + h->global_level;
        return zepa::tree_request(h, Up_Glob, 24, 0, nullptr, TREE_T_INT, &level, 2);
    });
}

ZEPA_EXPORT int TreeSLVL(TREECB* h, int n) {
    zepa::ApiLock lock;
    return guarded([&] {
        if (!zepa::tree_magic_ok(h)) return zepa::tree_set_error(zepa::TE_HANDLE);
        // Unlike TreeSGLVL, -1 is an ordinary relative step here: at local level 3 it asks for
        // level 2.
        int32_t level = n >= 0 ? n : n + h->local_level;
        return zepa::tree_request(h, Up_Loc, 24, 0, nullptr, TREE_T_INT, &level, 2);
    });
}

ZEPA_EXPORT int TreeDUP(TREECB* h, TREECB** slot) {
    zepa::ApiLock lock;
    // `slot` itself travels as the data operand with data type 0, hence the 2 at the end.
    return guarded([&] { return zepa::tree_request(h, 21, Dup_Prc, 0, nullptr, 0, slot, 2); });
}

ZEPA_EXPORT int TreeDLT(TREECB* h, TREECB** slot) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::tree_request(h, 21, Rem_Cpy, 0, nullptr, 0, slot, 2); });
}

ZEPA_EXPORT int TreeSAV(TREECB* h) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::tree_request(h, 21, Sav_Prc, 0, nullptr, 0, nullptr, 0); });
}

ZEPA_EXPORT int TreeRST(TREECB* h) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::tree_request(h, 21, Rst_Prc, 0, nullptr, 0, nullptr, 0); });
}
