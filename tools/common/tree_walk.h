// Walks the vertices of one tree block level by level, with the checks that
// every tool applies to a level: the keys of one level share a key class,
// a level ends with exactly one end marker at its end, a subtree lies
// inside its level, and no vertex carries an invalid data code.
//
// A block's vertex area starts at offset 26 and holds `used` bytes of
// vertices followed by one end marker; a subtree's level is its L child
// bytes followed by its END_G. References are reported, never followed:
// following them is the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/vertex_decode.h"

namespace zepa::tools {

enum class WalkError {
    BadKeyType,        // a key class other than the level's first
    UnexpectedEnd,     // an end marker before the level's end
    SkippedEnd,        // no end marker where the level ends
    BadSubtreeLength,  // a subtree that reaches past its level (it is cut there)
    BadDataType,       // an invalid data code (the rest of the level is skipped)
};

class BlockVisitor {
public:
    virtual ~BlockVisitor() = default;
    // Every vertex but the end marker that closes a level; `first` for the
    // first vertex of its level, whose end marker lies at `level_end`.
    // false stops the walk.
    virtual bool on_vertex(const Vertex& v, int depth, bool first, size_t level_end) = 0;
    // A level error at vertex v (for SkippedEnd: the position where the
    // marker was expected is v.pos). true goes on, false stops the walk.
    virtual bool on_error(WalkError e, const Vertex& v, int depth) = 0;
};

// The used count that may be trusted: at most block size - 27, so that the
// closing marker lies inside the block.
size_t clamp_used(size_t used, size_t block_size);

// Walks the vertex area of `block` (block_size bytes) over `used` bytes
// (already clamped by the caller). Returns false when the visitor stopped.
bool walk_block(const uint8_t* block, size_t block_size, size_t used, BlockVisitor& visitor);

}  // namespace zepa::tools
