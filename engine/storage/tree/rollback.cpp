// The rollback of a failed op: an op that fails must leave the file as it
// was, yet a split may have written one half back, a queued REF may already
// sit in a parent block, or the byte-data writer may have stored chunks in
// blocks of their own before the failing step. While an op runs, the first
// change of each real block in it saves the block's tree bytes (header and
// vertex area) and every new block is listed; a failed op puts the saved
// bytes back and frees the new blocks in reverse order, which gives the
// free chain and the end of the file back as they were. The cursors of
// every handle on the file, copied when the op began, are put back as they
// stood (should that run out of node memory, the nodes on a restored or
// freed block are at least stale). Ops nest (two-tree operations run ops on
// a second handle): each level rolls back only its own part.
//
// Not covered: a block that the failed op freed (a replaced subtree) stays
// free.
#include <cstring>
#include <vector>

#include "block_cache.h"
#include "tree_edit.h"

namespace zepa {
namespace {

struct Entry {
    DAFILE* file;
    int32_t block;
    bool is_new;
    size_t image;  // offset of the saved bytes in g_images (pre-images)
    size_t size;
};

// Kept between ops so that a steady workload allocates nothing here.
std::vector<Entry> g_entries;
std::vector<uint8_t> g_images;
// The cursors of the handles on the op's file, each node in order from
// the top, and after them each handle's levels.
struct Node {
    TREECB* handle;  // set on the first node of a handle's copy
    uint16_t saved_level;
    uint8_t kind, state;
    int32_t block, offset;
    int16_t local_level, global_level;
};
std::vector<Node> g_nodes;

// Where each nested op's entries and cursor copies start.
struct Mark {
    size_t entries, nodes;
    TREECB* handle;
};
std::vector<Mark> g_marks;

bool saved(const DAFILE* f, int32_t block, size_t from) {
    for (size_t i = from; i < g_entries.size(); ++i) {
        if (g_entries[i].file == f && g_entries[i].block == block) return true;
    }
    return false;
}

// Rebuilds one handle's cursor from its copy [from, to).
void restore_cursor(size_t from, size_t to) {
    TREECB* h = g_nodes[from].handle;
    STACK* rebuilt = nullptr;
    for (size_t i = to; i-- > from + 1;) {
        const Node& c = g_nodes[i];
        if (node_push(&rebuilt, c.kind, c.state, c.block, c.offset) < 0) {
            node_free_chain(rebuilt);
            return;  // no memory: the corrected, partly stale cursor stays
        }
        rebuilt->saved_level = c.saved_level;
    }
    node_free_chain(h->top);
    h->top = rebuilt;
    h->local_level = g_nodes[from].local_level;
    h->global_level = g_nodes[from].global_level;
}

}  // namespace

size_t rollback_begin() {
    TREECB* first = tst().cur;
    g_marks.push_back(Mark{g_entries.size(), g_nodes.size(), first});
    TREECB* h = first;
    size_t guard = 0;
    while (h != nullptr) {
        g_nodes.push_back(Node{h, 0, 0, 0, 0, 0, h->local_level, h->global_level});
        for (const STACK* n = h->top; n != nullptr; n = n->next) {
            g_nodes.push_back(Node{nullptr, n->saved_level, n->kind, n->state, n->block, n->offset, 0, 0});
        }
        h = h->ring;
        if (h == first || ++guard >= (1u << 20)) break;
    }
    return g_marks.back().entries;
}

void rollback_end() {
    if (!g_marks.empty()) {
        g_nodes.resize(g_marks.back().nodes);
        g_marks.pop_back();
    }
    if (g_marks.empty()) {
        g_entries.clear();
        g_images.clear();
        g_nodes.clear();
    }
}

void rollback_save(DAFILE* f, int32_t block, const uint8_t* user, int size) {
    if (g_marks.empty() || user == nullptr || size <= 0 || saved(f, block, g_marks.back().entries)) return;
    const size_t at = g_images.size();
    g_images.insert(g_images.end(), user, user + size);
    g_entries.push_back(Entry{f, block, false, at, static_cast<size_t>(size)});
}

void rollback_new(DAFILE* f, int32_t block) {
    if (g_marks.empty()) return;
    g_entries.push_back(Entry{f, block, true, 0, 0});
}

bool rollback_any(size_t mark) { return g_entries.size() > mark; }

void rollback_undo(size_t mark) {
    TreeState& s = tst();
    // The current block may be one of the new blocks: unpin it first and
    // load the cursor's block again afterwards.
    TREECB* cur = s.cur;
    if (cur != nullptr && s.blk != nullptr && dio_file_valid(tree_file(cur))) {
        dio_unpin(nullptr, tree_file(cur), &s.blkno);
    }
    s.blk = nullptr;
    s.blkno = 0;
    for (size_t i = g_entries.size(); i-- > mark;) {
        const Entry& e = g_entries[i];
        if (e.is_new) {
            dio_free_block(nullptr, e.file, &e.block);
        } else {
            int rc = 0;
            uint8_t* user = dio_get_block(&rc, e.file, &e.block);
            if (user != nullptr) {
                std::memcpy(user, g_images.data() + e.image, e.size);
                dio_unpin(nullptr, e.file, &e.block);
            }
        }
        if (cur != nullptr && tree_file(cur) == e.file) tree_fix_freed(e.block);
    }
    if (mark < g_entries.size()) {
        size_t keep = 0;
        for (size_t i = 0; i < mark; ++i) {
            if (!g_entries[i].is_new) keep = g_entries[i].image + g_entries[i].size;
        }
        g_images.resize(keep);
        g_entries.resize(mark);
    }
    // Every cursor on the file as it stood before the op.
    if (!g_marks.empty() && g_marks.back().handle == cur) {
        const size_t end = g_nodes.size();
        for (size_t i = g_marks.back().nodes; i < end;) {
            size_t j = i + 1;
            while (j < end && g_nodes[j].handle == nullptr) ++j;
            restore_cursor(i, j);
            i = j;
        }
    }
    if (cur != nullptr && tree_load_top() < 0) tree_release_current();
}

}  // namespace zepa
