// Cursor and navigation: the current position, the cursor stack and the
// navigation ops that move along a level, down and up.
//
// Cursor invariants: the top node is the current level's node; reference
// hops (kind 2) of that level lie directly under it, then the node of the
// parent vertex, and so on down to the frame base (kind 3) at the root
// vertex. Dn_Root starts a new frame on a frame link (kind 0) that keeps the
// old local level. The current block is always the top node's block and is
// pinned while the handle is current.
#include <cstring>

#include "block_cache.h"
#include "run_index.h"
#include "trace_sink.h"
#include "tree_edit.h"
#include "tree_engine.h"

namespace zepa {

static int nav_check_end(const STACK* t, int p, int end_code);

namespace {

TreeState g_state;

DAFILE* cur_file() { return tree_file(tst().cur); }

int push(uint8_t kind) { return node_push(&tst().cur->top, kind, 0, tst().blkno, tst().off); }

void pop_one() {
    TREECB* h = tst().cur;
    STACK* n = h->top;
    h->top = n->next;
    node_free(n);
}

void set_top_here() {
    STACK* t = cur_top();
    t->block = tst().blkno;
    t->offset = tst().off;
}

// Pops nodes above `keep` (which stays).
void pop_above(STACK* keep) {
    while (cur_top() != keep && cur_top() != nullptr) pop_one();
}

int level_delta(int d) {
    TREECB* h = tst().cur;
    h->local_level = static_cast<int16_t>(h->local_level + d);
    h->global_level = static_cast<int16_t>(h->global_level + d);
    return 0;
}

// Walks the run from the current position to its end marker; the last
// vertex before it goes to *last (-1 when the run is empty). With `checked`
// the end marker must stand where the format puts it (nav_check_end).
int walk_to_end(int* last, bool checked = false) {
    TreeBlock b;
    int rc = cur_block(b);
    if (rc < 0) return rc;
    *last = -1;
    int p = tst().off;
    for (;;) {
        Vtx v;
        if ((rc = vtx_decode(b, p, v)) < 0) return rc;
        if (v.is_end()) return checked ? nav_check_end(cur_top(), p, v.data_code) : 0;
        *last = p;
        p += v.size;
    }
}

// From a level node at a run's start: go to the last vertex of the level,
// into the runs of trailing references. The state is 0, or 1 when the run
// holds no vertex.
int walk_to_last() {
    for (;;) {
        int last = -1;
        int rc = walk_to_end(&last, true);
        if (rc < 0) return rc;
        if (last < 0) {
            cur_top()->state = CURSOR_LVL;
            return 0;
        }
        tst().off = last;
        set_top_here();
        cur_top()->state = 0;
        Vtx v;
        if ((rc = cur_vtx(v)) < 0) return rc;
        if (!v.is_ref()) return 0;
        if (!nav_hop()) return TE_DAMAGED;
        TreeBlock b;
        cur_block(b);
        const int32_t target = addr_decode(vtx_ref_address(b, v), tst().cur->shift);
        if (target < 0 || nav_ref_cycles(target)) return TE_DAMAGED;
        cur_top()->kind = NK_HOP;
        if ((rc = tree_goto(target, 0)) < 0) return rc;
        if ((rc = push(NK_LEVEL)) < 0) return rc;
    }
}

// The vertex before `target` in the run of node n: *prev, or -1 when
// target is the run's first vertex. The run's directory answers at once; a
// block without one is walked from the run's start.
int find_prev(const STACK* n, int target, int* prev) {
    int rc = tree_goto(n->block, n->offset);
    int start = 0;
    if (rc < 0 || (rc = nav_run_start(n, &start)) < 0) return rc;
    TreeBlock b;
    if ((rc = cur_block(b)) < 0) return rc;
    if (const RunIndex* r = run_index(b, start, true)) {
        const int at = run_index_find(*r, target);
        if (at >= 0) {
            *prev = at > 0 ? r->offsets[static_cast<size_t>(at) - 1] : -1;
            return 0;
        }
    }
    *prev = -1;
    int p = start;
    while (p < target) {
        Vtx v;
        if ((rc = vtx_decode(b, p, v)) < 0) return rc;
        if (v.is_end()) return TE_DAMAGED;
        *prev = p;
        p += v.size;
    }
    return p == target ? 0 : TE_DAMAGED;
}

int op_dn_root() {
    TREECB* h = tst().cur;
    int rc = push(NK_DN_ROOT_LINK);
    if (rc < 0) return rc;
    STACK* link = h->top;
    link->block = 0;
    link->offset = 0;
    link->saved_level = static_cast<uint16_t>(h->local_level);
    h->local_level = 0;
    h->global_level = static_cast<int16_t>(h->global_level + 1);
    if ((rc = tree_goto(1, 0)) < 0) return rc;
    if ((rc = push(NK_BASE)) < 0) return rc;
    return tst().result;
}

int op_up_head() {
    TREECB* h = tst().cur;
    while (h->top->next != nullptr) pop_one();
    h->top->state = 0;
    h->local_level = h->global_level = 0;
    const int rc = tree_goto(h->top->block, h->top->offset);
    return rc < 0 ? rc : tst().result;
}

int level_arg(int32_t* n) {
    const TREE_REQ* r = tst().req;
    if (r->data == nullptr) return TE_NO_ARG;
    std::memcpy(n, r->data, 4);
    return 0;
}

int op_up_level(bool global) {
    TREECB* h = tst().cur;
    int32_t n = 0;
    int rc = level_arg(&n);
    if (rc < 0) return rc;
    const int have = global ? h->global_level : h->local_level;
    if (n < 0 || n > have) return TE_LEVEL;
    while ((global ? h->global_level : h->local_level) > n) {
        if ((rc = nav_up_stk()) < 0) return rc;
    }
    return tst().result;
}

// Op 5: the key of the vertex at local level n into the key buffer.
int op_read_level_key() {
    TREECB* h = tst().cur;
    int32_t n = 0;
    int rc = level_arg(&n);
    if (rc < 0) return rc;
    if (tst().req->key == nullptr) return TE_NO_ARG;
    if (n < 0 || n > h->local_level) return TE_LEVEL;
    const STACK* node = h->top;
    for (int level = h->local_level; level > n && node != nullptr; --level) {
        node = node->next;
        while (node != nullptr && node->kind == NK_HOP) node = node->next;
    }
    if (node == nullptr) return TE_DAMAGED;
    int32_t block = node->block;
    uint8_t* user = dio_get_block(&rc, cur_file(), &block);
    if (user == nullptr) return rc;
    TreeBlock b;
    Vtx v;
    rc = tree_block_view(user, h->usable, b);
    if (rc == 0) rc = vtx_decode(b, node->offset, v);
    if (rc == 0 && !v.is_end()) {
        tree_load_key(b, v, tst().req->key);
    } else if (rc == 0) {
        static_cast<uint8_t*>(tst().req->key)[0] = 0;
    }
    dio_unpin(nullptr, cur_file(), &block);
    return rc < 0 ? rc : tst().result;
}

int op_lvl_first() {
    STACK* t = cur_top();
    if (t->state == CURSOR_G_S || t->state == CURSOR_LVL || t->kind == NK_BASE) return tst().result;
    int rc = nav_pop_to_parent();
    Vtx v;
    int child = 0;
    if (rc < 0 || (rc = cur_vtx(v)) < 0) return rc;
    if (nav_step_in(v, &child) < 0) return TE_DAMAGED;
    tst().off = child;
    if ((rc = push(NK_LEVEL)) < 0) return rc;
    return nav_follow_refs(true);
}

int op_lvl_last() {
    STACK* t = cur_top();
    if (t->state == CURSOR_G_S || t->state == CURSOR_LVL || t->kind == NK_BASE) return tst().result;
    int rc = nav_pop_to_parent();
    Vtx v;
    int child = 0;
    if (rc < 0 || (rc = cur_vtx(v)) < 0) return rc;
    if (nav_step_in(v, &child) < 0) return TE_DAMAGED;
    tst().off = child;
    if ((rc = push(NK_LEVEL)) < 0) return rc;
    return walk_to_last();
}

int op_lvl_prev() {
    TREECB* h = tst().cur;
    STACK* t = h->top;
    if (t->state == CURSOR_G_B || t->state == CURSOR_LVL || t->state == CURSOR_G_S) return tst().result;
    t->state = 0;
    if (t->kind == NK_BASE) return TE_NOTHING_ABOVE;
    STACK* node = t;
    int target = t->offset;
    int prev = -1;
    int rc = 0;
    for (;;) {
        if ((rc = find_prev(node, target, &prev)) < 0) return rc;
        // A MinKEY placeholder is no vertex of the level: what precedes it
        // lies before the reference that leads into its run.
        if (prev == 0) {
            TreeBlock b;
            Vtx pv;
            if ((rc = cur_block(b)) < 0 || (rc = vtx_decode(b, 0, pv)) < 0) return rc;
            if (pv.key_type == KT_MINKEY && !pv.is_ref()) prev = -1;
        }
        if (prev >= 0) break;
        STACK* under = node->next;
        if (under == nullptr || under->kind != NK_HOP) {
            // The level's first vertex: the cursor stays.
            if ((rc = tree_goto(t->block, t->offset)) < 0) return rc;
            t->state = CURSOR_G_B;
            return tst().result;
        }
        node = under;
        target = under->offset;
    }
    pop_above(node);
    node->kind = NK_LEVEL;
    node->state = 0;
    tst().off = prev;
    set_top_here();
    // A previous reference: down to the last vertex of its run.
    Vtx v;
    while ((rc = cur_vtx(v)) == 0 && v.is_ref()) {
        if (!nav_hop()) return TE_DAMAGED;
        TreeBlock b;
        cur_block(b);
        const int32_t target_block = addr_decode(vtx_ref_address(b, v), h->shift);
        if (target_block < 0 || nav_ref_cycles(target_block)) return TE_DAMAGED;
        cur_top()->kind = NK_HOP;
        if ((rc = tree_goto(target_block, 0)) < 0 || (rc = push(NK_LEVEL)) < 0) return rc;
        int last = -1;
        if ((rc = walk_to_end(&last)) < 0) return rc;
        if (last < 0) return TE_DAMAGED;
        tst().off = last;
        set_top_here();
    }
    if (rc < 0) return rc;
    if (v.key_type == KT_MINKEY) {
        // The placeholder that opens a continuation run is no vertex.
        tst().off += v.size;
        set_top_here();
        cur_top()->state = CURSOR_G_B;
    }
    return tst().result;
}

int op_dn_last() {
    TREECB* h = tst().cur;
    if (h->top->state != 0) {
        const int rc = tree_push_stale(h);
        return rc < 0 ? rc : -CURSOR_G_S;
    }
    Vtx v;
    int rc = cur_vtx(v);
    if (rc < 0) return rc;
    if (v.data_code != DC_EMPTY && v.data_code != DC_STRUCT) {
        rc = tree_push_stale(h);
        return rc < 0 ? rc : TE_HAS_DATA;
    }
    level_delta(1);
    int child = 0;
    nav_step_in(v, &child);
    tst().off = child;
    if ((rc = push(NK_LEVEL)) < 0) return rc;
    if (v.data_code == DC_EMPTY) {
        cur_top()->state = CURSOR_LVL;
        return tst().result;
    }
    rc = walk_to_last();
    return rc < 0 ? rc : tst().result;
}

}  // namespace

TreeState& tst() { return g_state; }

// The first vertex of the run that holds node n: the parent's first child
// when the run starts in the parent's subtree, else offset 0 of the block.
int nav_run_start(const STACK* n, int* start) {
    const STACK* under = n->next;
    if (under == nullptr) return TE_DAMAGED;
    if (under->kind == NK_HOP) {
        *start = 0;
        return 0;
    }
    if (under->block != n->block) return TE_DAMAGED;
    TreeBlock b;
    int rc = cur_block(b);
    if (rc < 0) return rc;
    Vtx pv;
    if ((rc = vtx_decode(b, under->offset, pv)) < 0) return rc;
    if (!dc_has_subtree(pv.data_code)) return TE_DAMAGED;
    *start = pv.child_off();
    return 0;
}


int cur_block(TreeBlock& b) {
    if (tst().blk == nullptr) return TE_DAMAGED;
    // A block copy waiting for its split may hold more than U bytes.
    const int usable = split_is_copy(tst().blkno) ? split_capacity() + 1 : tst().cur->usable;
    return tree_block_view(tst().blk, usable, b);
}

int cur_vtx(Vtx& v) {
    TreeBlock b;
    const int rc = cur_block(b);
    return rc < 0 ? rc : vtx_decode(b, tst().off, v);
}

int32_t nav_hop_limit() {
    const DAFILE* f = cur_file();
    return 2 * f->hdr.notused + 16;
}

bool nav_hop() { return ++tst().hops <= nav_hop_limit(); }

bool nav_ref_cycles(int32_t block) {
    if (block == tst().blkno) return true;
    for (const STACK* n = cur_top(); n != nullptr; n = n->next) {
        if (n->block == block) return true;
        if (n != cur_top() && n->kind != NK_HOP) break;
    }
    return false;
}

int tree_goto(int32_t block, int offset) {
    TreeState& s = tst();
    if (block <= 0) return TE_DAMAGED;
    DAFILE* f = cur_file();
    if (s.blk == nullptr || block != s.blkno) {
        int rc = 0;
        uint8_t* user = dio_get_block(&rc, f, &block);
        if (user == nullptr) return rc;
        if (s.blk != nullptr) dio_unpin(nullptr, f, &s.blkno);
        s.blk = split_is_copy(block) ? split_user() : user;
        s.blkno = block;
    }
    TreeBlock b;
    if (cur_block(b) < 0 || offset < 0 || offset > b.used) return TE_DAMAGED;
    s.off = offset;
    return 0;
}

int tree_load_top() {
    TREECB* h = tst().cur;
    const STACK* n = h->top;
    while (n != nullptr && n->state == CURSOR_G_S) n = n->next;
    if (n == nullptr) return TE_DAMAGED;
    return tree_goto(n->block, n->offset);
}

void tree_release_current() {
    TreeState& s = tst();
    if (s.cur != nullptr && s.blk != nullptr && dio_file_valid(cur_file())) dio_unpin(nullptr, cur_file(), &s.blkno);
    s.cur = nullptr;
    s.blk = nullptr;
    s.blkno = 0;
    s.off = 0;
}

int tree_push_stale(TREECB* h) {
    const STACK* t = h->top;
    const int rc = node_push(&h->top, NK_LEVEL, CURSOR_G_S, t->block, t->offset);
    if (rc < 0) return rc;
    h->local_level = static_cast<int16_t>(h->local_level + 1);
    h->global_level = static_cast<int16_t>(h->global_level + 1);
    return 0;
}

int nav_step_in(const Vtx& v, int* child) {
    if (dc_has_subtree(v.data_code)) {
        *child = v.child_off();
        return 0;
    }
    if (v.data_code == DC_EMPTY && !v.is_end()) {
        *child = v.data_off;
        return 0;
    }
    trc_print("DEBUG", "-!-! gfrsts: vertex is not a tree\n");
    return -1;
}

int nav_pop_to_parent() {
    TREECB* h = tst().cur;
    if (h->top->next == nullptr) return TE_DAMAGED;
    pop_one();
    while (h->top != nullptr && h->top->kind == NK_HOP) pop_one();
    if (h->top == nullptr) return TE_DAMAGED;
    return tree_goto(h->top->block, h->top->offset);
}

// Lvl_Nxt without its last step: *on_ref tells that the cursor stopped on a
// reference, which the caller follows. Kept apart so that following a chain
// of MinKEY runs is a loop, not a recursion as deep as the chain.
static int lvl_step(bool* on_ref);

int nav_follow_refs(bool skip_minkey) {
    for (;;) {
        TREECB* h = tst().cur;
        int rc = 0;
        Vtx v;
        while ((rc = cur_vtx(v)) == 0 && v.is_ref()) {
            if (!nav_hop()) return TE_DAMAGED;
            TreeBlock b;
            cur_block(b);
            const int32_t target = addr_decode(vtx_ref_address(b, v), h->shift);
            if (target < 0 || nav_ref_cycles(target)) return TE_DAMAGED;
            set_top_here();
            h->top->kind = NK_HOP;
            if ((rc = tree_goto(target, 0)) < 0 || (rc = push(NK_LEVEL)) < 0) return rc;
        }
        if (rc < 0) return rc;
        set_top_here();
        h->top->state = 0;
        if (!skip_minkey || v.is_end() || v.key_type != KT_MINKEY) return tst().result;
        bool on_ref = false;
        rc = lvl_step(&on_ref);
        if (rc < 0 || !on_ref) return rc;
    }
}

int nav_lvl_next() {
    bool on_ref = false;
    const int rc = lvl_step(&on_ref);
    return rc >= 0 && on_ref ? nav_follow_refs(true) : rc;
}

// An end marker met at `p` in the run of level node `t` is where the
// format puts it, or damage: a run that a reference led to ends at the
// block's used count; a level inside a subtree ends where its parent's
// length says; and a run that ends the whole level (END_G) stands for the
// last vertices of it, so nothing but level ends may follow the references
// that led to it. A damaged byte that looks like an end must never end a
// walk early as if the level had no more vertices.
static int nav_check_end(const STACK* t, int p, int end_code) {
    const STACK* below = t->next;
    if (below == nullptr) return 0;
    TreeBlock b;
    int rc = cur_block(b);
    if (rc < 0) return rc;
    if (below->kind != NK_HOP) {
        if (below->block != tst().blkno || (below->kind != NK_LEVEL && below->kind != NK_BASE)) return 0;
        Vtx parent;
        if (vtx_decode(b, below->offset, parent) < 0 || !dc_has_subtree(parent.data_code)) return 0;
        return p == parent.off + parent.size - 1 && end_code == DC_END_G ? 0 : TE_DAMAGED;
    }
    if (p != b.used) return TE_DAMAGED;
    if (end_code != DC_END_G) return 0;
    const int32_t here = tst().blkno;
    for (const STACK* n = below; n != nullptr && n->kind == NK_HOP; n = n->next) {
        if (!nav_hop()) return TE_DAMAGED;
        if ((rc = tree_goto(n->block, n->offset)) < 0) return rc;
        Vtx ref, after;
        if ((rc = cur_vtx(ref)) < 0) return rc;
        if (!ref.is_ref()) return TE_DAMAGED;
        tst().off = n->offset + ref.size;
        if ((rc = cur_vtx(after)) < 0) return rc;
        if (!after.is_end()) return TE_DAMAGED;
        if (after.data_code == DC_END_G) break;
    }
    return tree_goto(here, p);
}

static int lvl_step(bool* on_ref) {
    *on_ref = false;
    TREECB* h = tst().cur;
    STACK* t = h->top;
    bool skip = false;
    switch (t->state) {
    case CURSOR_ON_VERTEX: skip = true; break;
    case CURSOR_G_A:
    case CURSOR_G_B: t->state = 0; break;
    case CURSOR_G_P:
        t->state = 0;
        if (t->kind == NK_BASE) return TE_NOTHING_ABOVE;
        skip = true;
        break;
    default: return tst().result;  // LVL, G_E, stale: no move
    }
    Vtx v;
    int rc = cur_vtx(v);
    if (rc < 0) return rc;
    const int before = tst().off;
    int p = before;
    if (skip && !v.is_end()) p += v.size;
    tst().off = p;
    if ((rc = cur_vtx(v)) < 0) return rc;
    if (v.is_end() && (rc = nav_check_end(t, p, v.data_code)) < 0) return rc;
    if (v.data_code == DC_END_G) {
        set_top_here();
        t->state = CURSOR_G_E;
        return tst().result;
    }
    if (v.data_code == DC_END_L) {
        // End of this block's run: continue after the reference that led
        // here, or after the one below it, and so on.
            for (STACK* n = t->next; n != nullptr && n->kind == NK_HOP; n = n->next) {
            if (!nav_hop()) return TE_DAMAGED;
            if ((rc = tree_goto(n->block, n->offset)) < 0) return rc;
            Vtx ref;
            if ((rc = cur_vtx(ref)) < 0) return rc;
            if (!ref.is_ref()) return TE_DAMAGED;
            tst().off = n->offset + ref.size;
            Vtx after;
            if ((rc = cur_vtx(after)) < 0) return rc;
            if (after.is_end() && (rc = nav_check_end(n, tst().off, after.data_code)) < 0) return rc;
            if (!after.is_end()) {
                pop_above(n);
                n->kind = NK_LEVEL;
                n->state = 0;
                set_top_here();
                *on_ref = after.is_ref();
                return tst().result;
            }
        }
        if ((rc = tree_goto(t->block, before)) < 0) return rc;
        t->state = CURSOR_G_E;
        return tst().result;
    }
    set_top_here();
    t->state = 0;
    *on_ref = v.is_ref();
    return tst().result;
}

int nav_dn_first() {
    TREECB* h = tst().cur;
    if (h->top->state != 0) {
        const int rc = tree_push_stale(h);
        return rc < 0 ? rc : -CURSOR_G_S;
    }
    Vtx v;
    int rc = cur_vtx(v);
    if (rc < 0) return rc;
    const bool ok = v.data_code == DC_EMPTY || v.data_code == DC_STRUCT ||
                    (v.data_code == DC_LOG_L && tst().long_nesting > 0);
    if (!ok || v.is_end()) {
        rc = tree_push_stale(h);
        return rc < 0 ? rc : TE_HAS_DATA;
    }
    level_delta(1);
    int child = 0;
    nav_step_in(v, &child);
    tst().off = child;
    if ((rc = push(NK_LEVEL)) < 0) return rc;
    if (v.data_code == DC_EMPTY) {
        h->top->state = CURSOR_LVL;
        return tst().result;
    }
    return nav_follow_refs(true);
}

int nav_up_stk() {
    TREECB* h = tst().cur;
    if (h->top->next == nullptr) return TE_NOTHING_ABOVE;
    if (h->local_level > 0) {
        pop_one();
        while (h->top != nullptr && h->top->kind == NK_HOP) pop_one();
        h->local_level = static_cast<int16_t>(h->local_level - 1);
    } else {
        pop_one();  // the frame base
        if (h->top == nullptr || h->top->next == nullptr) return TE_DAMAGED;
        h->local_level = static_cast<int16_t>(h->top->saved_level);
        pop_one();  // the frame link
    }
    h->global_level = static_cast<int16_t>(h->global_level - 1);
    if (h->top == nullptr) return TE_DAMAGED;
    if (h->top->state != CURSOR_G_S) {
        const int rc = tree_goto(h->top->block, h->top->offset);
        if (rc < 0) return rc;
    }
    return tst().result;
}

int nav_handler(int op) {
    switch (op) {
    case Dn_Root: return op_dn_root();
    case Up_Stk: return nav_up_stk();
    case 5: return op_read_level_key();
    case Up_Head: return op_up_head();
    case Up_Loc: return op_up_level(false);
    case Up_Glob: return op_up_level(true);
    case Lvl_Key: return nav_key_search(false);
    case Lvl_Frs: return op_lvl_first();
    case Lvl_Lst: return op_lvl_last();
    case Lvl_Pvs: return op_lvl_prev();
    case Lvl_Nxt: return nav_lvl_next();
    case Dn_Key: return nav_key_search(true);
    case Dn_Frst: return nav_dn_first();
    case Dn_Last: return op_dn_last();
    case 21: return tst().result;
    default: return TE_NO_OP;
    }
}

}  // namespace zepa
