// Deleting vertices (Del_Vrt, Ers_Vrt) and data (Del_Dat, Ers_Dat). A vertex
// that is the only one of its block's run takes its block with it: the
// block is freed and the REF that led into it removed, and so on up a chain
// of references whose runs empty in turn.
#include "tree_edit.h"

namespace zepa {
namespace {

constexpr int kMaxHops = 4096;

struct Hop {
    int32_t block;
    int32_t offset;
};

bool is_placeholder_only(const TreeBlock& b) {
    return b.used == 0 || (b.used == 1 && vtx_key_type(b.area()[0]) == KT_MINKEY);
}

// Keeps the cursor on the vertex that followed a removed one: a REF there
// is followed, and the state is G_A.
int land_after_removal() {
    TreeState& s = tst();
    Vtx v;
    int rc = cur_vtx(v);
    if (rc < 0) return rc;
    if (v.is_ref()) {
        s.result = 0;
        if ((rc = nav_follow_refs(true)) < 0) return rc;
    }
    cur_top()->block = s.blkno;
    cur_top()->offset = s.off;
    cur_top()->state = CURSOR_G_A;
    return 0;
}

// The hops of the current level under the top node, innermost first, and
// the level's parent node.
int level_hops(Hop* hops, int* count, STACK** parent) {
    *count = 0;
    STACK* n = cur_top()->next;
    while (n != nullptr && n->kind == NK_HOP) {
        if (*count >= kMaxHops) return TE_DAMAGED;
        hops[(*count)++] = {n->block, n->offset};
        n = n->next;
    }
    *parent = n;
    return n == nullptr ? TE_DAMAGED : 0;
}

// Whether the level holds a vertex before / after the run of the block that
// hop 0 leads into, looking through the referring blocks.
int level_neighbours(const Hop* hops, int count, const STACK* parent, bool* before, bool* after) {
    *before = *after = false;
    for (int i = 0; i < count; ++i) {
        int rc = tree_goto(hops[i].block, hops[i].offset);
        Vtx ref;
        if (rc < 0 || (rc = cur_vtx(ref)) < 0) return rc;
        if (!ref.is_ref()) return TE_DAMAGED;
        Vtx next;
        tst().off = hops[i].offset + ref.size;
        if ((rc = cur_vtx(next)) < 0) return rc;
        if (!next.is_end()) *after = true;
        int start = 0;
        if (i + 1 == count) {
            // The level's first run lies in its parent's subtree.
            Vtx pv;
            if (parent->block != hops[i].block) return TE_DAMAGED;
            tst().off = parent->offset;
            if ((rc = cur_vtx(pv)) < 0) return rc;
            if (!dc_has_subtree(pv.data_code)) return TE_DAMAGED;
            start = pv.child_off();
        }
        TreeBlock b;
        cur_block(b);
        for (int p = start; p < hops[i].offset;) {
            Vtx v;
            if ((rc = vtx_decode(b, p, v)) < 0) return rc;
            if (v.is_end()) return TE_DAMAGED;
            if (v.key_type != KT_MINKEY || v.data_code != DC_EMPTY) *before = true;
            p += v.size;
        }
    }
    return 0;
}

// A copy of the node `src` and the hops directly under it, the last copy
// linked to `below`.
int copy_path(const STACK* src, STACK* below, STACK** out) {
    STACK* head = nullptr;
    STACK** link = &head;
    const STACK* n = src;
    do {
        STACK* c = node_alloc();
        if (c == nullptr) {
            while (head != nullptr && head != below) {
                STACK* next = head->next;
                node_free(head);
                head = next;
            }
            return TE_NO_MEMORY;
        }
        c->kind = n->kind;
        c->state = n->state;
        c->block = n->block;
        c->offset = n->offset;
        *link = c;
        link = &c->next;
        n = n->next;
    } while (n != nullptr && n->kind == NK_HOP);
    *link = below;
    *out = head;
    return 0;
}

// A copy of the top node and its hops, linked to the shared parent node.
int copy_own_nodes(STACK** out) {
    const STACK* n = cur_top();
    const STACK* below = n->next;
    while (below != nullptr && below->kind == NK_HOP) below = below->next;
    return copy_path(n, const_cast<STACK*>(below), out);
}

// Frees the top node and its hops of `top`, returning the node below.
STACK* free_own_nodes(STACK* top) {
    STACK* n = top;
    do {
        STACK* next = n->next;
        node_free(n);
        n = next;
    } while (n != nullptr && n->kind == NK_HOP);
    return n;
}

// Case 3a: the vertex was the level's only one; the parent loses its data.
int delete_whole_level() {
    TreeState& s = tst();
    s.result = 0;
    int rc = nav_up_stk();
    if (rc < 0) return rc;
    cur_top()->state = 0;
    if ((rc = act_delete_data()) < 0) return rc;
    cur_top()->block = s.blkno;
    cur_top()->offset = s.off;
    s.result = 0;
    return nav_dn_first();
}

// Another handle whose path ran through the released block: `level` is its
// node directly above its hop at the removed REF.
struct Follower {
    TREECB* h;
    STACK* level;
};
constexpr int kMaxFollowers = 1024;
Follower g_followers[kMaxFollowers];

int note_followers(const Hop& ref) {
    int n = 0;
    TREECB* h = tst().cur;
    for (TREECB* x = h->ring; x != nullptr && x != h && n < kMaxFollowers; x = x->ring) {
        STACK* prev = nullptr;
        for (STACK* node = x->top; node != nullptr; prev = node, node = node->next) {
            if (node->kind == NK_HOP && node->block == ref.block && node->offset == ref.offset && prev != nullptr) {
                g_followers[n++] = {x, prev};
                break;
            }
        }
    }
    return n;
}

// The noted paths take the current cursor's new path: each follower's level
// node and its hops are replaced by copies of the current top and its hops;
// its nodes above them (deeper levels inside the removed vertex) go stale.
int follow_new_path(int followers) {
    int rc = 0;
    for (int i = 0; i < followers && rc == 0; ++i) {
        TREECB* x = g_followers[i].h;
        STACK* level = g_followers[i].level;
        STACK** link = &x->top;
        while (*link != nullptr && *link != level) {
            (*link)->state = CURSOR_G_S;
            link = &(*link)->next;
        }
        if (*link == nullptr) continue;  // no longer its path
        STACK* below = level->next;
        while (below != nullptr && below->kind == NK_HOP) below = below->next;
        STACK* copy = nullptr;
        if ((rc = copy_path(cur_top(), below, &copy)) < 0) break;
        // The follower's level node and its hops give way to the copy.
        for (STACK* n = level; n != below;) {
            STACK* next = n->next;
            node_free(n);
            n = next;
        }
        *link = copy;
    }
    return rc;
}

// Case 3c: the block of the run leaves the level.
int release_block(const Hop* hops, int count, STACK* parent, bool has_next) {
    TreeState& s = tst();
    TREECB* h = s.cur;
    int rc = 0;
    const int followers = note_followers(hops[0]);
    static TreePathNote old_path;
    tree_note_path(old_path);
    STACK* scratch = nullptr;
    if (has_next) {
        if ((rc = copy_own_nodes(&scratch)) < 0) return rc;
        STACK* original = h->top;
        h->top = scratch;
        s.result = 0;
        rc = nav_lvl_next();
        scratch = h->top;
        h->top = original;
        tree_goto(original->block, original->offset);
        if (rc < 0) {
            free_own_nodes(scratch);
            return rc;
        }
    }
    tree_fix_set_scratch(&scratch);
    int32_t block = s.blkno;
    for (int i = 0; i < count && rc >= 0; ++i) {
        if ((rc = tree_goto(hops[i].block, hops[i].offset)) < 0) break;
        if ((rc = tree_free_block(block)) < 0) break;
        Vtx ref;
        if ((rc = cur_vtx(ref)) < 0) break;
        if ((rc = tree_remove_bytes(hops[i].offset, ref.size, -1, false)) < 0) break;
        TreeBlock b;
        cur_block(b);
        // A referring run left without a vertex leaves the level as well.
        if (i + 1 < count && is_placeholder_only(b)) {
            block = hops[i].block;
            continue;
        }
        break;
    }
    tree_fix_set_scratch(nullptr);
    if (rc < 0) {
        if (scratch != nullptr) free_own_nodes(scratch);
        return rc;
    }
    free_own_nodes(h->top);
    if (has_next) {
        h->top = scratch;
        if ((rc = tree_goto(scratch->block, scratch->offset)) < 0) return rc;
        scratch->state = CURSOR_G_A;
        if ((rc = follow_new_path(followers)) < 0) return rc;
        tree_fix_path_replaced(old_path);
        return 0;
    }
    // The vertex was the last of its level: the run of the new last vertex
    // ends the level, and the cursor stands after it.
    h->top = parent;
    Vtx pv;
    int child = 0;
    if ((rc = tree_goto(parent->block, parent->offset)) < 0 || (rc = cur_vtx(pv)) < 0) return rc;
    if (nav_step_in(pv, &child) < 0) return TE_DAMAGED;
    if ((rc = node_push(&h->top, NK_LEVEL, 0, s.blkno, child)) < 0) return rc;
    s.off = child;
    s.result = 0;
    if ((rc = nav_follow_refs(true)) < 0) return rc;
    s.result = 0;
    if ((rc = nav_handler(Lvl_Lst)) < 0) return rc;
    Vtx last;
    if ((rc = cur_vtx(last)) < 0) return rc;
    const int end = s.off + last.size;
    TreeBlock b;
    cur_block(b);
    if (end <= b.used && vtx_data_code(b.area()[end]) == DC_END_L) {
        uint8_t* area = tree_area_for_update(&rc);
        if (area == nullptr) return rc;
        area[end] = END_G_BYTE;
    }
    // The last vertex may lie several REFs deep (a block of REFs between
    // the level's first block and the last run): every block on the way
    // now ends the level too, so the end after each REF becomes END_G.
    const STACK* last_node = h->top;
    for (const STACK* n = last_node->next; n != nullptr && n->kind == NK_HOP; n = n->next) {
        Vtx ref;
        if ((rc = tree_goto(n->block, n->offset)) < 0 || (rc = cur_vtx(ref)) < 0) return rc;
        const int after = n->offset + ref.size;
        TreeBlock rb;
        cur_block(rb);
        if (after <= rb.used && vtx_data_code(rb.area()[after]) == DC_END_L) {
            uint8_t* area = tree_area_for_update(&rc);
            if (area == nullptr) return rc;
            area[after] = END_G_BYTE;
        }
    }
    if ((rc = tree_goto(last_node->block, last_node->offset)) < 0) return rc;
    s.result = 0;
    if ((rc = nav_lvl_next()) < 0) return rc;
    if ((rc = follow_new_path(followers)) < 0) return rc;
    tree_fix_path_replaced(old_path);
    return 0;
}

int delete_vertex_bytes(const Vtx& v) {
    const int rc = tree_remove_bytes(v.off, v.size, v.off, false);
    return rc < 0 ? rc : land_after_removal();
}

int delete_vertex_body() {
    TreeState& s = tst();
    STACK* top = cur_top();
    if (tst().blkno == 1 && tst().off == 0) return TE_NOTHING_ABOVE;  // the root vertex
    Vtx v;
    int rc = cur_vtx(v);
    if (rc < 0) return rc;
    if (v.is_end()) return TE_DAMAGED;
    if (dc_has_subtree(v.data_code)) {
        if ((rc = tree_free_subtree()) < 0) return rc;
        if ((rc = cur_vtx(v)) < 0) return rc;
    }
    STACK* under = top->next;
    if (under == nullptr) return TE_NOTHING_ABOVE;
    if (under->kind != NK_HOP) {
        // The level's run in its parent's subtree, in this block.
        TreeBlock b;
        Vtx pv;
        if (under->block != s.blkno) return TE_DAMAGED;
        if ((rc = cur_block(b)) < 0 || (rc = vtx_decode(b, under->offset, pv)) < 0) return rc;
        if (!dc_has_subtree(pv.data_code)) return TE_DAMAGED;
        if (pv.data_len - 3 != v.size) return delete_vertex_bytes(v);
        // The parent's last child: its u16 and END_G go too.
        const int start = v.off - 2;
        if ((rc = tree_remove_bytes(start, v.size + 3, v.off, true)) < 0) return rc;
        uint8_t* area = tree_area_for_update(&rc);
        if (area == nullptr) return rc;
        area[under->offset] = static_cast<uint8_t>(pv.key_type);
        s.off = start;
        top->block = s.blkno;
        top->offset = start;
        top->state = CURSOR_LVL;
        return 0;
    }
    // A run at the start of a continuation block.
    TreeBlock b;
    if ((rc = cur_block(b)) < 0) return rc;
    const bool placeholder = b.used > 0 && vtx_key_type(b.area()[0]) == KT_MINKEY &&
                             vtx_data_code(b.area()[0]) == DC_EMPTY;
    const int first = placeholder ? 1 : 0;
    const bool only = v.off == first && dc_is_end(vtx_data_code(b.area()[v.off + v.size]));
    if (!only) return delete_vertex_bytes(v);
    static Hop hops[kMaxHops];
    int count = 0;
    STACK* parent = nullptr;
    if ((rc = level_hops(hops, &count, &parent)) < 0) return rc;
    const int32_t here = s.blkno;
    const int here_off = s.off;
    bool before = false, after = false;
    rc = level_neighbours(hops, count, parent, &before, &after);
    const int back = tree_goto(here, here_off);
    if (rc < 0) return rc;
    if (back < 0) return back;
    if (!before && !after) return delete_whole_level();
    // A run left with its placeholder alone would hold no vertex, and a walk
    // back along the level stops at a placeholder: such a block leaves the
    // level too.
    return release_block(hops, count, parent, after);
}

}  // namespace

int act_delete_data() {
    TreeState& s = tst();
    const int saved = s.result;
    Vtx v;
    int rc = cur_vtx(v);
    if (rc < 0) return rc;
    if (v.is_end()) return TE_DAMAGED;
    if (v.data_code == DC_EMPTY) return saved;
    tree_capture_old(Del_Vrt);
    if (dc_has_subtree(v.data_code)) {
        if ((rc = tree_free_subtree()) < 0) return rc;
        if ((rc = cur_vtx(v)) < 0) return rc;
    }
    if ((rc = tree_remove_bytes(v.data_off, v.data_len, -1, false)) < 0) return rc;
    uint8_t* area = tree_area_for_update(&rc);
    if (area == nullptr) return rc;
    area[s.off] = static_cast<uint8_t>(v.key_type);
    return saved;
}

int act_delete_vertex() {
    TreeState& s = tst();
    TREECB* h = s.cur;
    const int saved = s.result;
    if (cur_top()->kind == NK_BASE) return TE_NOTHING_ABOVE;
    // The old value is handed over once, at the start; the steps below run
    // with capture and trace off.
    tree_capture_old(Del_Vrt);
    const uint8_t capture = h->capture, trace = h->trace;
    h->capture = 0;
    h->trace = 0;
    const int rc = delete_vertex_body();
    h->capture = capture;
    h->trace = trace;
    return rc < 0 ? rc : saved;
}

}  // namespace zepa
