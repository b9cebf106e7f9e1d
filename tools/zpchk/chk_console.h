// zpChk on the console: the progress percentage on the bottom row and the
// keyboard poll of the tree walk (Esc ends the program). Both act only on a
// terminal in window output; plain and file output poll no keys.
#pragma once

#include <cstdint>

namespace zepa::chk {

// Switched on by main for window output on a terminal (with -% for the
// progress).
void chk_console_setup(bool interactive, bool progress);
// Shows the percentage of count out of total when it has grown.
void chk_progress(int64_t count, int64_t total);
// Reads a waiting key: Esc prints "User break!" and throws ChkStop (3).
void chk_poll_keys();
}  // namespace zepa::chk
