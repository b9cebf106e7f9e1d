// The check of a Dod file: the description records of its "DDT" sections,
// read through the tree engine, checked for types, flags, links and names.
#pragma once

#include "chk_options.h"
#include "chk_report.h"

namespace zepa::chk {

// Checks the Dod file of `job` (heading, walk, result line). Returns true
// when the check ended with the error mark.
bool chk_dod_file(const CHK_JOB& job, Reporter& reporter);

}  // namespace zepa::chk
