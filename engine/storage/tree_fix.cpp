// Cursor corrections after byte moves: every node of every handle on the
// file (the ring of the current handle), the queued reference positions and
// the scratch cursor of the running op. Each correction keeps a node on the
// same vertex (or end marker) it stood on; a node whose position was removed
// goes stale (state 6) and is repaired by the next request on its handle.
#include "storage/trace_sink.h"
#include "storage/tree_edit.h"

namespace zepa {
namespace {

STACK** g_scratch = nullptr;

// Calls f on every node of every cursor on the current file.
template <class F>
void for_each_node(F f) {
    TREECB* first = tst().cur;
    if (first == nullptr) return;
    TREECB* h = first;
    size_t guard = 0;
    do {
        for (STACK* n = h->top; n != nullptr; n = n->next) f(n);
        h = h->ring;
    } while (h != nullptr && h != first && ++guard < (1u << 20));
    // The scratch cursor: its own nodes only (the level node and its hops);
    // the nodes below are shared with the current handle's cursor.
    if (g_scratch != nullptr && *g_scratch != nullptr) {
        STACK* n = *g_scratch;
        f(n);
        for (n = n->next; n != nullptr && n->kind == NK_HOP; n = n->next) f(n);
    }
}

template <class F>
void for_each_queued(F f) {
    for (QUEUE* q = queue_head(); q != nullptr; q = q->next) f(q);
}

// Every cursor chain (the handles' and the scratch one), as the address of
// its top pointer.
template <class F>
void for_each_chain(F f) {
    TREECB* first = tst().cur;
    if (first == nullptr) return;
    TREECB* h = first;
    size_t guard = 0;
    do {
        f(&h->top);
        h = h->ring;
    } while (h != nullptr && h != first && ++guard < (1u << 20));
    if (g_scratch != nullptr) f(g_scratch);
}

}  // namespace

void tree_fix_set_scratch(STACK** chain) { g_scratch = chain; }

void tree_fix_insert(int32_t block, int at, int n, int lvl_rule) {
    for_each_node([&](STACK* s) {
        if (s->block != block || s->offset < at || s->kind == NK_DN_ROOT_LINK) return;
        if (s->offset == at && s->state == CURSOR_LVL) {
            // A level position belongs to the vertex before `at`: it stays
            // unless that vertex got the inserted bytes as its subtree or data.
            if (lvl_rule == LVL_TO_END) {
                s->state = CURSOR_G_E;
                s->offset = at + n - 1;
            } else if (lvl_rule == LVL_STALE) {
                s->state = CURSOR_G_S;
            }
            return;
        }
        s->offset += n;
    });
    for_each_queued([&](QUEUE* q) {
        if (q->block == block && q->offset >= at) q->offset += n;
    });
}

void corstfsp(int32_t block, int start, int n, int vertex, bool shift2) {
    const int end = start + n;
    for_each_node([&](STACK* s) {
        if (s->block != block || s->offset < start || s->kind == NK_DN_ROOT_LINK) return;
        if (s->offset >= end) {
            s->offset -= n;
        } else if (vertex >= 0 && s->offset == vertex && s->state != CURSOR_G_S) {
            if (shift2) {
                s->state = CURSOR_LVL;
                s->offset = start;
            } else if (s->state == CURSOR_ON_VERTEX) {
                s->state = CURSOR_G_A;  // now on the vertex that followed
            }
        } else {
            s->state = CURSOR_G_S;
        }
    });
    for_each_queued([&](QUEUE* q) {
        if (q->block != block || q->offset < start) return;
        if (q->offset >= end) {
            q->offset -= n;
        } else {
            trc_print("DEBUG", "-!-! corstfsp: delete place of the reference insertion\n");
            q->dead = true;
        }
    });
}

void tree_fix_split(int32_t old_block, int cut, int last, int32_t new_block, int base, int removed, int end_at,
                    int new_end, const QUEUE* keep) {
    auto move = [&](int32_t* blk, int32_t* off) {
        if (*blk != old_block) return;
        if (*off >= cut && *off <= last) {
            *blk = new_block;
            *off = *off - cut + base;
        } else if (end_at >= 0 && *off == end_at) {
            *blk = new_block;
            *off = new_end;
        } else if (*off > last) {
            *off -= removed;
        }
    };
    for_each_node([&](STACK* s) {
        if (s->kind != NK_DN_ROOT_LINK) move(&s->block, &s->offset);
    });
    for_each_queued([&](QUEUE* q) {
        if (q != keep) move(&q->block, &q->offset);
    });
}

int tree_fix_moved(int32_t new_block, int32_t ref_block, int ref_offset) {
    int rc = 0;
    for_each_chain([&](STACK** top) {
        STACK* last_in = nullptr;
        STACK* n = *top;
        while (n != nullptr && n->block != new_block) n = n->next;
        while (n != nullptr && n->block == new_block) {
            last_in = n;
            n = n->next;
        }
        if (last_in == nullptr) return;
        STACK* below = last_in->next;
        if (below != nullptr && below->kind == NK_HOP && below->block == ref_block) {
            below->offset = ref_offset;
            return;
        }
        STACK* hop = node_alloc();
        if (hop == nullptr) {
            rc = TE_NO_MEMORY;
            return;
        }
        hop->kind = NK_HOP;
        hop->state = 0;
        hop->block = ref_block;
        hop->offset = ref_offset;
        hop->next = below;
        last_in->next = hop;
    });
    return rc;
}

void tree_fix_freed(int32_t block) {
    for_each_node([&](STACK* s) {
        if (s->block == block && s->kind != NK_DN_ROOT_LINK) s->state = CURSOR_G_S;
    });
}

}  // namespace zepa
