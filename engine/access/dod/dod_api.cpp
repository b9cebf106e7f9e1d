// The exported Dod functions: locked entries over the description layer.
#include "attach.h"
#include "ddt.h"
#include "export.h"
#include "tree_engine.h"

namespace {

// Wraps the description layer for callers outside: each exported function takes the API lock, then
// runs its work inside guard_export and returns the layer's result. The lock is declared first and
// so is held until the guarded call has finished. Functions returning int pass -199 as the guard's
// fallback, those returning a pointer pass null. Most calls end in ddt_write or ddt_read, with the
// current position kept in the handle between calls.
template <class F>
int guarded(F&& f) {
    return zepa::guard_export(f, -199);
}

// Changes the pointer type and checks nothing. Functions here that use the handle's contents
// themselves call ddt_magic_ok first.
zepa::DDTCB* handle(DDTCB* h) { return reinterpret_cast<zepa::DDTCB*>(h); }

}  // namespace

// Same as DodOpenEx with a wait of 0.
ZEPA_EXPORT DDTCB* DodOpen(int* err, const char* name, char mode) {
    zepa::ApiLock lock;
    return zepa::guard_export(
        [&] { return reinterpret_cast<DDTCB*>(zepa::q7ddtop(err, name, mode, nullptr, nullptr, 0)); },
        static_cast<DDTCB*>(nullptr));
}

ZEPA_EXPORT DDTCB* DodOpenEx(int* err, const char* name, char mode, int wait) {
    zepa::ApiLock lock;
    return zepa::guard_export(
        [&] { return reinterpret_cast<DDTCB*>(zepa::q7ddtop(err, name, mode, nullptr, nullptr, wait)); },
        static_cast<DDTCB*>(nullptr));
}

ZEPA_EXPORT int DodClose(DDTCB* h) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::q7ddtcl(handle(h)); });
}

// The last argument tells the layer which operands are present: 1 for the key, 2 for the data, 3
// for both, 0 for neither. The three shorter forms below fill the absent ones with 0 and null, and
// the read family uses the same scheme.
ZEPA_EXPORT int DodSWKD(DDTCB* h, int nav, int op, int keytype, void* key, int datatype, void* data) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::ddt_write(handle(h), nav, op, keytype, key, datatype, data, 3); });
}

ZEPA_EXPORT int DodSWK(DDTCB* h, int nav, int op, int keytype, void* key) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::ddt_write(handle(h), nav, op, keytype, key, 0, nullptr, 1); });
}

ZEPA_EXPORT int DodSWD(DDTCB* h, int nav, int op, int datatype, void* data) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::ddt_write(handle(h), nav, op, 0, nullptr, datatype, data, 2); });
}

ZEPA_EXPORT int DodSW(DDTCB* h, int nav, int op) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::ddt_write(handle(h), nav, op, 0, nullptr, 0, nullptr, 0); });
}

ZEPA_EXPORT int DodSRKD(DDTCB* h, int nav, int op, int keytype, void* key, int datatype, void* data) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::ddt_read(handle(h), nav, op, keytype, key, datatype, data, 3); });
}

ZEPA_EXPORT int DodSRK(DDTCB* h, int nav, int op, int keytype, void* key) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::ddt_read(handle(h), nav, op, keytype, key, 0, nullptr, 1); });
}

ZEPA_EXPORT int DodSRD(DDTCB* h, int nav, int op, int datatype, void* data) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::ddt_read(handle(h), nav, op, 0, nullptr, datatype, data, 2); });
}

ZEPA_EXPORT int DodSR(DDTCB* h, int nav, int op) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::ddt_read(handle(h), nav, op, 0, nullptr, 0, nullptr, 0); });
}

