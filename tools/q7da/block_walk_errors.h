// The block-walk errors of the commands that follow references (Pack, and
// Fix on "ARK" files): each level error of the shared walker has its text,
// all with exit code 19.
#pragma once

#include "common/tree_walk.h"

namespace zepa::q7da {

const char* walk_error_text(tools::WalkError e);

}  // namespace zepa::q7da
