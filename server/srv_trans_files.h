// The transaction service's view of the server's DA table and processes:
// header copies, write-back, roll-back and the processes' stacks.
#pragma once

#include "srv_trans.h"

namespace zepa::srv {

// The table the server installs with srv_trans_set_files at start-up.
SrvTransFiles& srv_trans_da_files();

}  // namespace zepa::srv
