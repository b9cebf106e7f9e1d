// Copies and moves between two handles (ops 40-43): Cpy_Vrt, Cpy_Dat,
// Mov_Vrt, Mov_Dat. The current handle is the source, standing on a vertex;
// the target handle is the request's data.
#include <memory>

#include "tree_twotree.h"

namespace zepa {
namespace {

bool is_error(int rc) { return rc < -8; }

// Inserts the key (and data) of v at the target's level: the level is
// searched from the target's cursor in the same request, so that Wrt_*
// finds its insertion point; -36 when the key is there already.
int insert_at_level(TREECB* t, VertexValue& v, bool with_data) {
    if (!with_data || v.data_type == TREE_T_NONE || v.data_type == TREE_T_TREE) {
        return tree_sub(t, Lvl_Key, Wrt_Key, v.key_type, v.key);
    }
    return tree_sub(t, Lvl_Key, Wrt_Vrt, v.key_type, v.key, v.data_type, v.data_ptr());
}

// Rebuilds the subtree of S's vertex under T's vertex (without data): both
// cursors go down and walk in step, one level at a time, and come back up
// onto their vertices.
int copy_subtree(TREECB* s, TREECB* t) {
    int rc = tree_sub(t, Dn_Frst, 24);
    if (is_error(rc)) return rc;
    rc = tree_sub(s, Dn_Frst, 24);
    if (is_error(rc)) return rc;
    auto v = std::make_unique<VertexValue>();
    int depth = 1;
    while (depth > 0) {
        if (rc == 0) {
            if ((rc = tree_read_value(s, *v, true)) < 0) return rc;
            if ((rc = insert_at_level(t, *v, true)) < 0) return rc;
            if (v->data_type == TREE_T_TREE) {
                if (is_error(rc = tree_sub(t, Dn_Frst, 24))) return rc;
                if (is_error(rc = tree_sub(s, Dn_Frst, 24))) return rc;
                ++depth;
            } else {
                if (is_error(rc = tree_sub(s, Lvl_Nxt, 24))) return rc;
            }
            continue;
        }
        // The end of a source level: both go up onto their containers.
        if (is_error(rc = tree_sub(s, Up_Stk, 24))) return rc;
        if (is_error(rc = tree_sub(t, Up_Stk, 24))) return rc;
        if (--depth > 0 && is_error(rc = tree_sub(s, Lvl_Nxt, 24))) return rc;
    }
    return 0;
}

}  // namespace

int tree_copy_content(TREECB* s, TREECB* t) {
    auto v = std::make_unique<VertexValue>();
    int rc = tree_read_value(s, *v, true);
    if (rc < 0) return rc;
    if (v->data_type != TREE_T_TREE) {
        rc = tree_sub(t, 21, Upd_Dat, 0, nullptr, v->data_type, v->data_ptr());
        return is_error(rc) ? rc : 0;
    }
    // The target's old data goes first, so that it stands on an empty level.
    if (is_error(rc = tree_sub(t, 21, Del_Dat))) return rc;
    return copy_subtree(s, t);
}

namespace {

int copy_move(int op, TREECB* s, TREECB* t) {
    TreeState& st = tst();
    int rc = 0;
    const bool insert_key = op == Cpy_Vrt || op == Mov_Vrt;
    if (!insert_key && t->top->state != CURSOR_ON_VERTEX) return TE_TARGET;

    Vtx src;
    if ((rc = cur_vtx(src)) < 0) return rc;
    const int32_t sblock = st.blkno, soff = st.off;
    const bool subtree = dc_has_subtree(src.data_code);
    if (subtree) {
        // A subtree never goes into itself, nor onto a vertex that holds the
        // source (the target's old data is deleted before the copy).
        if (tree_file(s) == tree_file(t)) {
            if (tree_path_passes(t, sblock, soff, !insert_key)) return TE_TARGET;
            if (!insert_key && tree_path_passes(s, t->top->block, t->top->offset, false)) return TE_TARGET;
        }
        if (s->usable != t->usable) return TE_SIZES;
    }

    auto v = std::make_unique<VertexValue>();
    if ((rc = tree_read_value(s, *v, !subtree)) < 0) return rc;
    if (insert_key && (rc = insert_at_level(t, *v, false)) < 0) return rc;

    if (!subtree) {
        // Plain data leaves the source before it reaches the target, so that
        // a move onto the source's own vertex keeps it.
        if (op == Mov_Dat && is_error(rc = tree_sub(s, 21, Del_Dat))) return rc;
        if (!insert_key || v->data_type != TREE_T_NONE) {
            rc = tree_sub(t, 21, Upd_Dat, 0, nullptr, v->data_type, v->data_ptr());
            if (is_error(rc)) return rc;
        }
    } else {
        if ((rc = tree_copy_content(s, t)) < 0) return rc;
        if (op == Mov_Dat && is_error(rc = tree_sub(s, 21, Del_Dat))) return rc;
    }
    if (op == Mov_Vrt && is_error(rc = tree_sub(s, 21, Del_Vrt))) return rc;
    return 0;
}

}  // namespace

int tree_copy_move(int op) {
    TreeState& st = tst();
    TREECB* s = st.cur;
    TREECB* t = static_cast<TREECB*>(st.req->data);
    if ((s->trace & 1) != 0) tree_trace_pair(s, t, op);
    int rc = tree_target_ok(t);
    if (rc < 0) return rc;
    if (s->top->state != CURSOR_ON_VERTEX) return st.result;
    rc = copy_move(op, s, t);
    // The source is current again, whatever happened: the runner records
    // its position and reports through it.
    const int back = tree_make_current(s, 0);
    return rc < 0 ? rc : back;
}

}  // namespace zepa
