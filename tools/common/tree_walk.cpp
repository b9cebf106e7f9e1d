/*
 * Visits a block's vertices depth first. walk_block() starts at depth 0, and level() decodes one
 * vertex at a time, hands it to the visitor and calls itself for a subtree before going on behind
 * it. Damage goes to the visitor's on_error(), which decides whether the walk continues. A false
 * answer from either callback sets stopped_, which ends the open levels one after another and
 * makes walk_block() return false.
 */
#include "common/tree_walk.h"

namespace zepa::tools {

namespace {

// A subtree length of 0 or less stands for the largest block.
constexpr size_t kSubtreeLengthMax = 8192;

class LevelWalk {
public:
    LevelWalk(const uint8_t* block, size_t block_size, BlockVisitor& visitor)
        : buf_(block), size_(block_size), visitor_(visitor) {}

    bool stopped() const { return stopped_; }

    // The level [start, end) with its end marker at `end`.
    void level(size_t start, size_t end, int depth) {
        size_t pos = start;
        bool first = true;
        // Not -1, because key_class() gives that for a key without a class, and such a key must
        // not fix the level's class.
        int level_class = -2;  // not fixed yet
        while (pos < end && !stopped_) {
            Vertex v;
            // The limit is the level's end, not the block's, so no vertex can take in the marker
            // that closes its own level.
            const DecodeStatus st = decode_vertex(buf_, end, pos, v);
            if (st == DecodeStatus::Truncated) {
                error(WalkError::SkippedEnd, v, depth);
                return;
            }
            if (st == DecodeStatus::BadData) {
                // The visitor sees the bad vertex before the error. Its length is unknown, so
                // nothing behind it can be decoded.
                if (!visitor_.on_vertex(v, depth, first, end)) stopped_ = true;
                if (!stopped_) error(WalkError::BadDataType, v, depth);
                return;
            }
            if (v.kind == VertexKind::End) {
                error(WalkError::UnexpectedEnd, v, depth);
                return;
            }
            if (!visitor_.on_vertex(v, depth, first, end)) {
                stopped_ = true;
                return;
            }
            first = false;
            const int cls = key_class(v.key_type);
            if (cls >= 0) {
                if (level_class == -2) {
                    level_class = cls;
                } else if (cls != level_class) {
                    error(WalkError::BadKeyType, v, depth);
                    if (stopped_) return;
                }
            }
            if (v.kind != VertexKind::Subtree) {
                pos = v.next;
                continue;
            }
            const size_t len = v.sub_len > 0 ? static_cast<size_t>(v.sub_len) : kSubtreeLengthMax;
            // END_G sits at sub_pos + len and must lie before `end`, hence >=. With sub_pos 40 and
            // end 50, a length of 9 puts it at 49 and passes, while 10 is cut.
            if (v.sub_pos > end || len >= end - v.sub_pos) {
                // The subtree's END_G would lie at or past the level's own
                // end: cut it at the level's end, which also ends the level.
                error(WalkError::BadSubtreeLength, v, depth);
                if (stopped_) return;
                // The nested level checks the marker at `end`, so this one returns without
                // reporting the same byte twice. Each nesting uses up at least three bytes, which
                // bounds the recursion.
                if (v.sub_pos <= end) level(v.sub_pos, end, depth + 1);
                return;
            }
            level(v.sub_pos, v.sub_pos + len, depth + 1);
            pos = v.sub_pos + len + 1;
        }
        if (stopped_ || pos != end) return;
        Vertex marker;
        marker.pos = end;
        // The marker lies at the level's limit, so it is decoded against the block size instead.
        if (end >= size_ || decode_vertex(buf_, size_, end, marker) != DecodeStatus::Ok ||
            marker.kind != VertexKind::End) {
            marker.pos = end;
            error(WalkError::SkippedEnd, marker, depth);
        }
    }

private:
    void error(WalkError e, const Vertex& v, int depth) {
        if (!visitor_.on_error(e, v, depth)) stopped_ = true;
    }

    const uint8_t* buf_;
    size_t size_;
    BlockVisitor& visitor_;
    bool stopped_ = false;
};

}  // namespace

size_t clamp_used(size_t used, size_t block_size) {
    if (block_size < TREE_VERTEX_AREA + 1) return 0;
    // One byte stays free for the closing marker: a block of 2048 allows 2048 - 26 - 1 = 2021.
    const size_t max = block_size - TREE_VERTEX_AREA - 1;
    return used > max ? max : used;
}

bool walk_block(const uint8_t* block, size_t block_size, size_t used, BlockVisitor& visitor) {
    if (block_size <= TREE_VERTEX_AREA) return true;
    used = clamp_used(used, block_size);
    LevelWalk walk(block, block_size, visitor);
    walk.level(TREE_VERTEX_AREA, TREE_VERTEX_AREA + used, 0);
    return !walk.stopped();
}

}  // namespace zepa::tools
