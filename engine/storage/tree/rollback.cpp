// The rollback of a failed op: an op that fails must leave the file as it
// was, yet a split may have written one half back, a queued REF may already
// sit in a parent block, or the byte-data writer may have stored chunks in
// blocks of their own before the failing step. While an op runs, the first
// change of each real block in it saves the block's tree bytes (header and
// vertex area) and every new block is listed; a failed op puts the saved
// bytes back and frees the new blocks in reverse order, which gives the
// free chain and the end of the file back as they were. Blocks that the op
// frees (a replaced or deleted subtree) are only listed: they go to the free
// chain when the outermost op has succeeded, so a failed op leaves the
// references to them valid and the free chain as it was.
//
// The cursors of every handle on the file are put back as they stood when
// the op began. Only corrections after a block change move the cursors of
// other handles, so their copy is taken at the op's first block change, and
// ops that change no block take none; the running handle's own cursor also
// moves by the op's navigation, so the part of it above its frame base (all
// an op can move) is copied when the op begins. Ops on two handles copy
// everything when they begin: their nested requests move the other handle
// before any block changes. Should rebuilding a cursor run out of node
// memory, the nodes on a restored or freed block are at least stale.
//
// A step of the undo that fails (a saved block that cannot be read back, a
// new block that cannot be freed) leaves the file half undone: it then
// refuses every further access and commit in this process, so that what
// reaches its next open is the last commit (rolled back by recovery when
// blocks of the period went to the disk).
//
// Ops nest (two-tree operations run ops on a second handle): each level
// rolls back only its own part.
#include <cstring>
#include <vector>

#include "block_cache.h"
#include "tree_edit.h"

