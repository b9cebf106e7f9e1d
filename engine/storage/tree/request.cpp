// The tree request: validation, the mode filters and the runner that
// executes a chain of requests through the op table.
#include <cstring>
#include <initializer_list>

#include "run_index.h"
#include "tree_edit.h"
#include "tree_engine.h"
#include "tree_twotree.h"

namespace zepa {
namespace {

struct OpInfo {
    const char* name;  // 7 characters
    uint8_t required;  // 1 a key pointer, 2 a data pointer
    bool key_in;       // the key is an input value (traced)
    bool data_in;      // the data is an input value (traced)
};

constexpr const char* kStars = "*******";
constexpr const char* kBlank = "       ";

// Codes 0..52; 51 and 52 appear in traces only.
const OpInfo kOps[53] = {
    {kStars, 0, false, false},    {kStars, 0, false, false},    {"Jmp_Pnt", 2, false, false},
    {"Dn_Root", 0, false, false}, {"Up_Stk ", 0, false, false}, {kStars, 0, false, false},
    {"Up_Head", 0, false, true},  {"Up_Loc ", 2, false, true},  {"Up_Glob", 2, false, true},
    {kStars, 0, false, false},    {"Lvl_Key", 1, true, false},  {"Lvl_Frs", 0, false, false},
    {"Lvl_Lst", 0, false, false}, {kStars, 0, false, false},    {"Lvl_Pvs", 0, false, false},
    {"Lvl_Nxt", 0, false, false}, {"Lvl_Typ", 1, true, false},  {"Dn_Key ", 1, true, false},
    {"Dn_Frst", 0, false, false}, {"Dn_Last", 0, false, false}, {"Dn_Typ ", 1, true, false},
    {kBlank, 0, false, false},    {kStars, 0, false, false},    {kStars, 0, false, false},
    {kBlank, 0, false, false},    {kStars, 0, false, false},    {"Upd_Vrt", 3, true, true},
    {"Upd_Key", 1, true, false},  {"Upd_Dat", 2, false, true},  {"Rd_Vrt ", 3, false, false},
    {"Rd_Key ", 1, false, false}, {"Rd_Dat ", 2, false, false}, {"Wrt_Vrt", 3, true, true},
    {"Wrt_Key", 1, true, false},  {"Wrt_Dat", 2, false, true},  {"Del_Vrt", 0, false, false},
    {"Del_Dat", 0, false, false}, {"Ers_Vrt", 0, false, false}, {"Ers_Dat", 0, false, false},
    {kStars, 2, false, false},    {"Cpy_Vrt", 2, false, false}, {"Cpy_Dat", 2, false, false},
    {"Mov_Vrt", 2, false, false}, {"Mov_Dat", 2, false, false}, {"Dup_Prc", 2, false, false},
    {"Rem_Cpy", 2, false, false}, {"Sav_Prc", 0, false, false}, {"Rst_Prc", 0, false, false},
    {"Add_Tre", 2, false, false}, {"Sub_Tre", 2, false, false}, {"Crs_Tre", 2, false, false},
    {"Op_Tree", 0, false, false}, {"Cl_Tree", 0, false, false},
};

bool is_change_op(int op) { return (op >= 26 && op <= 28) || (op >= 32 && op <= 38); }
// Copies, moves and merges: ops that run requests on a second handle.
bool two_tree_op(int op) { return (op >= Cpy_Vrt && op <= Mov_Dat) || (op >= Add_Tre && op <= Crs_Tre); }
bool op_may_change(int op) { return is_change_op(op) || two_tree_op(op); }

// The op table (codes 0..50). Navigation handlers live in tree_nav.cpp, the
// reads in tree_read.cpp, the editing actions and saved cursors in the
// editing layer (tree_edit.h), copies, moves and merges in the two-tree
// layer (tree_twotree.h). Op codes without a handler answer -46.
int run_op(int op) {
    if (op == 0) return tst().result;
    if (op >= 2 && op <= 21) return nav_handler(op);
    switch (op) {
    case 24: return tst().result;
    case Rd_Vrt:
    case Rd_Key:
    case Rd_Dat: return act_read(op);
    case Dup_Prc: return actd_p(tst().cur, static_cast<TREECB**>(tst().req->data));
    case Rem_Cpy: return actr_c(tst().cur, static_cast<TREECB**>(tst().req->data));
    case Upd_Vrt:
    case Upd_Key:
    case Upd_Dat:
    case Wrt_Vrt:
    case Wrt_Key:
    case Wrt_Dat:
    case Del_Vrt:
    case Del_Dat:
    case Ers_Vrt:
    case Ers_Dat: return act_edit(op);
    case Sav_Prc: return act_save();
    case Rst_Prc: return act_restore();
    case Cpy_Vrt:
    case Cpy_Dat:
    case Mov_Vrt:
    case Mov_Dat: return tree_copy_move(op);
    case Add_Tre:
    case Sub_Tre:
    case Crs_Tre: return tree_merge(op);
    default: return TE_NO_OP;
    }
}

// Makes h the current handle with its cursor block loaded.
int make_current(TREECB* h) {
    if (tst().cur == h) return 0;
    tree_release_current();
    tst().cur = h;
    return tree_load_top();
}

// After a pair: the value types of the vertex at the cursor. A cursor that
// is not on a vertex (an empty level, a gap, an end) shows none.
void set_result_types(TREE_REQ* r) {
    Vtx v;
    // An undone op may have released the handle when its block could not be
    // read again: then there is no cursor to describe.
    const STACK* top = tst().cur != nullptr ? tst().cur->top : nullptr;
    if (top != nullptr && top->state == CURSOR_ON_VERTEX && cur_vtx(v) == 0 && !v.is_end()) {
        r->key_type = static_cast<uint8_t>(value_type_of_key(v.key_type));
        r->data_type = static_cast<uint8_t>(value_type_of_data(v.data_code));
    } else {
        r->key_type = 0;
        r->data_type = 0;
    }
}

}  // namespace

const char* tree_op_name(int op) { return op >= 0 && op <= 52 ? kOps[op].name : kStars; }
bool tree_op_takes_key(int op) { return op >= 0 && op <= 52 && kOps[op].key_in; }
bool tree_op_takes_data(int op) { return op >= 0 && op <= 52 && kOps[op].data_in; }
int tree_op_required(int op) { return op >= 0 && op <= 52 ? kOps[op].required : 0; }

void tree_init_types() {
    TreeState& s = tst();
    std::memset(s.valid_key, 0, sizeof s.valid_key);
    std::memset(s.valid_data, 0, sizeof s.valid_data);
    for (int t : {TREE_T_NONE, TREE_T_TEXT, TREE_T_INT, TREE_T_FLOAT, TREE_T_DOUBLE}) {
        s.valid_key[t] = 1;
        s.valid_data[t] = 1;
    }
    s.valid_data[TREE_T_BYTES] = 1;
    s.valid_data[TREE_T_TREE] = 1;
}

int tree_set_error(int code) {
    tst().result = code;
    tree_report_result(2);
    return code;
}

// After an op: the split of a block that overflowed, then the insertion of
// the references that the split queued.
int tree_after_op() {
    TreeState& s = tst();
    int rc = s.result;
    if (split_pending()) {
        const int split = divblock();
        if (split < 0) return split;
    }
    if (s.ref_pending) {
        const int queued = procque();
        if (queued < 0) return queued;
    }
    return rc;
}

int tree_filter(uint8_t* nav, uint8_t* act, TREECB* h) {
    const DAFILE* f = tree_file(h);
    int flags = 0;
    if (h->read_only != 0) flags |= 0x10;
    if (f->trans_access == 'r') flags |= 0x20;
    if (dio_is_remote(f) && h->trans_mode == 0) flags |= 0x40;
    if (flags == 0) return 0;
    uint8_t* ops[2] = {nav, act};
    for (int i = 0; i < 2; ++i) {
        const int op = *ops[i];
        const bool keep = op == 21 || op == 24 || op == 44 || op == 45;
        if ((flags & 0x40) != 0 && !keep) {
            *ops[i] = i == 0 ? 21 : 24;
            ++flags;
        } else if (is_change_op(op)) {
            *ops[i] = 24;
            ++flags;
        }
    }
    return flags;
}

int tree_request(TREECB* h, int nav, int act, int key_type, void* key, int data_type, void* data,
                 int supplied) {
    if (!tree_magic_ok(h)) return tree_set_error(TE_HANDLE);
    if (nav < 3 || nav > 50 || act < 3 || act > 50) return tree_set_error(TE_OP);
    if ((kOps[nav].required & ~supplied) != 0 || (kOps[act].required & ~supplied) != 0) {
        return tree_set_error(TE_NO_ARG);
    }
    if ((supplied & 1) == 0) key = nullptr;
    if ((supplied & 2) == 0) data = nullptr;
    uint8_t n = static_cast<uint8_t>(nav), a = static_cast<uint8_t>(act);
    const int flags = tree_filter(&n, &a, h);
    TREE_REQ& r = h->req;
    r = TREE_REQ{};
    r.nav = n;
    r.act = a;
    r.key_type = static_cast<uint8_t>(key_type);
    r.key = key;
    r.data_type = static_cast<uint8_t>(data_type);
    r.data = data;
    r.next = nullptr;
    const int rc = tree_run(h, &r);
    if ((flags & 0x0F) != 0 && rc >= -8) {
        const int code = (flags & 0x40) ? TE_REMOTE : (flags & 0x20) ? TE_READ_TRANS : TE_READ_ONLY;
        return tree_set_error(code);
    }
    return rc;
}

int tree_run(TREECB* h, TREE_REQ* first) {
    TreeState& s = tst();
    s.result = 0;
    const DAFILE* f = tree_file(h);
    if (dio_is_remote(f)) {
        for (TREE_REQ* r = first; r != nullptr && s.result == 0; r = r->next) {
            if (h->trans_mode == 'r' &&
                (is_change_op(r->nav) || is_change_op(r->act) || r->nav == 25 || r->act == 25 || r->nav == 39 ||
                 r->act == 39)) {
                s.result = TE_READ_TRANS;
            } else if (h->trans_mode != 'r' && h->trans_mode != 'w' &&
                       !(r->nav == 21 && (r->act == 24 || r->act == 44 || r->act == 45))) {
                s.result = TE_REMOTE;
            }
        }
        if (s.result < 0) {
            tree_report_result(1);
            return s.result;
        }
        // Outside a transaction only the duplicate ops run, without a cursor.
        if (h->trans_mode == 0) {
            if (first->act == 44) return s.result = actd_p(h, static_cast<TREECB**>(first->data));
            if (first->act == 45) return s.result = actr_c(h, static_cast<TREECB**>(first->data));
            return 0;
        }
    }
    int rc = make_current(h);
    if (rc < 0) {
        s.result = rc;
        tree_report_result(1);
        return rc;
    }
    for (TREE_REQ* r = first; r != nullptr; r = r->next) {
        s.req = r;
        s.key_converted = s.data_converted = s.searched = false;
        if (h->top->state == CURSOR_G_S) {
            // A stale position: back to the parent and down to its first child.
            s.hops = 0;
            s.result = 0;
            nav_up_stk();
            s.hops = 0;
            s.result = 0;
            nav_dn_first();
        }
        const uint8_t pair[2] = {r->nav, r->act};
        for (uint8_t op : pair) {
            s.result = 0;
            s.hops = 0;
            // Reading ops change no block and keep no record for a rollback.
            const bool changes = op_may_change(op);
            const size_t mark = changes ? rollback_begin(two_tree_op(op) ? RollbackCopy::AtBegin
                                                                          : RollbackCopy::AtFirstChange)
                                        : 0;
            if (changes) run_index_changes_begin();
            s.result = run_op(op);
            if (s.result >= -8) {
                if (h->top != nullptr && s.blk != nullptr) {
                    h->top->block = s.blkno;
                    h->top->offset = s.off;
                }
                s.result = tree_after_op();
            }
            if (s.result < -8 && (split_pending() || s.ref_pending)) {
                // A failed op leaves no copy or reference pending: the copy
                // never reaches the real block.
                split_discard();
                queue_clear();
                s.ref_pending = false;
            }
            // A failed op changes nothing: blocks that an earlier split or
            // queued REF of the op already changed get their bytes back.
            if (changes) {
                if (s.result < -8 && rollback_any(mark)) rollback_undo(mark);
                rollback_end();
                run_index_changes_end();
            }
            if ((h->trace & 1) != 0 && s.result >= -99) tree_trace_op(h, op);
            if (s.result < 0) break;
        }
        set_result_types(r);
        if (s.result < 0 || r->next == nullptr) break;
    }
    if (s.result == 0 && h->top != nullptr) s.result = -h->top->state;
    if (s.result < 0) tree_report_result(1);
    return s.result;
}

}  // namespace zepa
