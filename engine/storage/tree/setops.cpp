// The exported set operations on the keys of one level: q7TreeAdd,
// q7TreeSub and q7TreeCros. Each works on the children of the current
// vertices of A and B (and inserts into those of C when C is given), keys
// only; every handle's cursor is saved at the start and restored at the end.
#include <memory>

#include "attach.h"
#include "export.h"
#include "tree_twotree.h"

namespace zepa {
namespace {

enum class SetOp { Add, Sub, Cros };

bool is_error(int rc) { return rc < -8; }

// A key read from a level, with its own value type: searching another
// level with it never reads the buffer as another type.
struct LevelKey {
    int type = 0;
    alignas(8) uint8_t bytes[256] = {};
};

int read_key(TREECB* h, LevelKey& k) {
    const int rc = TreeSK(h, 21, Rd_Key, 0, k.bytes);
    k.type = h->req.key_type;
    return rc;
}

// Moves on after the vertex at the cursor was handled (deleted when
// `deleted` gave the result of the delete): 0 on the next vertex, or the
// state that ends the level.
int next_vertex(TREECB* h, int deleted_rc, bool deleted) {
    if (deleted && deleted_rc != -CURSOR_G_A) return deleted_rc;
    return TreeS(h, Lvl_Nxt, 24);
}

// Whether the key is on B's level: searched from B's cursor, so that a walk
// in key order is a walk of both levels in step. 1 yes, 0 no, or an error.
int on_level(TREECB* b, int b_state, LevelKey& k) {
    if (b_state == -CURSOR_LVL) return 0;
    const int rc = TreeSK(b, Lvl_Key, 24, k.type, k.bytes);
    if (is_error(rc)) return rc;
    return rc == 0 ? 1 : 0;
}

// Inserts the key into C's level unless it is there: 1 inserted, 0 there.
int insert_key(TREECB* c, LevelKey& k) {
    int rc = TreeSK(c, Lvl_Key, 24, k.type, k.bytes);
    if (is_error(rc)) return rc;
    if (rc == 0) return 0;
    rc = TreeSK(c, Lvl_Key, Upd_Key, k.type, k.bytes);
    return is_error(rc) ? rc : 1;
}

// Adds every key of `from`'s level to `to`'s level (C, or A without C).
int add_level(TREECB* from, int from_state, TREECB* to, int* count) {
    auto k = std::make_unique<LevelKey>();
    for (int rc = from_state; rc == 0; rc = TreeS(from, Lvl_Nxt, 24)) {
        if (is_error(rc = read_key(from, *k))) return rc;
        if ((rc = insert_key(to, *k)) < 0) return rc;
        *count += rc;
    }
    return 0;
}

// Walks A's level; for each key, whether B has it decides what happens:
// inserted into C, deleted from A, counted.
int walk(SetOp op, TREECB* a, int a_state, TREECB* b, int b_state, TREECB* c, int* count) {
    auto k = std::make_unique<LevelKey>();
    int rc = a_state;
    while (rc == 0) {
        if (is_error(rc = read_key(a, *k))) return rc;
        const int in_b = on_level(b, b_state, *k);
        if (in_b < 0) return in_b;
        if (op == SetOp::Cros) *count += in_b;
        const bool wanted = op == SetOp::Cros ? in_b == 1 : in_b == 0;
        if (c != nullptr) {
            if (wanted) {
                const int added = insert_key(c, *k);
                if (added < 0) return added;
                if (op == SetOp::Sub) *count += added;
            }
            rc = TreeS(a, Lvl_Nxt, 24);
        } else if (!wanted) {
            // Without C, A keeps what is wanted and loses the rest.
            if (is_error(rc = TreeS(a, 21, Del_Vrt))) return rc;
            if (op == SetOp::Sub) ++*count;
            rc = next_vertex(a, rc, true);
        } else {
            rc = TreeS(a, Lvl_Nxt, 24);
        }
        if (is_error(rc)) return rc;
    }
    return 0;
}

int run_set_op(SetOp op, TREECB* a, TREECB* b, TREECB* c, int* count) {
    int ra = TreeS(a, Dn_Frst, 24);
    if (is_error(ra)) return ra;
    int rb = TreeS(b, Dn_Frst, 24);
    if (is_error(rb)) return rb;
    if (ra != 0 && rb != 0) return 0;  // both levels empty
    if (c != nullptr) {
        const int rc = TreeS(c, Dn_Frst, 24);
        if (is_error(rc)) return rc;
    }
    if (op == SetOp::Add) {
        if (c != nullptr) {
            const int rc = add_level(a, ra, c, count);
            return rc < 0 ? rc : add_level(b, rb, c, count);
        }
        // Keys that A has already give -36: silent (A's report switch for
        // errors is off meanwhile) and skipped.
        const uint8_t report = a->report;
        a->report = static_cast<uint8_t>(report & ~1);
        auto k = std::make_unique<LevelKey>();
        int rc = rb;
        for (; rc == 0; rc = TreeS(b, Lvl_Nxt, 24)) {
            if (is_error(rc = read_key(b, *k))) break;
            rc = TreeSK(a, Lvl_Key, Wrt_Key, k->type, k->bytes);
            if (rc == TE_EXISTS) continue;
            if (is_error(rc)) break;
            ++*count;
        }
        a->report = report;
        return is_error(rc) ? rc : 0;
    }
    return walk(op, a, ra, b, rb, c, count);
}

int set_op(SetOp op, TREECB* a, TREECB* b, TREECB* c, int* count) {
    if (count != nullptr) *count = 0;
    if (!tree_magic_ok(a) || !tree_magic_ok(b) || (c != nullptr && !tree_magic_ok(c))) {
        return tree_set_error(TE_HANDLE);
    }
    // Each level is walked or changed through its own cursor: one handle
    // cannot stand for two of them.
    if (a == b || c == a || c == b) return tree_set_error(TE_MERGE);
    TREECB* handles[3] = {a, b, c};
    int saved = 0;
    int result = 0;
    for (TREECB* h : handles) {
        if (h == nullptr) continue;
        const int rc = TreeSAV(h);
        if (is_error(rc)) {
            result = rc;
            break;
        }
        ++saved;
    }
    int n = 0;
    if (result == 0) {
        const int rc = run_set_op(op, a, b, c, &n);
        if (is_error(rc)) result = rc;
    }
    for (int i = 0; i < saved; ++i) {
        const int rc = TreeRST(handles[i]);
        if (is_error(rc) && rc < result) result = rc;
    }
    if (count != nullptr) *count = n;
    return result;
}

}  // namespace
}  // namespace zepa

ZEPA_EXPORT int q7TreeAdd(void* ignored, TREECB* a, TREECB* b, TREECB* c, int* count) {
    zepa::ApiLock lock;
    (void)ignored;
    return zepa::guard_export([&] { return zepa::set_op(zepa::SetOp::Add, a, b, c, count); }, -199);
}

ZEPA_EXPORT int q7TreeSub(void* ignored, TREECB* a, TREECB* b, TREECB* c, int* count) {
    zepa::ApiLock lock;
    (void)ignored;
    return zepa::guard_export([&] { return zepa::set_op(zepa::SetOp::Sub, a, b, c, count); }, -199);
}

ZEPA_EXPORT int q7TreeCros(void* ignored, TREECB* a, TREECB* b, TREECB* c, int* count) {
    zepa::ApiLock lock;
    (void)ignored;
    return zepa::guard_export([&] { return zepa::set_op(zepa::SetOp::Cros, a, b, c, count); }, -199);
}
