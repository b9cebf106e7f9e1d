// Structural check of a whole Tree file, for tests: reads the file's bytes
// (never through the engine) and walks every level of the tree through every
// reference, with the shared vertex decoder of the tools.
//
// It checks what the stored format (storage/tree_format.h) promises:
// - every tree block: used below U, the zero bytes, its own address, one run
//   of vertices ending in one end marker exactly at `used`;
// - every vertex decodes inside its run; a subtree's children end in END_G
//   exactly at its length; a STRUCT has at least one vertex;
// - the keys of a level share one key class and rise strictly across all the
//   blocks that hold the level; a reference's key lies above the keys before
//   it and at or below the first key of its run; MinKEY only opens a run;
// - a run ends in END_G exactly when nothing of its level follows it;
// - long data: the length vertex, full chunks and one last chunk, totals;
// - integers in their smallest width outside long data;
// - every block 1..notused-1 is either reached once from the root or on the
//   free chain (flagged free, no cycle), never both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zepa::testing {

struct TreeCheck {
    std::vector<std::string> faults;   // the first faults found, with their place
    int block_size = 0;
    int32_t notused = 0;
    int32_t tree_blocks = 0;           // blocks reached from the root
    int32_t free_blocks = 0;           // blocks on the free chain
    int64_t vertices = 0;              // user vertices (long-data chunks not counted)

    bool ok() const { return faults.empty(); }
    // The faults, one a line (for a test's failure message).
    std::string text() const;
};

// Checks the Tree file image `bytes`.
TreeCheck tree_check_image(const std::vector<uint8_t>& bytes);
// Reads the file at `path` and checks it; a file that cannot be read is a fault.
TreeCheck tree_check_file(const std::string& path);

}  // namespace zepa::testing