// The address of the other handle travels in the data operand, hence mask 2 with data type 0. The
// operation is checked here so that this entry cannot start any other kind of write with a handle
// address as its data.
ZEPA_EXPORT int DodCPY(int op, DDTCB* h, DDTCB** other) {
    zepa::ApiLock lock;
    return guarded([&] {
        if (op != Cpy_Vrt && op != Cpy_Dat && op != Mov_Vrt) return static_cast<int>(zepa::DE_OP);
        return zepa::ddt_write(handle(h), 21, op, 0, nullptr, 0, other, 2);
    });
}

// Goes through the read entry with the address of the caller's handle variable as data. The copy
// is given back with DodDLT, which takes the same address.
ZEPA_EXPORT int DodDUP(DDTCB* h, DDTCB** copy) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::ddt_read(handle(h), 21, Dup_Prc, 0, nullptr, 0, copy, 2); });
}

ZEPA_EXPORT int DodDLT(DDTCB* h, DDTCB** copy) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::ddt_read(handle(h), 21, Rem_Cpy, 0, nullptr, 0, copy, 2); });
}

ZEPA_EXPORT int DodSAV(DDTCB* h) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::ddt_read(handle(h), 21, Sav_Prc, 0, nullptr, 0, nullptr, 0); });
}

ZEPA_EXPORT int DodRST(DDTCB* h) {
    zepa::ApiLock lock;
    return guarded([&] { return zepa::ddt_read(handle(h), 21, Rst_Prc, 0, nullptr, 0, nullptr, 0); });
}

// The handle is checked before d->vh is used to reach the file to commit.
ZEPA_EXPORT int DodCP(DDTCB* h) {
    zepa::ApiLock lock;
    return guarded([&] {
        zepa::DDTCB* d = handle(h);
        if (!zepa::ddt_magic_ok(d)) return static_cast<int>(zepa::DE_HANDLE);
        return zepa::dio_commit(nullptr, zepa::tree_file(d->vh), nullptr);
    });
}

// A bad handle or a null vertex gives a null cursor. Callers should look at err as well as the
// result, since a cursor can come back together with a nonzero code.
ZEPA_EXPORT TREECB* DodUSet(int* err, DDTCB* h, const int* vertex, int code) {
    zepa::ApiLock lock;
    return zepa::guard_export(
        [&]() -> TREECB* {
            zepa::DDTCB* d = handle(h);
            if (!zepa::ddt_magic_ok(d) || vertex == nullptr) {
                // The handle error takes precedence when both arguments are bad, and a null err is
                // tolerated.
                if (err != nullptr) *err = !zepa::ddt_magic_ok(d) ? zepa::DE_HANDLE : zepa::DE_NO_ARG;
                return nullptr;
            }
            // The application may change the attributes through the cursor.
            ++zepa::ddt().attr_epoch;
            return zepa::ddt_vertex_cursor(err, d, vertex, code);
        },
        static_cast<TREECB*>(nullptr));
}

// Needs the handle besides the cursor, because the release is carried out on that handle.
ZEPA_EXPORT int DodURet(TREECB* cursor, DDTCB* h) {
    zepa::ApiLock lock;
    return guarded([&] {
        zepa::DDTCB* d = handle(h);
        if (!zepa::ddt_magic_ok(d)) return static_cast<int>(zepa::DE_HANDLE);
        return zepa::ddt_user_release(d, cursor);
    });
}

// Works from the handle's current position. The handle is checked before the names, so a bad
// handle is reported even if a name is null as well.
ZEPA_EXPORT int DodAttr(DDTCB* h, int level, const char* index_name, const char* key_level_name, int flags) {
    zepa::ApiLock lock;
    return guarded([&] {
        zepa::DDTCB* d = handle(h);
        if (!zepa::ddt_magic_ok(d)) return static_cast<int>(zepa::DE_HANDLE);
        if (index_name == nullptr || key_level_name == nullptr) return static_cast<int>(zepa::DE_NO_ARG);
        return zepa::ddt_attr(d, level, index_name, key_level_name, flags);
    });
}
