// zpChk on the console: the progress percentage on the bottom row and the
// keyboard poll of the tree walk (Esc ends the program). Both act only on a
// terminal in window output; plain and file output poll no keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zepa::chk {

// Switched on by main for window output on a terminal (with -% for the
// progress).
void chk_console_setup(bool interactive, bool progress);
// Shows the percentage of count out of total when it has grown.
void chk_progress(int64_t count, int64_t total);
// Reads a waiting key: Esc prints "User break!" and throws ChkStop (3); any
// other key switches between the output window and the status display.
void chk_poll_keys();

// The status display: the file's name and the blocks of the current
// descent (block, offset of the vertex, used length of the block).
struct StatusEntry {
    long block;
    int offset;
    int used;
};
void chk_status_file(const std::string& name);
bool chk_status_shown();
void chk_status_update(const std::vector<StatusEntry>& descent);
// Before a report: the window comes back.
void chk_status_hide();
}  // namespace zepa::chk
