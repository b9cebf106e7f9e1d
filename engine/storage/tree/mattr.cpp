// mAttr, the attribute walk that keeps the access layer's value index: it
// writes (or erases) in T an index entry for the vertex at S's cursor.
#include <memory>

#include "block_cache.h"
#include "tree_twotree.h"

namespace zepa {
namespace {

bool is_error(int rc) { return rc < -8; }

// The cursor node of h at local level `level` (hops belong to the level
// above them), or null.
const STACK* node_at_level(const TREECB* h, int level) {
    const STACK* n = h->top;
    for (int l = h->local_level; l > level && n != nullptr; --l) {
        n = n->next;
        while (n != nullptr && n->kind == NK_HOP) n = n->next;
    }
    return n;
}

// The key of the vertex at a cursor node, with its value type.
int key_at_node(TREECB* h, const STACK* n, VertexValue& v) {
    int rc = 0;
    int32_t block = n->block;
    DAFILE* f = tree_file(h);
    uint8_t* user = dio_get_block(&rc, f, &block);
    if (user == nullptr) return rc;
    TreeBlock b;
    Vtx x;
    rc = tree_block_view(user, h->usable, b);
    if (rc == 0) rc = vtx_decode(b, n->offset, x);
    if (rc == 0 && (x.is_end() || x.key_type == KT_MINKEY)) rc = TE_DAMAGED;
    if (rc == 0) {
        tree_load_key(b, x, v.key);
        v.key_type = value_type_of_key(x.key_type);
    }
    dio_unpin(nullptr, f, &block);
    return rc;
}

int walk(TREECB* t, TREECB* s, int op, int a, int b, void* key, int key_type) {
    t->capture = 0;
    int rc = tree_sub(t, Dn_Key, Upd_Key, key_type, key);
    if (is_error(rc)) return rc;
    auto v = std::make_unique<VertexValue>();
    for (int level = a + 1; level <= s->local_level; ++level) {
        if (level == a + 1) {
            int32_t number = b;
            rc = tree_sub(t, Dn_Key, Upd_Key, TREE_T_INT, &number);
        } else {
            const STACK* n = node_at_level(s, level);
            if (n == nullptr) return TE_DAMAGED;
            if (n->state != CURSOR_ON_VERTEX) {
                rc = tree_sub(t, Dn_Frst, 24);
            } else {
                if ((rc = key_at_node(s, n, *v)) < 0) return rc;
                rc = tree_sub(t, Dn_Key, Upd_Key, v->key_type, v->key);
            }
        }
        if (is_error(rc)) return rc;
    }
    // Back up to the index vertex; an erase takes the emptied vertices along.
    while (t->local_level > a + 1) {
        if (op == Ers_Vrt && t->top->state == CURSOR_ON_VERTEX) {
            if ((rc = tree_read_value(t, *v, false)) < 0) return rc;
            if (v->data_type == TREE_T_NONE && is_error(rc = tree_sub(t, 21, Del_Vrt))) return rc;
        }
        if (is_error(rc = tree_sub(t, Up_Stk, 24))) return rc;
    }
    return 0;
}

}  // namespace

int mAttr(TREECB* t, TREECB* s, int op, int a, int b, void* key, int key_type) {
    if (!tree_magic_ok(s) || !tree_magic_ok(t)) return tree_set_error(TE_HANDLE);
    if ((s->trace & 1) != 0) tree_trace_mattr(s, t, op, a, b, key_type, key);
    const int start = s->local_level;
    int rc = tree_make_current(s, 0);
    if (rc == 0) rc = walk(t, s, op, a, b, key, key_type);
    if (rc < 0) {
        int32_t level = start;
        tree_sub(s, Up_Loc, 24, 0, nullptr, TREE_T_INT, &level);
    }
    const int back = tree_make_current(s, 0);
    return rc < 0 ? rc : back;
}

}  // namespace zepa
