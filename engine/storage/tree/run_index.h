// A directory of the vertex offsets of one run of a cached block, so that a
// key search and a step back bisect a run instead of walking it. Built on
// first use, kept with the cache buffer, and dropped whenever the block's
// bytes may have changed by any path (run_index.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tree_format.h"

namespace zepa {

struct RunIndex {
    // Each vertex of the run in order, then the end marker that closes it.
    std::vector<uint16_t> offsets;
    // The position the last run_index_find gave: walks step next to it.
    mutable size_t last = 0;
};

// The directory of the run that starts at `start` of the block viewed by b,
// built when there is none and build_new is set. Null when b is no cache
// buffer (a block copy waiting for its split), while an op that changes
// blocks runs, or for a damaged run.
const RunIndex* run_index(const TreeBlock& b, int start, bool build_new);
// The position of the vertex at `off` in r, or -1 when no vertex starts there.
int run_index_find(const RunIndex& r, int off);
// Around every op that may change blocks (ops nest).
void run_index_changes_begin();
void run_index_changes_end();

}  // namespace zepa
