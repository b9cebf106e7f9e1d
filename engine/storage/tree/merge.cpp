// The merges of one handle's subtree into another's (ops 48-50): Add_Tre
// adds what is missing, Sub_Tre removes what both have, Crs_Tre keeps only
// what both have. A (the current handle) is the source, B (the request's
// data) the target that changes.
#include <memory>

#include "tree_twotree.h"

namespace zepa {
namespace {

// A tree nested deeper than this is not merged (the merge recurses once per
// level): -17, as for a cursor that cannot grow.
constexpr int kMaxMergeDepth = 2000;

bool is_error(int rc) { return rc < -8; }

struct Merge {
    TREECB* a;
    TREECB* b;
    int op;
    bool copied = false;
};

// After a delete in B the cursor stands in the gap where the vertex was:
// onto the vertex that followed (0), or the end of the level (-4), or an
// empty level (-1).
int b_after_delete(Merge& m, int rc) {
    if (rc == -CURSOR_G_A) return tree_sub(m.b, Lvl_Nxt, 24);
    return rc;
}

int b_delete(Merge& m) {
    const int rc = tree_sub(m.b, 21, Del_Vrt);
    return is_error(rc) ? rc : b_after_delete(m, rc);
}

int merge_level(Merge& m, int depth);

// One vertex of A against B's level; B stands at `rb` (0 on a vertex, -1
// empty level, -4 after its end). Leaves A moved on; returns A's result.
int merge_vertex(Merge& m, VertexValue& av, int& rb, int depth) {
    bool found = false;
    auto bv = std::make_unique<VertexValue>();
    int rc = 0;
    if (m.op == Crs_Tre) {
        // Every vertex of B below A's key is not in A: it goes.
        while (rb == 0) {
            if ((rc = tree_read_value(m.b, *bv, false)) < 0) return rc;
            const int c = tree_value_cmp(*bv, av);
            if (c >= 0) {
                found = c == 0;
                break;
            }
            if (is_error(rb = b_delete(m))) return rb;
        }
    } else if (rb != -CURSOR_LVL) {
        rc = tree_sub(m.b, Lvl_Key, 24, av.key_type, av.key);
        if (is_error(rc)) return rc;
        found = rc == 0;
        rb = rc;
        if (found && (rc = tree_read_value(m.b, *bv, false)) < 0) return rc;
    }

    if (!found) {
        if (m.op == Add_Tre) {
            if ((rc = tree_sub(m.b, Lvl_Key, Wrt_Key, av.key_type, av.key)) < 0) return rc;
            if (av.data_type != TREE_T_NONE && (rc = tree_copy_content(m.a, m.b)) < 0) return rc;
            rb = 0;
        }
        return tree_sub(m.a, Lvl_Nxt, 24);
    }

    const bool a_plain = av.data_type != TREE_T_TREE && av.data_type != TREE_T_NONE;
    const bool b_plain = bv->data_type != TREE_T_TREE && bv->data_type != TREE_T_NONE;
    if (a_plain) {
        // Value types are the data classes: integers of every width read as
        // type 4, short and long byte data as type 15.
        if (bv->data_type != TREE_T_NONE && bv->data_type != av.data_type) return TE_MERGE;
        if (m.op == Sub_Tre) {
            if (is_error(rb = b_delete(m))) return rb;
        } else {
            if ((rc = tree_copy_content(m.a, m.b)) < 0) return rc;
            m.copied = true;
            if (m.op == Crs_Tre && is_error(rb = tree_sub(m.b, Lvl_Nxt, 24))) return rb;
        }
        return tree_sub(m.a, Lvl_Nxt, 24);
    }
    if (b_plain) {
        if (av.data_type == TREE_T_TREE) return TE_MERGE;
        // Crs_Tre keeps the vertex (its key is in A) and moves past it.
        if (m.op == Crs_Tre && is_error(rb = tree_sub(m.b, Lvl_Nxt, 24))) return rb;
        return tree_sub(m.a, Lvl_Nxt, 24);
    }
    // Both STRUCT or without data: one level deeper.
    if ((rc = merge_level(m, depth + 1)) < 0) return rc;
    if (m.op == Sub_Tre) {
        if ((rc = tree_read_value(m.b, *bv, false)) < 0) return rc;
        if (bv->data_type == TREE_T_NONE && is_error(rb = b_delete(m))) return rb;
    } else if (m.op == Crs_Tre) {
        if (is_error(rb = tree_sub(m.b, Lvl_Nxt, 24))) return rb;
    }
    return tree_sub(m.a, Lvl_Nxt, 24);
}

// Merges the children of A's vertex into those of B's vertex (both on a
// vertex that is STRUCT or without data) and comes back up onto both.
int merge_level(Merge& m, int depth) {
    if (depth > kMaxMergeDepth) return TE_NO_MEMORY;
    TREE_REQ ra_req{}, rb_req{};
    int rb = tree_sub(m.b, Dn_Frst, 24, 0, nullptr, 0, nullptr, &rb_req);
    if (is_error(rb)) return rb;
    int ra = tree_sub(m.a, Dn_Frst, 24, 0, nullptr, 0, nullptr, &ra_req);
    if (is_error(ra)) return ra;
    bool done = ra != 0;
    if (!done && rb == 0 && ra_req.key_type != rb_req.key_type) done = true;
    auto av = std::make_unique<VertexValue>();
    while (!done) {
        int rc = tree_read_value(m.a, *av, false);
        if (rc < 0) return rc;
        ra = merge_vertex(m, *av, rb, depth);
        if (is_error(ra)) return ra;
        done = ra != 0;
    }
    if (m.op == Crs_Tre) {
        while (rb == 0) {
            if (is_error(rb = b_delete(m))) return rb;
        }
    }
    int rc = tree_sub(m.a, Up_Stk, 24);
    if (is_error(rc)) return rc;
    rc = tree_sub(m.b, Up_Stk, 24);
    return is_error(rc) ? rc : 0;
}

int merge(Merge& m) {
    if (m.b->top->state != CURSOR_ON_VERTEX) return TE_MERGE;
    auto av = std::make_unique<VertexValue>();
    auto bv = std::make_unique<VertexValue>();
    int rc = tree_read_value(m.a, *av, false);
    if (rc < 0) return rc;
    if ((rc = tree_read_value(m.b, *bv, false)) < 0) return rc;
    // Only a subtree merges into a subtree (or into a vertex without one);
    // anything else leaves both as they are.
    const auto mergeable = [](int t) { return t == TREE_T_TREE || t == TREE_T_NONE; };
    if (!mergeable(bv->data_type) || !mergeable(av->data_type)) return 0;
    if ((rc = merge_level(m, 1)) < 0) return rc;
    return m.copied ? 1 : 0;
}

}  // namespace

int tree_merge(int op) {
    TreeState& st = tst();
    TREECB* a = st.cur;
    TREECB* b = static_cast<TREECB*>(st.req->data);
    int rc = tree_target_ok(b);
    if (rc < 0) return rc;
    if (a == b) return TE_MERGE;
    if (a->top->state != CURSOR_ON_VERTEX) return st.result;
    // Two subtrees of one file merge only when neither holds the other: the
    // walk of A would otherwise meet its own copies or deleted positions.
    if (tree_file(a) == tree_file(b) && b->top->state == CURSOR_ON_VERTEX &&
        (tree_path_passes(b, st.blkno, st.off, true) || tree_path_passes(a, b->top->block, b->top->offset, false))) {
        return TE_TARGET;
    }
    const int a_level = a->local_level, b_level = b->local_level;
    Merge m{a, b, op};
    rc = merge(m);
    if (rc < 0) {
        // Both go back to the local levels where the merge started.
        int32_t la = a_level, lb = b_level;
        tree_sub(b, Up_Loc, 24, 0, nullptr, TREE_T_INT, &lb);
        tree_sub(a, Up_Loc, 24, 0, nullptr, TREE_T_INT, &la);
    }
    const int back = tree_make_current(a, 0);
    return rc < 0 ? rc : (back < 0 ? back : rc);
}

}  // namespace zepa