namespace zepa {
namespace {

enum class EntryKind : uint8_t { Saved, New, NewFromChain, FreeLater };

struct Entry {
    DAFILE* file;
    int32_t block;
    EntryKind kind;
    size_t image;  // offset of the saved bytes in g_images (pre-images)
    size_t size;
};

// Kept between ops so that a steady workload allocates nothing here.
std::vector<Entry> g_entries;
std::vector<uint8_t> g_images;

struct Node {
    uint16_t saved_level;
    uint8_t kind, state;
    int32_t block, offset;
};

// One handle's copied cursor: nodes [from, to) of its mark, top first; for
// the running handle of a lazy mark (upper) the part below its frame base.
struct HandleCopy {
    TREECB* handle;
    int16_t local_level, global_level;
    size_t from, to;
    bool upper;  // the mark's top part goes above these nodes
};

struct Mark {
    size_t entries = 0;
    TREECB* handle = nullptr;
    bool copied = false;     // the copy of the ring's cursors is taken
    bool split_top = false;  // the running handle's copy is top + lower part
    // The running handle's nodes down to its frame base, taken at the
    // begin, and the base itself (the lower part starts below it).
    std::vector<Node> top;
    const STACK* base = nullptr;
    int16_t local_level = 0, global_level = 0;
    std::vector<Node> nodes;
    std::vector<HandleCopy> copies;
};

// Open marks, innermost last; slots are reused so that their vectors keep
// their memory.
std::vector<Mark> g_marks;
size_t g_depth = 0;

Node node_of(const STACK* n) { return Node{n->saved_level, n->kind, n->state, n->block, n->offset}; }

bool saved(const DAFILE* f, int32_t block, size_t from) {
    for (size_t i = from; i < g_entries.size(); ++i) {
        const Entry& e = g_entries[i];
        if (e.kind == EntryKind::Saved && e.file == f && e.block == block) return true;
    }
    return false;
}

// The cursors of every handle on the mark's file as they stand now; for
// the running handle of a lazy mark only the part below the frame base
// whose upper part was taken at the begin.
void take_copy(Mark& m) {
    m.copied = true;
    TREECB* first = m.handle;
    if (first == nullptr) return;
    TREECB* h = first;
    size_t guard = 0;
    do {
        HandleCopy c{h, h->local_level, h->global_level, m.nodes.size(), 0, false};
        const STACK* n = h->top;
        if (h == first && m.split_top) {
            // The nodes below the frame base; should the base be gone (no op
            // moves below it), the whole cursor as it stands.
            const STACK* below = m.base;
            const STACK* at = h->top;
            while (at != nullptr && at != below) at = at->next;
            if (m.base == nullptr || at != nullptr) {
                c.local_level = m.local_level;
                c.global_level = m.global_level;
                c.upper = true;
                n = at != nullptr ? at->next : nullptr;
            }
        }
        for (; n != nullptr; n = n->next) m.nodes.push_back(node_of(n));
        c.to = m.nodes.size();
        m.copies.push_back(c);
        h = h->ring;
    } while (h != nullptr && h != first && ++guard < (1u << 20));
}

// Before the first block change of any open op: the copies not taken yet.
void note_change() {
    for (size_t i = 0; i < g_depth; ++i) {
        if (!g_marks[i].copied) take_copy(g_marks[i]);
    }
}

// Rebuilds one handle's cursor from its nodes listed top first: the upper
// part, then the lower part.
void restore_cursor(TREECB* h, int16_t local_level, int16_t global_level, const Node* upper, size_t upper_n,
                    const Node* lower, size_t lower_n) {
    STACK* rebuilt = nullptr;
    for (size_t k = upper_n + lower_n; k-- > 0;) {
        const Node& c = k < upper_n ? upper[k] : lower[k - upper_n];
        if (node_push(&rebuilt, c.kind, c.state, c.block, c.offset) < 0) {
            node_free_chain(rebuilt);
            return;  // no memory: the corrected, partly stale cursor stays
        }
        rebuilt->saved_level = c.saved_level;
    }
    node_free_chain(h->top);
    h->top = rebuilt;
    h->local_level = local_level;
    h->global_level = global_level;
}

void restore_cursors(const Mark& m) {
    for (const HandleCopy& c : m.copies) {
        const Node* lower = m.nodes.data() + c.from;
        const size_t lower_n = c.to - c.from;
        if (c.upper) {
            restore_cursor(c.handle, c.local_level, c.global_level, m.top.data(), m.top.size(), lower, lower_n);
        } else {
            restore_cursor(c.handle, c.local_level, c.global_level, nullptr, 0, lower, lower_n);
        }
    }
}

// Frees a block that the cache may have evicted since the op touched it
// (a free takes the block from the cache).
int free_block(DAFILE* f, int32_t block, bool to_chain = false) {
    int rc = 0;
    if (dio_get_block(&rc, f, &block) == nullptr) return rc;
    return to_chain ? dio_return_to_chain(nullptr, f, &block) : dio_free_block(nullptr, f, &block);
}

// The blocks that the finished outermost op freed, in the order it freed
// them. A free that fails leaves its block unreferenced but allocated.
void free_listed_blocks() {
    for (const Entry& e : g_entries) {
        if (e.kind == EntryKind::FreeLater && dio_file_valid(e.file)) free_block(e.file, e.block);
    }
}

}  // namespace

size_t rollback_begin(RollbackCopy copy) {
    if (g_marks.size() <= g_depth) g_marks.emplace_back();
    Mark& m = g_marks[g_depth++];
    m.entries = g_entries.size();
    m.handle = tst().cur;
    m.copied = false;
    m.split_top = copy == RollbackCopy::AtFirstChange;
    m.top.clear();
    m.nodes.clear();
    m.copies.clear();
    m.base = nullptr;
    if (!m.split_top) {
        take_copy(m);
        return m.entries;
    }
    if (TREECB* h = m.handle; h != nullptr) {
        m.local_level = h->local_level;
        m.global_level = h->global_level;
        for (const STACK* n = h->top; n != nullptr; n = n->next) {
            m.top.push_back(node_of(n));
            if (n->kind == NK_BASE) {
                m.base = n;
                break;
            }
        }
    }
    return m.entries;
}

void rollback_end() {
    if (g_depth == 0) return;
    --g_depth;
    if (g_depth == 0) {
        // Whatever is still listed belongs to ops that succeeded.
        free_listed_blocks();
        g_entries.clear();
        g_images.clear();
    }
}

void rollback_save(DAFILE* f, int32_t block, const uint8_t* user, int size) {
    if (g_depth == 0 || user == nullptr || size <= 0 || saved(f, block, g_marks[g_depth - 1].entries)) return;
    note_change();
    const size_t at = g_images.size();
    g_images.insert(g_images.end(), user, user + size);
    g_entries.push_back(Entry{f, block, EntryKind::Saved, at, static_cast<size_t>(size)});
}

void rollback_new(DAFILE* f, int32_t block, bool from_chain) {
    if (g_depth == 0) return;
    note_change();
    g_entries.push_back(Entry{f, block, from_chain ? EntryKind::NewFromChain : EntryKind::New, 0, 0});
}

bool rollback_free_later(DAFILE* f, int32_t block) {
    if (g_depth == 0) return false;
    note_change();
    g_entries.push_back(Entry{f, block, EntryKind::FreeLater, 0, 0});
    return true;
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
    // Files whose undo failed at a step, with the first failure.
    struct Failed {
        DAFILE* file;
        int code;
    };
    std::vector<Failed> failed;
    const auto fail = [&failed](DAFILE* f, int rc) {
        for (const Failed& x : failed) {
            if (x.file == f) return;
        }
        failed.push_back(Failed{f, rc < 0 ? rc : TE_DAMAGED});
    };
    for (size_t i = g_entries.size(); i-- > mark;) {
        const Entry& e = g_entries[i];
        if (e.kind == EntryKind::FreeLater) continue;  // never freed: nothing to undo
        if (e.kind == EntryKind::New || e.kind == EntryKind::NewFromChain) {
            // In reverse order: appended blocks shorten the file again,
            // blocks from the chain go back onto its head.
            const int rc = free_block(e.file, e.block, e.kind == EntryKind::NewFromChain);
            if (rc < 0) fail(e.file, rc);
        } else {
            int rc = 0;
            uint8_t* user = dio_get_block(&rc, e.file, &e.block);
            if (user == nullptr) {
                fail(e.file, rc);
            } else {
                // Dirty again: the buffer may have been written and read
                // back since the op changed it.
                rc = dio_get_block_upd(nullptr, e.file, &e.block);
                if (rc == 0) {
                    std::memcpy(user, g_images.data() + e.image, e.size);
                } else {
                    fail(e.file, rc);
                }
                dio_unpin(nullptr, e.file, &e.block);
            }
        }
        if (cur != nullptr && tree_file(cur) == e.file) tree_fix_freed(e.block);
    }
    for (const Failed& x : failed) dio_refuse_half_undone(x.file, x.code);
    if (mark < g_entries.size()) {
        size_t keep = 0;
        for (size_t i = 0; i < mark; ++i) {
            if (g_entries[i].kind == EntryKind::Saved) keep = g_entries[i].image + g_entries[i].size;
        }
        g_images.resize(keep);
        g_entries.resize(mark);
    }
    // Every cursor on the file as it stood before the op.
    if (g_depth > 0) {
        const Mark& m = g_marks[g_depth - 1];
        if (m.handle == cur && m.copied) restore_cursors(m);
    }
    if (cur != nullptr && tree_load_top() < 0) tree_release_current();
}

}  // namespace zepa
