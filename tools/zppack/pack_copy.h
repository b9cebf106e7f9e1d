// The copy of one tree into an empty one: every vertex of the source, level
// by level in key order, is written into the target through the Tree
// functions, with the target's block split in append mode so that its
// blocks are filled as far as they go. References are never copied: the
// target makes its own as its blocks split. MinKEY placeholders are not
// seen by the walk and so not copied.
#pragma once

#include <cstdint>
#include <functional>

#include "q7zepa32.h"

namespace zepa::pack {

// Called as the walk enters source blocks: (blocks entered, source blocks).
// false stops the copy (the user pressed Esc).
using PackProgress = std::function<bool(int64_t done, int64_t total)>;

constexpr int PACK_USER_BREAK = -200;

// Copies the tree of `source` into `target` (a new, empty tree). 0, or the
// failed request's code minus 100, or PACK_USER_BREAK.
int pack_copy_tree(TREECB* source, TREECB* target, const PackProgress& progress);

// Carries the source header's fields into the target's header in memory, so
// that the target's closing commit writes them: the commit counter, the
// field at offset 36, the version text, the code page of the texts, the
// reserve byte and the system-journal name; of the flags only NOSJ.
void pack_put_blk0(TREECB* source, TREECB* target);

}  // namespace zepa::pack
