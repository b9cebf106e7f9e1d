// The command engine: one Acs command moves the description, derives from
// the vertex it reached the move and key of the data tree, converts the
// caller's key and data into the declared types, runs one request on the
// data tree and converts what was read back into the caller's types.
//
// Vertex classes: a described vertex (neither K nor KL) is keyed in the data
// tree by its number (DN); the entry of a key level (KL) by a key value; a
// key vertex (K without KL) has no data-tree vertex of its own: its value is
// the key of its entry's vertex, one level up. While the description stands
// on a K vertex the data tree stands one level below the entry, so that the
// entry's other children are reached by Lvl_Key DN.
#include <cstring>
#include <vector>

#include "acs.h"
#include "conv.h"
#include "dafile.h"
#include "os_layer.h"
#include "tree_edit.h"
#include "tree_engine.h"

namespace zepa {
namespace {

// What one command needs beyond the caller's record.
struct Step {
    int level_change = 0;     // of the description move: +1, 0, -1
    bool key_move = false;    // Lvl_Key or Dn_Key
    bool key_to_ddt = false;  // the key names a description vertex
    bool key_in = false, key_out = false, data_in = false, data_out = false;
    bool k_read = false;      // Rd_Key of a K vertex into the caller's data
    bool k_access = false;    // a K vertex: descend again afterwards
    bool no_data_move = false;
    bool done = false;        // a process action ran: no data request
    bool put_name = false;    // the caller's key receives DN or the name
    bool index_write = false; // a write on an indexed vertex
    bool index_delete = false; // a delete: index entries removed first
    bool path = false;        // a path was followed: the data tree stands at its end
    bool path_failed = false; // a path could not be followed (-6, -93)
    bool path_k_end = false;  // the path ends on a key vertex
    int32_t dn = 0;
    TREE_REQ req{};
};

bool inner(int type) { return type == DT_INNER || type == DT_KEY_LEVEL; }

int key_for_ddt(int key_type) { return key_type == 32 ? TREE_T_INT : key_type; }

int push_invalid(ACSCB* a) {
    const int rc = ddt_push(acs_ddt_of(a), 0, PS_DELETED);
    if (rc < 0) return rc;
    tree_push_stale(a->tree);
    return DE_INVALID;
}

// Follows the path of `code` from the current description vertex.
int follow(ACSCB* a, int code, int act, Step& s) {
    bool k_end = false;
    const int rc = acs_descend(a, code, act, &k_end);
    if (acs_ddt_state(acs_ddt_of(a)) == PS_DELETED) {
        s.path_failed = true;
        return rc;
    }
    s.path = true;
    s.no_data_move = true;
    s.path_k_end = k_end;
    const int sync = acs_sync_vertex(a);
    return sync < 0 ? sync : rc;
}

// Follows list vertices while the description stands on one (not during a
// walk, which takes list vertices as they are).
int follow_lists(ACSCB* a, int act, Step& s, int rc) {
    // A path may end on a list vertex again: its own path goes on from there,
    // whatever the data cursor's state (a list vertex has no data vertex).
    while (a->type == DT_LIST && a->manual_path == 0 && rc >= -8 && !s.path_failed) rc = follow(a, ATTR_DATA, act, s);
    return rc;
}

// A level move on a node reached through a path during a walk changes the
// node's state only.
int path_node_state(ACSCB* a, int nav) {
    DDT_PATH* top = acs_ddt_of(a)->top;
    uint8_t st = top->state;
    if (nav == Lvl_Pvs) {
        st = st == PS_AFTER ? PS_ON : PS_BEFORE;
    } else if (nav == Lvl_Nxt) {
        st = st == PS_BEFORE ? PS_ON : PS_AFTER;
    } else {
        st = PS_ON;
    }
    top->state = st;
    return st == PS_ON ? 0 : -(st + 8);
}

// ---- moves ------------------------------------------------------------------------

int level_move(ACSCB* a, const TREE_REQ* c, Step& s) {
    DDTCB* d = acs_ddt_of(a);
    s.level_change = 0;
    const int state = acs_ddt_state(d);
    if (state == PS_DELETED) return DE_INVALID;
    if (c->nav == 21) return state != 0 ? -(state + 8) : 0;
    if (a->local_level == 0) s.no_data_move = true;
    if (acs_on_path_node(a)) {
        if (a->manual_path != 0) {
            s.no_data_move = true;
            return path_node_state(a, c->nav);
        }
        acs_climb_out(a);
        const int sync = acs_sync_vertex(a);
        if (sync < 0) return sync;
    }
    if (a->kl != 0 && acs_ddt_state(d) == 0) return 0;  // the entry describes every key of its level
    if (c->nav == Lvl_Key) return acs_ddt(d, Lvl_Key, 24, key_for_ddt(c->key_type), c->key);
    return acs_ddt(d, c->nav, 24);
}

int dn_first_last(ACSCB* a, const TREE_REQ* c, Step& s) {
    DDTCB* d = acs_ddt_of(a);
    s.level_change = 1;
    if (acs_ddt_state(d) != 0) return push_invalid(a);
    int rc = 0;
    if (a->type == DT_KEY_LEVEL) {
        rc = acs_ddt(d, Dn_Frst, 24);
    } else if (a->type == DT_LIST) {
        // Below a list vertex: the vertices its path leads to.
        rc = follow(a, ATTR_DATA, c->act, s);
        if (!s.path_failed) rc = follow_lists(a, c->act, s, rc);
        return rc == 0 ? 1 : rc;
    } else if (c->nav == Dn_Key) {
        rc = acs_ddt(d, Dn_Key, 24, key_for_ddt(c->key_type), c->key);
    } else {
        rc = acs_ddt(d, c->nav, 24);
    }
    if (rc < 0) {
        tree_push_stale(a->tree);
        if (c->nav == Dn_Key && rc == DE_NOT_FOUND && d->top != nullptr) {
            // The description stands on the first child, so that the level
            // can still be walked, and keeps the not-found state.
            if (acs_ddt(d, Lvl_Frs, 24) == 0) d->top->state = PS_NOT_FOUND;
        }
    }
    return rc;
}

int key_pos(ACSCB* a, const TREE_REQ* c, Step& s) {
    s.key_move = true;
    const bool on_vertex = acs_ddt_state(acs_ddt_of(a)) == 0;
    s.key_to_ddt = c->nav == Lvl_Key ? a->kl == 0 || !on_vertex : a->type != DT_KEY_LEVEL || !on_vertex;
    if (s.key_to_ddt) {
        const int kt = key_for_ddt(c->key_type);
        const bool below_list = c->nav == Dn_Key && a->type == DT_LIST;
        if (kt != TREE_T_TEXT && kt != TREE_T_INT && !below_list) return AE_KEY_TYPE;
    } else {
        s.key_in = true;
    }
    return c->nav == Lvl_Key ? level_move(a, c, s) : dn_first_last(a, c, s);
}

int up(ACSCB* a, const TREE_REQ* c, Step& s) {
    DDTCB* d = acs_ddt_of(a);
    TREECB* t = a->tree;
    s.level_change = -1;
    if (a->manual_path == 0) {
        // Out of the nodes reached through paths, as far as the move goes.
        int32_t to = 0;
        if (c->nav != Up_Stk && c->data != nullptr) std::memcpy(&to, c->data, 4);
        for (int guard = 0; acs_on_path_node(a) && guard < 64; ++guard) {
            const int level = c->nav == Up_Glob ? d->global_level : d->local_level;
            if (c->nav != Up_Stk && level <= to) break;
            if (acs_up_one(a) < DE_INVALID) break;
        }
    }
    int rc = c->nav == Up_Stk ? acs_ddt(d, Up_Stk, 24) : acs_ddt(d, c->nav, 24, 0, nullptr, TREE_T_INT, c->data);
    if (rc < DE_INVALID || d->top == nullptr) return rc;
    const int saved = d->top->extra;
    if (rc == 0 && t->global_level == saved + 1) {
        acs_tree(t, Up_Stk, 24);
    } else if (t->global_level != saved) {
        int32_t level = saved;
        acs_tree(t, Up_Glob, 24, 0, nullptr, TREE_T_INT, &level);
    }
    s.no_data_move = true;
    return rc;
}

int run_move(ACSCB* a, const TREE_REQ* c, Step& s) {
    switch (c->nav) {
    case 2: {  // Jmp_Pnt: the path in the attribute code given as the key
        s.level_change = 1;
        if (acs_ddt_state(acs_ddt_of(a)) != 0) return push_invalid(a);
        int32_t code = 0;
        std::memcpy(&code, c->key, 4);
        return follow(a, code, c->act, s);
    }
    case Dn_Root: {
        s.level_change = -1;
        const int rc = acs_ddt(acs_ddt_of(a), Dn_Root, 24);
        if (rc == 0) acs_tree(a->tree, Dn_Root, 24);
        s.no_data_move = true;
        return rc;
    }
    case Up_Stk: case Up_Loc: case Up_Glob: return up(a, c, s);
    case Lvl_Key: case Dn_Key: return key_pos(a, c, s);
    case Lvl_Frs: case Lvl_Lst: case Lvl_Pvs: case Lvl_Nxt: case 21: return level_move(a, c, s);
    case Dn_Frst: case Dn_Last: return dn_first_last(a, c, s);
    default: return AE_MOVE;
    }
}

// ---- process actions ------------------------------------------------------------------

bool is_copy(const ACSCB* a) { return acs_magic_ok(a) && a->copy != 0; }

}  // namespace

int acs_dup_prc(ACSCB* a, ACSCB** slot) {
    if (slot == nullptr) return AE_NOT_COPY;
    ACSCB* n = *slot;
    const bool fresh = n == nullptr;
    if (fresh) {
        n = acs_alloc();
        if (n == nullptr) return AE_MEMORY;
    } else {
        if (!is_copy(n) || n == a) return AE_NOT_COPY;
        // The copy keeps its own duplicates as the handles to remake; its
        // cache duplicates are given back first.
        acs_cache_release(n);
    }
    TREECB* own_tree = fresh ? nullptr : n->tree;
    DDTCB* own_ddt = fresh ? nullptr : acs_ddt_of(n);
    std::memcpy(static_cast<void*>(n), a, ACS_HEAD_SIZE);
    n->tree = own_tree;
    n->ddt = reinterpret_cast<::DDTCB*>(own_ddt);
    n->copy = 1;
    acs_cache_init(n);
    int rc = acs_tree(a->tree, 21, Dup_Prc, 0, nullptr, 0, &n->tree);
    if (rc < -8) {
        if (fresh) os_free(n);
        return rc;
    }
    rc = acs_ddt(acs_ddt_of(a), 21, Dup_Prc, 0, nullptr, 0, reinterpret_cast<DDTCB**>(reinterpret_cast<DDTCB**>(&n->ddt)));
    if (rc < DE_INVALID) {
        if (fresh) {
            actr_c(a->tree, &n->tree);
            os_free(n);
        }
        return rc;
    }
    *slot = n;
    return 0;
}

int acs_rem_cpy(ACSCB* a, ACSCB** slot) {
    if (slot == nullptr || !is_copy(*slot) || *slot == a) return AE_NOT_COPY;
    ACSCB* n = *slot;
    acs_cache_release(n);
    if (tst().cur == n->tree) tree_release_current();
    int rc = actr_c(a->tree, &n->tree);
    if (rc < -8) return rc;
    rc = acs_ddt(acs_ddt_of(a), 21, Rem_Cpy, 0, nullptr, 0, reinterpret_cast<DDTCB**>(reinterpret_cast<DDTCB**>(&n->ddt)));
    if (rc < DE_INVALID) return rc;
    if (acs().cur == n) acs().cur = nullptr;
    std::memset(n->magic, 0, 4);
    os_free(n);
    *slot = nullptr;
    return 0;
}

namespace {

int sav_prc(ACSCB* a) {
    TREECB* t = a->tree;
    DDTCB* d = acs_ddt_of(a);
    int rc = acs_tree(t, 21, Sav_Prc);
    if (rc < -8) return rc;
    rc = acs_ddt(d, 21, Sav_Prc);
    if (rc < DE_INVALID) return rc;
    // The nodes of the new frame remember the data tree's levels, counting
    // down from the top.
    int level = t->global_level;
    for (DDT_PATH* n = d->top; n != nullptr && n->vertex != 0; n = n->next) n->extra = level--;
    a->global_level = d->global_level;
    return 0;
}

int rst_prc(ACSCB* a) {
    DDTCB* d = acs_ddt_of(a);
    int rc = acs_ddt(d, 21, Rst_Prc);
    if (rc < DE_INVALID) return rc;
    if (d->top != nullptr) {
        int32_t level = d->top->extra;
        acs_tree(a->tree, Up_Glob, 24, 0, nullptr, TREE_T_INT, &level);
    }
    rc = acs_sync_vertex(a);
    return rc < DE_INVALID ? rc : 0;
}

// ---- actions ------------------------------------------------------------------------

bool key_type_names_vertex(int kt) { return kt == TREE_T_INT || kt == TREE_T_TEXT || kt == 32; }

int run_action(ACSCB* a, TREE_REQ* c, Step& s) {
    const int act = c->act;
    const bool in = inner(a->type);
    const bool kl = a->kl != 0;
    const bool k = a->k != 0 && !kl;
    TREE_REQ& r = s.req;
    r.act = static_cast<uint8_t>(act);
    switch (act) {
    case 24: return 0;
    case Upd_Vrt: case Upd_Dat: case Wrt_Dat:
        if (in) return AE_WRITE_INNER;
        if (kl) return AE_WRITE_KL;
        if (k) return AE_WRITE_K;
        s.data_in = true;
        s.index_write = acs_indexed(a);
        return 0;
    case Upd_Key: case Wrt_Key:
        if (k) {
            if (act == Wrt_Key) return AE_WRITE_K;
            r.act = 24;
        }
        s.index_write = kl && acs_indexed(a);
        return 0;
    case Rd_Vrt: case Rd_Dat:
        if (in) return AE_READ_INNER;
        if (act == Rd_Vrt) {
            if (!key_type_names_vertex(c->key_type)) return AE_KEY_TYPE;
            s.put_name = true;
        }
        if (k) {
            r.act = Rd_Key;
            s.k_read = true;
        } else {
            r.act = Rd_Dat;
            s.data_out = true;
        }
        return 0;
    case Rd_Key:
        if (kl) {
            s.key_out = true;
            return 0;
        }
        if (!key_type_names_vertex(c->key_type)) return AE_KEY_TYPE;
        r.act = 24;
        s.put_name = true;
        return 0;
    case Wrt_Vrt:
        if (in) return AE_WRITE_INNER;
        s.data_in = true;
        s.index_write = acs_indexed(a);
        return 0;
    case Del_Vrt: case Del_Dat: case Ers_Vrt: case Ers_Dat:
        if (k) return AE_DELETE_K;
        s.index_delete = a->index_upkeep != 0 && (in || acs_indexed(a));
        return 0;
    case Cpy_Vrt: case Cpy_Dat: case Mov_Vrt: case Mov_Dat: case Add_Tre: case Sub_Tre: case Crs_Tre: {
        auto* o = static_cast<ACSCB*>(c->data);
        if (!acs_magic_ok(o)) return AE_HANDLE;
        if (tree_file(acs_ddt_of(o)->vh) != tree_file(acs_ddt_of(a)->vh) || o->dn != a->dn) return AE_OTHER;
        r.data = o->tree;
        return 0;
    }
    case Dup_Prc: s.done = true; return acs_dup_prc(a, static_cast<ACSCB**>(c->data));
    case Rem_Cpy: s.done = true; return acs_rem_cpy(a, static_cast<ACSCB**>(c->data));
    case Sav_Prc: s.done = true; return sav_prc(a);
    case Rst_Prc: s.done = true; return rst_prc(a);
    default: return AE_MOVE;
    }
}

// The data tree's move for the vertex class.
int data_move(ACSCB* a, const TREE_REQ* c, Step& s) {
    TREE_REQ& r = s.req;
    r.nav = 21;
    if (s.no_data_move) {
        s.k_access = s.path_k_end;
        return 0;
    }
    if (a->kl != 0) {
        const int act = c->act;
        if ((act == Upd_Vrt || act == Upd_Key || act == Wrt_Vrt || act == Wrt_Key) && !s.key_move) {
            return AE_NO_KEY_MOVE;
        }
        if (s.level_change >= 0) r.nav = c->nav;
        if (s.key_move) s.key_in = true;
        return 0;
    }
    if (a->k != 0) {
        s.k_access = true;
        if (s.level_change == 0) r.nav = Up_Stk;
        return 0;
    }
    s.dn = a->dn;
    r.key_type = TREE_T_INT;
    r.key = &s.dn;
    if (s.level_change > 0) {
        r.nav = Dn_Key;
    } else if (s.level_change == 0 && c->nav != 21 && a->tree->global_level > 0) {
        r.nav = Lvl_Key;
    }
    return 0;
}

// ---- conversions ----------------------------------------------------------------------

struct Buffers {
    uint8_t key[256];
    uint8_t data[256];
    std::vector<uint8_t> bytes;  // byte data of a caller's text, sized by a probe
    CONV_BYTES cb{};
};

// The number format of the current vertex, read from its record the first
// time a conversion asks for it: most commands convert nothing.
class LazyFormat {
public:
    explicit LazyFormat(DDTCB* d) : d_(d) {}
    const char* get() {
        if (!ready_) {
            const DdtRecord* r = acs_current_record(d_);
            if (r != nullptr) std::memcpy(text_, r->format, 3);
            ready_ = true;
        }
        return text_;
    }

private:
    DDTCB* d_;
    bool ready_ = false;
    char text_[6] = {};
};

// The caller's value (type, pointer) into the declared type's storage
// class: the pointer the request takes, or -93.
int convert_in(int caller_type, void* value, int declared, uint8_t* buf, LazyFormat& fmt, void** out) {
    if (caller_type == 32) caller_type = declared;
    if (acs_storage_class(caller_type) == acs_storage_class(declared)) {
        *out = value;
        return 0;
    }
    if (value == nullptr) return AE_CONVERT;
    if (declared == DT_BYTES) {
        // Byte data of a text: at most 128 bytes, kept with the buffer.
        auto* cb = reinterpret_cast<CONV_BYTES*>(buf);
        cb->count = 128;
        cb->bytes = buf + 128;
        if (conv_with_format(caller_type, value, declared, cb, fmt.get()) < 0) return AE_CONVERT;
        *out = cb;
        return 0;
    }
    if (conv_with_format(caller_type, value, declared, buf, fmt.get()) < 0) return AE_CONVERT;
    *out = buf;
    return 0;
}

}  // namespace

int acs_tree(TREECB* t, int nav, int act, int key_type, const void* key, int data_type, void* data) {
    TREE_REQ r{};
    r.nav = static_cast<uint8_t>(nav);
    r.act = static_cast<uint8_t>(act);
    r.key_type = static_cast<uint8_t>(key_type);
    r.key = const_cast<void*>(key);
    r.data_type = static_cast<uint8_t>(data_type);
    r.data = data;
    return tree_run(t, &r);
}

int acs_ddt(DDTCB* d, int nav, int act, int key_type, void* key, int data_type, void* data) {
    if (nav < 1 || nav > 21 || act < 24 || act > 50) return ddt_read(d, nav, act, key_type, key, data_type, data, 3);
    // The Acs layer's own command on the description it opened, with key and
    // data both given: the entry checks would pass, so it is stored and run.
    TREE_REQ& c = d->cmd;
    c = TREE_REQ{};
    c.nav = static_cast<uint8_t>(nav);
    c.act = static_cast<uint8_t>(act);
    c.key_type = static_cast<uint8_t>(key_type);
    c.key = key;
    c.data_type = static_cast<uint8_t>(data_type);
    c.data = data;
    return ddt_read_run(d, &c);
}

int acs_tree_idle(TREECB* t, TREE_REQ* r) {
    const STACK* top = t->top;
    if (tst().cur != t || top == nullptr || top->state == CURSOR_G_S || t->trace != 0 ||
        dio_is_remote(tree_file(t)) || (top->state != CURSOR_ON_VERTEX && t->report != 0)) {
        return tree_run(t, r);
    }
    return tst().result = -top->state;
}

int acs_tree_state(const TREECB* t) { return t->top != nullptr ? t->top->state : static_cast<int>(CURSOR_G_S); }

int acs_ddt_state(const DDTCB* d) { return d->top != nullptr ? d->top->state : static_cast<int>(PS_DELETED); }

const DdtRecord* acs_current_record(DDTCB* d) {
    if (d->top == nullptr || d->top->state != PS_ON || d->top->vertex == 0) return nullptr;
    // Loading a vertex reads through the current description: this one,
    // even when no description command ran since it was opened.
    ddt().cur = d;
    int16_t s = 0;
    if (ddt_top_slot(d, &s) < 0 || s <= 0) return nullptr;
    return &d->slots[s].rec;
}

int acs_sync_vertex(ACSCB* a) {
    DDTCB* d = acs_ddt_of(a);
    const DdtRecord* r = acs_current_record(d);
    if (r == nullptr) return 0;
    a->kl = (r->flags & DF_KL) != 0;
    a->k = (r->flags & DF_K) != 0;
    a->type = r->type;
    a->key_type = a->kl != 0 ? r->key_type : static_cast<uint8_t>(TREE_T_TEXT);
    if (r->type == DT_KEY_LEVEL && (r->flags & DF_KEY_DECLARED) == 0) return AE_NO_KEY;
    a->dn = d->top->vertex;
    a->local_level = d->local_level;
    a->global_level = d->global_level;
    return 0;
}

// One command of a chain (the delete's two-step form is the caller's).
static int acs_command(ACSCB* a, TREE_REQ* c) {
    Step s;
    Buffers b;
    int rc = run_move(a, c, s);
    if (rc < 1) {
        const int sync = acs_sync_vertex(a);
        if (sync < 0 && rc >= 0) rc = sync;
    }
    if (rc < DE_INVALID || s.path_failed) return rc;
    if (!s.path && a->type == DT_LIST && a->manual_path == 0 && rc >= 0 && c->nav != 21) {
        // Onto a list vertex: the data tree goes to the vertex's level, and
        // the path is followed (a command without a move takes the vertex
        // where it stands).
        if (s.level_change > 0) acs_tree(a->tree, Dn_Frst, 24);
        rc = follow_lists(a, c->act, s, rc);
        if (rc < DE_INVALID || s.path_failed) return rc;
    }
    if (rc < -8 && (c->act < Dup_Prc || c->act > Rst_Prc)) return rc;
    const int move_rc = rc;
    // At a path's end a write of the vertex writes its data.
    TREE_REQ at_end = *c;
    if (s.path && c->act == Wrt_Vrt) at_end.act = Wrt_Dat;
    if (s.path && c->act == Upd_Vrt) at_end.act = Upd_Dat;
    rc = run_action(a, &at_end, s);
    if (rc < 0 || s.done) return rc < 0 ? rc : move_rc;
    rc = data_move(a, c, s);
    if (rc < 0) return rc;

    // Conversions in, then the one request on the data tree.
    LazyFormat fmt(acs_ddt_of(a));
    TREE_REQ& r = s.req;
    if (s.key_in) {
        if (c->key == nullptr) return AE_NO_ARG;
        rc = convert_in(c->key_type, c->key, a->key_type, b.key, fmt, &r.key);
        if (rc < 0) {
            if (s.level_change > 0) acs_tree(a->tree, Dn_Frst, 24);
            return rc;
        }
        r.key_type = static_cast<uint8_t>(acs_storage_class(a->key_type));
    }
    if (s.data_in) {
        if (c->data == nullptr) return AE_NO_ARG;
        rc = convert_in(c->data_type, c->data, a->type, b.data, fmt, &r.data);
        if (rc < 0) return rc;
        r.data_type = static_cast<uint8_t>(acs_storage_class(a->type));
    }
    // Out: straight into the caller's buffer when the classes agree.
    const int out_declared = s.key_out || s.k_read ? (s.key_out ? a->key_type : a->type) : a->type;
    void* out_ptr = s.key_out ? c->key : c->data;
    int out_type = s.key_out ? c->key_type : c->data_type;
    if (out_type == 32) out_type = out_declared;
    const bool out = s.key_out || s.data_out || s.k_read;
    const bool out_direct = acs_storage_class(out_type) == acs_storage_class(out_declared);
    TREE_BYTES probe{0, nullptr};
    if (out) {
        if (out_ptr == nullptr) return AE_NO_ARG;
        if (!out_direct) fmt.get();  // the format as it stands before the request
        void* target = out_direct ? out_ptr : b.data;
        if (!out_direct && acs_storage_class(out_declared) == DT_BYTES) target = &probe;
        if (s.key_out || s.k_read) {
            r.key = target;
            r.key_type = static_cast<uint8_t>(acs_storage_class(out_declared));
        } else {
            r.data = target;
            r.data_type = static_cast<uint8_t>(acs_storage_class(out_declared));
        }
    }
    if (s.index_delete) {
        // The entries go while the vertex and its subtree can still be read.
        if (r.nav != 21) {
            rc = acs_tree(a->tree, r.nav, 24, r.key_type, r.key);
            if (rc != 0) return rc;
            r.nav = 21;
        }
        if ((rc = acs_index_delete(a)) < 0) return rc;
        acs().cur = a;
    }
    uint8_t old_value[256];
    if (s.index_write) acs_capture_begin(a, old_value);
    rc = r.nav == 21 && r.act == 24 && !s.index_write ? acs_tree_idle(a->tree, &r) : tree_run(a->tree, &r);
    if (s.index_write) {
        const TreeCapture captured = tree_capture();
        acs_capture_end(a);
        if (rc >= -8 && captured.kind != 0) {
            const bool key = a->kl != 0;
            const int irc = acs_index_write(a, key ? r.key : r.data, key ? acs_storage_class(a->key_type) : acs_storage_class(a->type),
                                            old_value, captured.value_type, captured.op);
            if (irc < 0) return irc;
        }
    }
    if (rc == 0 && out && !out_direct && acs_storage_class(out_declared) == DT_BYTES) {
        // A probe gave the length: read the bytes into a buffer of that size.
        b.bytes.assign(static_cast<size_t>(probe.len > 0 ? probe.len : 1), 0);
        probe.ptr = b.bytes.data();
        rc = acs_tree(a->tree, 21, Rd_Dat, 0, nullptr, DT_BYTES, &probe);
        b.cb.count = probe.len;
        b.cb.bytes = b.bytes.data();
    }
    if (rc == 0 && out) {
        const int stored = s.key_out || s.k_read ? r.key_type : r.data_type;
        if (!s.key_out && !s.k_read && stored == 0 && a->type != 0) {
            rc = -8;
        } else if (!out_direct) {
            const void* src = acs_storage_class(out_declared) == DT_BYTES ? static_cast<const void*>(&b.cb) : b.data;
            if (conv_with_format(out_declared, src, out_type, out_ptr, fmt.get()) < 0) rc = AE_CONVERT;
        }
    }
    if (rc < -8) return rc;
    if (s.put_name && rc >= -8 && c->key != nullptr) {
        if (c->key_type == TREE_T_INT) {
            std::memcpy(c->key, &a->dn, 4);
        } else {
            ddt_vertex_name(acs_ddt_of(a), a->dn, static_cast<char*>(c->key));
        }
    }
    if (s.k_access) {
        const int down = acs_tree(a->tree, Dn_Frst, 24);
        if (down < -8 && rc >= -8) rc = down;
    }
    return rc;
}

int acs_step(ACSCB* a, TREE_REQ* first) {
    AcsModule& m = acs();
    int rc = 0;
    for (TREE_REQ* c = first; c != nullptr; c = c->next) {
        m.cur = a;
        if (c->act == Del_Vrt && c->nav != 21) {
            // The move alone first: nothing is deleted unless it ends on a vertex.
            TREE_REQ move = *c;
            move.act = 24;
            move.next = nullptr;
            rc = acs_command(a, &move);
            const int ds = acs_ddt_state(acs_ddt_of(a));
            const int ts = acs_tree_state(a->tree);
            if (rc < -8) {
            } else if (ds != 0) {
                rc = -(ds + 8);
            } else if (ts != 0) {
                rc = -ts;
            } else {
                TREE_REQ del = *c;
                del.nav = 21;
                del.next = nullptr;
                rc = acs_command(a, &del);
            }
        } else {
            rc = acs_command(a, c);
        }
        // A list vertex taken as it is (during a walk) has no data vertex:
        // a data cursor whose node below is on a vertex counts as on it.
        if (rc < 0 && rc >= -8 && a->type == DT_LIST && acs_ddt_state(acs_ddt_of(a)) != PS_DELETED &&
            acs_tree_below_on_vertex(a->tree)) {
            rc = 0;
        }
        if (c->key_type == 32) c->key_type = a->key_type;
        if (c->data_type == 32) c->data_type = a->type;
        if (a->trace != 0) acs_trace(rc, a, c);
        if (acs_ddt_of(a)->top != nullptr) acs_ddt_of(a)->top->extra = a->tree->global_level;
        if (rc < -8) break;
    }
    m.last_result = rc;
    if (rc < 0) acs_report(1, rc, a);
    return rc;
}

}  // namespace zepa
