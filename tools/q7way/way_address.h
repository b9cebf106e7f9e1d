// Where a tree cursor stands: the chain of block numbers and byte offsets
// from the level's first block through each reference hop to the vertex,
// and the blocks of the whole path for a dump by the DA-file utility.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "q7zepa32.h"

namespace zepa::way {

constexpr size_t WAY_MAX_PAIRS = 20;
constexpr size_t WAY_MAX_DUMP_BLOCKS = 100;

// "#%ld-%04X   " pairs, the level's first block first; the offset is the
// byte position in the block (behind the 26 header bytes). A chain longer
// than 20 pairs shows the 20 nearest the vertex after "... ".
std::string way_address_text(const TREECB* h);

// The distinct blocks of the cursor's path, the root block first (at most
// 100, ending at block 1).
std::vector<int32_t> way_path_blocks(const TREECB* h);

// Runs the DA-file utility's dump of each block on `file`, without a shell.
// A name without an extension is skipped with a message: the utility would
// add ".tre" and dump another file than the one walked.
void way_dump_blocks(const std::vector<int32_t>& blocks, const std::string& file);

}  // namespace zepa::way
