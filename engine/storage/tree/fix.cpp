// Cursor corrections after byte moves: every node of every handle on the
// file (the ring of the current handle), the queued reference positions and
// the scratch cursor of the running op. Each correction keeps a node on the
// same vertex (or end marker) it stood on; a node whose position was removed
// goes stale (state 6) and is repaired by the next request on its handle.
#include <initializer_list>

#include "byte_io.h"
#include "trace_sink.h"
#include "tree_edit.h"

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

// The correction records that a tree on a server file sends on, so that
// the server corrects the cursors of the other clients' processes too. Each
// payload is little-endian: an i32 block, then i32 and i16 fields by kind:
//   1 split      i32 new block, i16 first and last moved offset, i16 first
//                and last offset that stays, i16 shift of the moved offsets,
//                i16 shift taken from the offsets that stay (20 bytes)
//   2 hop        i32 referenced block, i16 referenced offset (10 bytes)
//   3 insertion  i16 first and last offset, i16 flag (a level position at
//                the point goes to the new subtree's end), i16 shift (12)
//   4 deletion   seven i16: first offset, last deleted offset, 0, last
//                offset, shift of a cursor on the deleted vertex, shift of
//                the offsets behind, the deleted vertex (18 bytes)
//   5 freed      nothing more (4 bytes)
void send_fix(int kind, int32_t block, std::initializer_list<int32_t> fields) {
    TREECB* h = tst().cur;
    if (h == nullptr || !dio_is_remote(tree_file(h))) return;
    uint8_t payload[32] = {};
    ByteWriter w(payload, sizeof payload);
    w.i32(0, block);
    size_t at = 4;
    bool wide = kind == 1 || kind == 2;  // their second field is a block
    for (int32_t v : fields) {
        if (wide) {
            w.i32(at, v);
            at += 4;
            wide = false;
        } else {
            w.i16(at, static_cast<int16_t>(v));
            at += 2;
        }
    }
    const int rc = tree_trans_ops.batch == nullptr ? -124 : tree_trans_ops.batch(kind, h, payload);
    if (rc < 0) dio_report(tree_file(h), rc);
}

int end_of(int32_t block) {
    const TreeState& s = tst();
    if (s.blkno != block || s.blk == nullptr) return 0x7FFF;
    return s.blk[0] | (s.blk[1] << 8);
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
    send_fix(3, block, {at, end_of(block), lvl_rule == LVL_TO_END ? 1 : 0, n});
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
    send_fix(4, block, {start, end - 1, 0, end_of(block), shift2 ? 2 : 0, n, vertex});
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
    send_fix(1, old_block, {new_block, cut, last, last + 1, end_of(old_block), base - cut, removed});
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
    send_fix(2, new_block, {ref_block, ref_offset});
    return rc;
}

void tree_note_path(TreePathNote& note) {
    note.count = 0;
    const TREECB* h = tst().cur;
    const STACK* n = h == nullptr ? nullptr : h->top;
    if (n == nullptr) return;
    // The level node, its hops and the node below them.
    bool below = false;
    while (n != nullptr && note.count < TREE_PATH_NOTE_MAX) {
        note.nodes[note.count] = *n;
        note.nodes[note.count++].next = nullptr;
        if (below) break;
        n = n->next;
        below = n == nullptr || n->kind != NK_HOP;
    }
}

void tree_fix_path_replaced(TreePathNote& note) {
    TREECB* h = tst().cur;
    if (h == nullptr || note.count == 0 || !dio_is_remote(tree_file(h))) return;
    const int rc = tree_trans_ops.batch == nullptr ? -124 : tree_trans_ops.batch(6, h, &note);
    if (rc < 0) dio_report(tree_file(h), rc);
}

void tree_fix_freed(int32_t block) {
    for_each_node([&](STACK* s) {
        if (s->block == block && s->kind != NK_DN_ROOT_LINK) s->state = CURSOR_G_S;
    });
    send_fix(5, block, {});
}

}  // namespace zepa
