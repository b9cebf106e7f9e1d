// Saved cursors: Sav_Prc opens a new frame holding a copy of the current
// frame's path, so that moves and Dn_Root frames on top of it can be undone
// at once by Rst_Prc.
//
// Frame layout (top down): the frame's nodes, its frame base (kind 3), the
// link below the base (kind 0 for Dn_Root, kind 1 for Sav_Prc; it keeps the
// local level of the frame below), then the frame below.
#include "tree_edit.h"

namespace zepa {
namespace {

constexpr int kMaxFrameNodes = 4096;  // deeper frames give -17

}  // namespace

int act_save() {
    TreeState& s = tst();
    TREECB* h = s.cur;
    // The nodes of the current frame above its base, top first.
    static STACK* frame[kMaxFrameNodes];
    int count = 0;
    for (STACK* n = h->top; n != nullptr && n->kind != NK_BASE; n = n->next) {
        if (count >= kMaxFrameNodes) return TE_NO_MEMORY;
        frame[count++] = n;
    }
    STACK* old_top = h->top;
    const int16_t local = h->local_level, global = h->global_level;
    int rc = node_push(&h->top, NK_LEVEL, 0, 0, 0);  // the Sav_Prc link
    if (rc < 0) return rc;
    h->top->saved_level = static_cast<uint16_t>(h->local_level);
    h->local_level = 0;
    h->global_level = static_cast<int16_t>(h->global_level + 1);
    if ((rc = node_push(&h->top, NK_BASE, 0, 1, 0)) < 0) goto undo;
    for (int i = count - 1; i >= 0; --i) {
        const STACK* n = frame[i];
        if ((rc = node_push(&h->top, n->kind, n->state, n->block, n->offset)) < 0) goto undo;
        if (n->kind != NK_HOP) {
            h->local_level = static_cast<int16_t>(h->local_level + 1);
            h->global_level = static_cast<int16_t>(h->global_level + 1);
        }
    }
    rc = tree_load_top();
    return rc < 0 ? rc : s.result;
undo:
    while (h->top != old_top) {
        STACK* n = h->top;
        h->top = n->next;
        node_free(n);
    }
    h->local_level = local;
    h->global_level = global;
    return rc;
}

int act_restore() {
    TreeState& s = tst();
    TREECB* h = s.cur;
    // Only a cursor that holds a Sav_Prc frame can be restored; anything
    // else leaves the cursor as it is.
    bool saved = false;
    for (const STACK* n = h->top; n != nullptr; n = n->next) {
        if (n->kind == NK_BASE && n->next != nullptr && n->next->kind == NK_LEVEL) {
            saved = true;
            break;
        }
    }
    if (!saved) return TE_NOTHING_ABOVE;
    for (;;) {
        // Pop the frame with its base; then the link, restoring the level.
        while (h->top != nullptr && h->top->kind != NK_BASE) {
            STACK* n = h->top;
            h->top = n->next;
            if (n->kind != NK_HOP) h->global_level = static_cast<int16_t>(h->global_level - 1);
            node_free(n);
        }
        STACK* base = h->top;
        if (base == nullptr || base->next == nullptr) return TE_DAMAGED;
        STACK* link = base->next;
        h->top = link->next;
        const uint8_t kind = link->kind;
        h->local_level = static_cast<int16_t>(link->saved_level);
        h->global_level = static_cast<int16_t>(h->global_level - 1);
        node_free(base);
        node_free(link);
        if (kind != NK_DN_ROOT_LINK) break;
    }
    if (h->top->state != CURSOR_G_S) {
        const int rc = tree_goto(h->top->block, h->top->offset);
        if (rc < 0) return rc;
    }
    return s.result;
}

}  // namespace zepa
