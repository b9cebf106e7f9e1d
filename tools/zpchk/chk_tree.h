// The check of a Tree file: pass 1 walks every block that the tree reaches,
// vertex by vertex, through the shared bounds-checked decoder; pass 2 lists
// the blocks that hold data but that the walk did not reach.
#pragma once

#include <string>

#include "chk_options.h"
#include "chk_report.h"

namespace zepa::chk {

// Checks the Tree file of `job` (headings, both passes, result line); with
// the Dod file of -b every vertex is also compared with its description.
// Returns true when the check ended with the error mark.
bool chk_tree_file(const CHK_JOB& job, const CHK_OPTIONS& options, Reporter& reporter);

}  // namespace zepa::chk
