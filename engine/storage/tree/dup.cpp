// Duplicate handles: a second cursor on the same tree (Dup_Prc, TreeDUP) and
// its release (Rem_Cpy, TreeDLT).
#include <cstdio>
#include <cstring>

#include "os_layer.h"
#include "tree_engine.h"

namespace zepa {
namespace {

// Makes and frees duplicate handles that share their source's file and join its ring. actd_p fills
// the caller's slot with a new, released or still active duplicate, while actr_c frees one and
// nulls the slot. tree_release_dup_keep strips a duplicate but keeps its memory, off the ring yet
// still on the list of all handles, until one of the other two takes it up. The magic bytes decide
// which path a handle takes.
int g_dup_counter = 0;  // names C?py1, C?py2, ... modulo 10000

// What an active duplicate gives up before it is re-made or freed.
int strip_duplicate(TREECB* d) {
    tree_unlink_trans(d);
    node_free_chain(d->top);
    node_free_chain(d->snapshot);
    d->top = d->snapshot = nullptr;
    tree_ring_remove(d);
    if (dio_is_remote(tree_file(d)) && tree_trans_ops.release != nullptr) return tree_trans_ops.release(d);
    return 0;
}

}  // namespace

// Stores one less because actd_p steps before use: 10000 is kept as 9999, so the next name ends in
// 10000 and the one after in 1.
void tree_set_next_dup_number(int n) { g_dup_counter = n >= 1 && n <= 10000 ? n - 1 : 0; }

void tree_unlink_trans(TREECB* h) {
    if (tree_trans_ops.unlink != nullptr) tree_trans_ops.unlink(h);
    h->next_trans = nullptr;
}

int actd_p(TREECB* src, TREECB** slot) {
    if (slot == nullptr || *slot == src) return TE_SLOT;
    TREECB* d = *slot;
    bool listed = false;  // already on the list of all handles
    if (d == nullptr) {
        d = static_cast<TREECB*>(os_zalloc(sizeof(TREECB)));
        if (d == nullptr) return TE_NO_MEMORY;
    } else if (tree_released(d)) {
        listed = true;
    } else if (tree_magic_ok(d) && d->dup_kind != 0) {
        if (tst().cur == d) tree_release_current();
        const int rc = strip_duplicate(d);
        if (rc < 0) return rc;
        listed = true;
    } else {
        return TE_SLOT;
    }
    // The copy overwrites this link; losing it would detach the handles listed behind a re-made
    // duplicate.
    TREECB* const keep_next_all = d->next_all;
    // The source's magic comes along too, which makes a released handle valid again.
    std::memcpy(d, src, sizeof(TREECB));
    // Every link is the duplicate's own: the copy brought the source's.
    d->next_all = listed ? keep_next_all : nullptr;
    d->ring = nullptr;
    d->next_trans = nullptr;
    d->top = d->snapshot = nullptr;
    d->dup_kind = src->trans_mode != 0 ? 3 : 1;
    if (!listed) tree_push_all(d);
    tree_ring_insert_after(src, d);
    const bool remote_outside = dio_is_remote(tree_file(src)) && src->trans_mode == 0;
    d->server_cursor = 0;
    int rc = 0;
    if (!remote_outside) {
        rc = node_copy_to_base(src->top, &d->top);
    } else if (tree_trans_ops.cursor != nullptr) {
        rc = tree_trans_ops.cursor(d, src, 1);
    }
    g_dup_counter = g_dup_counter % 10000 + 1;
    std::snprintf(d->trace_name, sizeof d->trace_name, "C%cpy%d", src->trace_name[1], g_dup_counter);
    if ((src->trace & 1) != 0) tree_trace_pair(src, d, Dup_Prc);
    *slot = d;
    // Even on failure the slot holds a listed duplicate, which the caller still has to release or
    // reuse.
    return rc;
}

int actr_c(TREECB* releaser, TREECB** slot) {
    if (slot == nullptr || *slot == nullptr) return TE_SLOT;
    TREECB* d = *slot;
    // Chains and ring link are already gone, and the file may be closed, so it is not touched
    // here.
    if (tree_released(d)) {
        tree_remove_from_all(d);
        std::memset(d->magic, 0, 4);
        os_free(d);
        *slot = nullptr;
        return 0;
    }
    if (!tree_magic_ok(d) || d->dup_kind == 0 || tst().cur == d) return TE_SLOT;
    tree_unlink_trans(d);
    node_free_chain(d->top);
    node_free_chain(d->snapshot);
    d->top = d->snapshot = nullptr;
    if (releaser != nullptr && (releaser->trace & 1) != 0) tree_trace_pair(releaser, d, Rem_Cpy);
    tree_ring_remove(d);
    int rc = 0;
    if (dio_is_remote(tree_file(d)) && tree_trans_ops.release != nullptr) rc = tree_trans_ops.release(d);
    tree_remove_from_all(d);
    std::memset(d->magic, 0, 4);
    os_free(d);
    *slot = nullptr;
    // Node chunks may go only once no handle can still hold nodes.
    if (tree_all_handles() == nullptr) node_release_chunks();
    return rc;
}

// q7trcltr calls this before closing the file, which strip_duplicate still reads.
void tree_release_dup_keep(TREECB* d) {
    if (!tree_magic_ok(d) || d->dup_kind == 0) return;
    if (tst().cur == d) tree_release_current();
    strip_duplicate(d);
    std::memcpy(d->magic, TREECB_RELEASED, 4);
}

}  // namespace zepa
