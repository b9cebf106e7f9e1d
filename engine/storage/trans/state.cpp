// The process-wide transaction state, the hooks the DA layer and the tree
// engine call, and the steps that begin, end and break share.
#include <cstdio>
#include <cstring>

#include "attach.h"
#include "engine_params.h"
#include "export.h"
#include "trace_sink.h"
#include "transaction.h"
#include "tree_engine.h"

namespace zepa {

// While this is null, the begin and end of a transaction with a server and the tree hooks for
// remote trees answer -124.
const TransRemoteOps* trans_rmt_ops = nullptr;

namespace {

// The one instance that trs() hands out by reference, so begin, end and the hooks all change the
// same state.
TransState g_state;

// A ring is circular; a damaged one is never walked for ever.
constexpr int RING_GUARD = 100000;

// Looks at the first `count` entries only; trans_begin leaves the rest of its array uninitialised.
bool listed(TREECB* const* list, int count, const TREECB* t) {
    for (int i = 0; i < count; ++i) {
        if (list[i] == t) return true;
    }
    return false;
}

// The index alone proves nothing: it goes back to 0 when a transaction ends, and 0 is also the
// place of the first listed file. Only the pointer comparison tells the two apart.
bool file_listed(const DAFILE* f) {
    const TransState& s = g_state;
    return f != nullptr && f->trans_index >= 0 && f->trans_index < s.nfiles && s.files[f->trans_index] == f;
}

// ---- the DA layer's hooks ------------------------------------------------------
bool hook_active() { return g_state.state != 0; }

// Ends the whole transaction, whichever file is passed.
int hook_end_for_close(DAFILE*) { return trans_end_for_close(); }

// The flag decides which files the end commits; for a file outside the transaction the call does
// nothing.
void hook_mark_changed(DAFILE* f) {
    if (file_listed(f)) g_state.changed[f->trans_index] = true;
}

// ---- the tree engine's hooks -----------------------------------------------------
int hook_begin(TREECB* h, int mode, int wait) {
    // The null ends the list for trans_begin, which adds the other trees of the ring itself. With
    // null modes they all get the main mode.
    void* list[2] = {h, nullptr};
    return trans_begin(mode, wait, nullptr, list);
}

int hook_end(TREECB* h) { return trans_end(h); }

int hook_tree_end_for_close(TREECB*) { return trans_end_for_close(); }

void hook_unlink(TREECB* h) {
    TransState& s = g_state;
    // The walk holds the address of the link, not the tree, so taking out the first tree updates
    // s.first without a special case.
    for (TREECB** p = &s.first; *p != nullptr; p = &(*p)->next_trans) {
        if (*p == h) {
            *p = h->next_trans;
            break;
        }
    }
    // The entry is blanked, not removed, so nsaved and the other entries stay as they are;
    // trans_restore_trees then finds no match for it.
    for (int i = 0; i < s.nsaved; ++i) {
        if (s.saved[i].tree == h) s.saved[i].tree = nullptr;
    }
    h->next_trans = nullptr;
    h->trans_mode = 0;
}

bool remote_tree(const TREECB* t) { return t != nullptr && dio_is_remote(tree_file(t)); }

}  // namespace

TransState& trs() { return g_state; }

void trans_install_hooks() {
    dio_trans_hooks.active = hook_active;
    dio_trans_hooks.end_for_close = hook_end_for_close;
    dio_trans_hooks.mark_changed = hook_mark_changed;
    tree_trans_ops.begin = hook_begin;
    tree_trans_ops.end = hook_end;
    tree_trans_ops.end_for_close = hook_tree_end_for_close;
    tree_trans_ops.cursor = trans_hook_cursor;
    tree_trans_ops.release = trans_hook_release;
    tree_trans_ops.unlink = hook_unlink;
    tree_trans_ops.batch = trans_hook_batch;
}

namespace {
// The hooks are in place before any transaction can begin: tree_open begins
// one through them for a new file on a server.
const bool g_hooks_installed = (trans_install_hooks(), true);
}  // namespace

// ---- tree hooks for trees on server files ----------------------------------------
int trans_hook_batch(int kind, TREECB* tree, void* data) {
    // A local tree is answered with 0 before the remote layer is looked at, so local work does not
    // depend on that layer being present.
    if (!remote_tree(tree)) return 0;
    if (trans_rmt_ops == nullptr || trans_rmt_ops->batch == nullptr) return -124;
    return trans_rmt_ops->batch(kind, tree, data);
}

int trans_hook_cursor(TREECB* tree, TREECB* source, int flag) {
    if (!remote_tree(tree)) return 0;
    if (trans_rmt_ops == nullptr || trans_rmt_ops->cursor == nullptr) return -124;
    return trans_rmt_ops->cursor(tree, source, flag);
}

int trans_hook_release(TREECB* tree) {
    if (!remote_tree(tree)) return 0;
    if (trans_rmt_ops == nullptr || trans_rmt_ops->release == nullptr) return -124;
    return trans_rmt_ops->release(tree);
}

// ---- shared steps ---------------------------------------------------------------------
int trans_snapshot_nodes(const STACK* top, STACK** out) {
    // `tail` is the address of the link to fill next, which keeps the copy in the order of the
    // original, top first. The loop never sets the last node's `next`, so node_alloc must deliver
    // it as null.
    STACK* head = nullptr;
    STACK** tail = &head;
    for (const STACK* n = top; n != nullptr; n = n->next) {
        STACK* c = node_alloc();
        if (c == nullptr) {
            // A half-copied stack is never handed out: the caller gets null and -123.
            node_free_chain(head);
            *out = nullptr;
            return -123;
        }
        c->saved_level = n->saved_level;
        c->kind = n->kind;
        c->state = n->state;
        c->block = n->block;
        c->offset = n->offset;
        *tail = c;
        tail = &c->next;
    }
    *out = head;
    return 0;
}

void trans_free_nodes(STACK** top) {
    node_free_chain(*top);
    *top = nullptr;
}

// A tree already listed keeps its first mode. If A and B share a ring and come with 'r' and 'w',
// the walk from A lists both as 'r' and the one from B adds nothing. On -140 the entries added so
// far stay in the list, and trans_begin gives up before linking any.
int trans_add_ring(TREECB* tree, char mode, TREECB** list, char* modes, int* count) {
    TREECB* t = tree;
    for (int guard = 0; t != nullptr && guard < RING_GUARD; ++guard) {
        if (!listed(list, *count, t)) {
            if (*count >= TRANS_MAX_TREES) return -140;
            list[*count] = t;
            modes[*count] = mode;
            ++*count;
        }
        t = t->ring;
        if (t == tree) break;
    }
    return 0;
}

bool trans_is_handle(const void* p) {
    static const char* const kMagics[] = {"TRE", "TRe", "DDT", "ACS"};
    if (p == nullptr) return false;
    // Four bytes are compared, so the closing NUL counts and "TREx" does not match. `p` must point
    // to at least four readable bytes.
    for (const char* m : kMagics) {
        if (std::memcmp(p, m, 4) == 0) return true;
    }
    return false;
}

TransHandleTrees trans_handle_trees = nullptr;

// A null result becomes -140 in check_handle.
TREECB* trans_resolve_handle(void* handle) {
    if (handle == nullptr) return nullptr;
    auto* t = static_cast<TREECB*>(handle);
    if (tree_magic_ok(t)) return t;
    // Description and Acs handles lead to their first tree. Any handle (a
    // released duplicate too) is never taken for a pointer: only what
    // carries no magic is read as one, one level deep.
    if (trans_is_handle(handle)) {
        TREECB* trees[4] = {};
        char modes[4] = {};
        if (trans_handle_trees != nullptr && trans_handle_trees(handle, trees, modes) > 0) return trees[0];
        return nullptr;
    }
    // This lets the end or break take the array that was given to the begin: its first element is
    // the tree.
    auto* inner = *static_cast<TREECB**>(handle);
    if (inner != nullptr && tree_magic_ok(inner)) return inner;
    return nullptr;
}

// Stops at the first failure and leaves in `committed` how far it got. With files 0, 1 and 2
// changed and 1 failing, only entry 0 is true, and the rollback replays that file from its undo
// journal.
int trans_commit_files(int counter, bool* committed) {
    TransState& s = g_state;
    for (int i = 0; i < s.nfiles; ++i) {
        DAFILE* f = s.files[i];
        if (!s.changed[i] || dio_is_remote(f) || committed[i]) continue;
        // dio_commit takes the counter by address, so each file gets its own copy and nothing
        // written there reaches the next file.
        int c = counter;
        const int rc = dio_commit(nullptr, f, &c);
        if (rc < 0) return rc;
        committed[i] = true;
    }
    return 0;
}

// Compares files, not trees, so a current tree outside the chain is released too when its file
// takes part.
void trans_release_current() {
    const TREECB* cur = tst().cur;
    if (cur == nullptr) return;
    const auto* f = static_cast<const DAFILE*>(cur->file);
    for (int i = 0; i < g_state.nfiles; ++i) {
        if (g_state.files[i] == f) {
            tree_release_current();
            return;
        }
    }
}

void trans_restore_trees() {
    TransState& s = g_state;
    for (TREECB* t = s.first; t != nullptr; t = t->next_trans) {
        // The current tree is released before its node chain is replaced below.
        if (tst().cur == t) tree_release_current();
        for (int i = 0; i < s.nsaved; ++i) {
            if (s.saved[i].tree != t) continue;
            t->local_level = s.saved[i].local_level;
            t->global_level = s.saved[i].global_level;
        }
        // The snapshot's nodes now belong to the tree. Clearing the pointer keeps
        // trans_release_trees from freeing a chain that is in use.
        if (!remote_tree(t) && t->snapshot != nullptr) {
            node_free_chain(t->top);
            t->top = t->snapshot;
            t->snapshot = nullptr;
        }
    }
}

// Must come after trans_set_file_states, which still needs the file list and s.first. It leaves
// s.state to the caller.
void trans_release_trees() {
    TransState& s = g_state;
    TREECB* t = s.first;
    s.first = nullptr;
    while (t != nullptr) {
        TREECB* next = t->next_trans;
        // Duplicates made inside the transaction end with it; they keep
        // their memory so that their slots can be made again.
        for (TREECB* d = t->ring; d != nullptr && d != t;) {
            // The successor is read first, because `d` may be released in the next step.
            TREECB* after = d->ring;
            if (tree_magic_ok(d) && d->dup_kind == 3 && d->file == t->file) tree_release_dup_keep(d);
            d = after;
        }
        trans_free_nodes(&t->snapshot);
        t->trans_mode = 0;
        t->next_trans = nullptr;
        t = next;
    }
    for (int i = 0; i < s.nfiles; ++i) {
        s.files[i] = nullptr;
        s.changed[i] = false;
    }
    s.nfiles = 0;
    s.nsaved = 0;
    // An empty server name means no server to the end and the break; a name left here would send
    // the next local transaction's end to it.
    s.server[0] = '\0';
    s.connection = -1;
}

void trans_set_file_states(char state, int event, int result) {
    TransState& s = g_state;
    for (int i = 0; i < s.nfiles; ++i) {
        DAFILE* f = s.files[i];
        // A file of a failed transaction may have been closed meanwhile.
        if (!dio_file_valid(f)) continue;
        f->trans_state = state;
        f->trans_access = state;
        // In state 'Z' the index stays, since the file remains listed until the next end.
        if (state == 0) f->trans_index = 0;
        if (!dio_is_remote(f)) {
            dio_track_event(f, event, result, f->hdr.fcounter, reinterpret_cast<intptr_t>(s.first));
        }
    }
}

// Either bit is enough: 0x01 and 0x10 trace, 0x02 alone does not.
bool trans_traced(const TREECB* tree) { return tree != nullptr && (tree->trace & 0x11) != 0; }

void trans_trace_word(const TREECB* tree, const char* word) {
    if (!trans_traced(tree)) return;
    // The trace name is the application's: never read past its field.
    char name[sizeof tree->trace_name + 1] = {};
    std::memcpy(name, tree->trace_name, sizeof tree->trace_name);
    trc_print("TRACE", "TREE: %-8.8s    %s\n", name, word);
}

}  // namespace zepa

// ---- the export of the list -----------------------------------------------------------
ZEPA_EXPORT int q7TransList(char* modes, TREECB** handles) {
    zepa::ApiLock lock;
    return zepa::guard_export(
        [&]() -> int {
            const zepa::TransState& s = zepa::trs();
            // Without a transaction the arrays are left untouched, not even terminated.
            if (s.state == 0) return 0;
            int n = 0;
            for (TREECB* t = s.first; t != nullptr; t = t->next_trans) {
                if (t->dup_kind != 0) continue;
                if (n >= zepa::TRANS_MAX_TREES) return zepa::dio_error(-141);
                if (handles != nullptr) handles[n] = t;
                // This is the access of the file, not the mode of the tree: a tree begun with 'r'
                // shows 'w' when another tree of the same file writes, and 'Z' after a failed end.
                if (modes != nullptr) modes[n] = static_cast<zepa::DAFILE*>(t->file)->trans_access;
                ++n;
            }
            // The terminator comes on top of the count, so the arrays need room for
            // TRANS_MAX_TREES + 1 entries. Either pointer may be null.
            if (handles != nullptr) handles[n] = nullptr;
            if (modes != nullptr) modes[n] = '\0';
            return n;
        },
        -199);
}
