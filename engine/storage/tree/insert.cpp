// The editing action ops: insert (Upd_Vrt, Upd_Key, Wrt_Vrt, Wrt_Key) and
// rewrite of data (Upd_Vrt and Upd_Dat on a vertex, Wrt_Dat), with the
// dispatch of every change op by the cursor state.
#include <cstring>

#include "byte_io.h"
#include "tree_edit.h"

namespace zepa {
namespace {

constexpr int TE_NO_POINT = -34;    // an insertion without an insertion point
constexpr int TE_KEY_EXISTS = -36;  // Wrt_Vrt / Wrt_Key on an existing key
constexpr int TE_NOT_ON_VERTEX = -38;
constexpr int TE_NO_DATA = -39;
constexpr int TE_HAS_VALUE = -41;

bool valid_data_type(int t) { return t >= 0 && t < 32 && tst().valid_data[t] != 0; }
bool valid_key_type(int t) { return t >= 0 && t < 32 && tst().valid_key[t] != 0; }

bool on_root() {
    const STACK* t = cur_top();
    return tst().blkno == 1 && tst().off == 0 && t->kind == NK_BASE;
}

// The single-child switch of the access layer: an insertion at a gap first
// removes the data of the parent vertex and continues at its empty level.
int single_child_reset() {
    TreeState& s = tst();
    s.result = 0;
    int rc = nav_up_stk();
    if (rc < 0) return rc;
    s.result = 0;
    if ((rc = act_delete_data()) < 0) return rc;
    cur_top()->block = s.blkno;
    cur_top()->offset = s.off;
    cur_top()->state = 0;
    s.result = 0;
    return nav_dn_first();
}

// A gap at the very start of a continuation run, found by following the
// references at a level's start, lies below the key of the REF that leads
// there when the key is smaller than that REF's key: the insertion then goes
// before the REF, so that no REF's key is ever above the first key of its
// run (a search from the level's start compares REF keys to go down).
int climb_before_refs() {
    TreeState& s = tst();
    TREECB* h = s.cur;
    const TREE_REQ* r = s.req;
    int rc = 0;
    for (int guard = 0; guard < 4096; ++guard) {
        STACK* top = h->top;
        STACK* hop = top->next;
        if (top->state != CURSOR_G_A || top->offset != 0 || hop == nullptr || hop->kind != NK_HOP) return 0;
        if ((rc = tree_goto(hop->block, hop->offset)) < 0) return rc;
        TreeBlock b;
        Vtx ref;
        if ((rc = cur_block(b)) < 0 || (rc = vtx_decode(b, hop->offset, ref)) < 0) return rc;
        if (!ref.is_ref() || tree_cmp_key(r->key, r->key_type, b, ref) >= 0) {
            return tree_goto(top->block, top->offset);
        }
        h->top = hop;
        node_free(top);
        hop->kind = NK_LEVEL;
        hop->state = CURSOR_G_A;
    }
    return TE_DAMAGED;
}

}  // namespace

int act_insert(bool with_data) {
    TreeState& s = tst();
    TREECB* h = s.cur;
    TREE_REQ* r = s.req;
    if (with_data && !valid_data_type(r->data_type)) return TE_DATA_TYPE;
    if (!valid_key_type(r->key_type)) return TE_KEY_TYPE;
    if (r->key == nullptr && r->key_type != TREE_T_NONE) return TE_NO_ARG;
    if (with_data && r->data == nullptr && r->data_type != TREE_T_NONE) return TE_NO_ARG;
    const int saved = s.result;
    int rc = 0;
    if (h->single_child != 0 && cur_top()->state == CURSOR_G_A) {
        if ((rc = single_child_reset()) < 0) return rc;
    }
    if (cur_top()->state == CURSOR_G_A && r->key_type != TREE_T_NONE && (rc = climb_before_refs()) < 0) return rc;
    int key_type = 0, data_code = 0;
    const int ks = tree_key_size(r->key_type, r->key, &key_type);
    if (ks < 0) return ks;
    const int ds = with_data ? tree_data_size(r->data_type, r->data, &data_code) : 0;
    if (ds < 0) return ds;
    const int vsize = 1 + ks + ds;
    STACK* top = cur_top();
    int at = s.off;
    if (top->state == CURSOR_LVL) {
        // The first child: the parent turns into STRUCT with its u16 and the
        // END_G that closes the new level.
        const STACK* parent = top->next;
        if (parent == nullptr || parent->block != s.blkno) return TE_DAMAGED;
        TreeBlock b;
        Vtx pv;
        if ((rc = cur_block(b)) < 0 || (rc = vtx_decode(b, parent->offset, pv)) < 0) return rc;
        if (pv.is_end() || pv.data_code != DC_EMPTY || pv.data_off != s.off) return TE_DAMAGED;
        const int p = s.off;
        if ((rc = tree_make_room(p, vsize + 3, LVL_TO_END)) < 0) return rc;
        uint8_t* area = tree_area_for_update(&rc);
        if (area == nullptr) return rc;
        area[parent->offset] = static_cast<uint8_t>((DC_STRUCT << 3) | pv.key_type);
        ByteWriter(area + p, 2).u16(0, static_cast<uint16_t>(vsize));
        area[p + 2 + vsize] = END_G_BYTE;
        at = p + 2;
    } else {
        if ((rc = tree_make_room(at, vsize, LVL_KEEP)) < 0) return rc;
    }
    uint8_t* area = tree_area_for_update(&rc);
    if (area == nullptr) return rc;
    area[at] = static_cast<uint8_t>((data_code << 3) | key_type);
    tree_put_key(area + at + 1, key_type, r->key);
    if (with_data) tree_put_data(area + at + 1 + ks, data_code, r->data);
    s.off = at;
    top = cur_top();
    top->block = s.blkno;
    top->offset = at;
    top->state = CURSOR_ON_VERTEX;
    if (with_data && r->data_type == TREE_T_BYTES) {
        if ((rc = tree_store_long(static_cast<const TREE_BYTES*>(r->data))) < 0) return rc;
    }
    return saved;
}

int act_rewrite() {
    TreeState& s = tst();
    TREE_REQ* r = s.req;
    if (!valid_data_type(r->data_type)) return TE_DATA_TYPE;
    if (r->data == nullptr && r->data_type != TREE_T_NONE) return TE_NO_ARG;
    // The root vertex holds the whole tree; replacing it by a value would
    // leave a file that no open accepts.
    if (on_root()) return TE_NOTHING_ABOVE;
    const int saved = s.result;
    int data_code = 0;
    const int ds = tree_data_size(r->data_type, r->data, &data_code);
    if (ds < 0) return ds;
    Vtx v;
    int rc = cur_vtx(v);
    if (rc < 0) return rc;
    if (v.is_end()) return TE_DAMAGED;
    if (dc_has_subtree(v.data_code) && (rc = tree_free_subtree()) < 0) return rc;
    tree_capture_old(Upd_Vrt);
    if ((rc = cur_vtx(v)) < 0) return rc;
    const int at = v.data_off;
    if (v.data_len > 0) {
        if ((rc = tree_remove_bytes(at, v.data_len, -1, false)) < 0) return rc;
        // The vertex has no data now; the block is whole again before the
        // room for the new data is made.
        uint8_t* area = tree_area_for_update(&rc);
        if (area == nullptr) return rc;
        area[s.off] = static_cast<uint8_t>(v.key_type);
    }
    if (ds > 0 && (rc = tree_make_room(at, ds, LVL_STALE)) < 0) return rc;
    uint8_t* area = tree_area_for_update(&rc);
    if (area == nullptr) return rc;
    area[s.off] = static_cast<uint8_t>((data_code << 3) | v.key_type);
    tree_put_data(area + at, data_code, r->data);
    cur_top()->state = CURSOR_ON_VERTEX;
    if (r->data_type == TREE_T_BYTES) {
        if ((rc = tree_store_long(static_cast<const TREE_BYTES*>(r->data))) < 0) return rc;
    }
    return saved;
}

int act_edit(int op) {
    TreeState& s = tst();
    const int state = cur_top()->state;
    const bool searched = s.searched;
    Vtx v;
    switch (op) {
    case Upd_Vrt:
        if (state == CURSOR_LVL || (state == CURSOR_G_A && searched)) return act_insert(true);
        if (state == CURSOR_ON_VERTEX) return act_rewrite();
        if (state == CURSOR_G_A) return TE_NO_POINT;
        return s.result;
    case Upd_Key:
        if (state == CURSOR_LVL || (state == CURSOR_G_A && searched)) return act_insert(false);
        if (state == CURSOR_ON_VERTEX && searched) {
            tree_capture().kind = 0;  // the key exists: nothing to index
            return s.result;
        }
        if (state == CURSOR_ON_VERTEX || state == CURSOR_G_A) return TE_NO_POINT;
        return s.result;
    case Upd_Dat: return state == CURSOR_ON_VERTEX ? act_rewrite() : s.result;
    case Wrt_Vrt:
    case Wrt_Key:
        if (state == CURSOR_G_S) return s.result;
        if (state == CURSOR_ON_VERTEX && searched) return TE_KEY_EXISTS;
        if (state == CURSOR_LVL || searched) return act_insert(op == Wrt_Vrt);
        return TE_NO_POINT;
    case Wrt_Dat:
        if (state == CURSOR_G_S) return s.result;
        if (state != CURSOR_ON_VERTEX || cur_vtx(v) < 0 || v.is_end() || v.data_code != DC_EMPTY) {
            return TE_HAS_VALUE;
        }
        return act_rewrite();
    case Del_Vrt: return state == CURSOR_ON_VERTEX ? act_delete_vertex() : s.result;
    case Del_Dat: return state == CURSOR_ON_VERTEX ? act_delete_data() : s.result;
    case Ers_Vrt:
        if (state == CURSOR_G_S) return s.result;
        if (state != CURSOR_ON_VERTEX) return TE_NOT_ON_VERTEX;
        return act_delete_vertex();
    case Ers_Dat:
        if (state != CURSOR_ON_VERTEX) return s.result;
        if (cur_vtx(v) < 0 || v.is_end() || v.data_code == DC_EMPTY) return TE_NO_DATA;
        return act_delete_data();
    default: return TE_NO_OP;
    }
}

}  // namespace zepa
