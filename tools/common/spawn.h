// Running a child program without a shell: an argument vector, found on
// PATH, waited for. A file name or a text from a file is never a command.
#pragma once

#include <string>
#include <vector>

namespace zepa::tools {

// Splits a command line into words: blanks separate, double quotes group
// (the quotes are dropped). No other character is special.
std::vector<std::string> split_command(const std::string& line);
// Runs argv[0] with argv (PATH lookup, no shell) and waits: its exit status,
// 128 + the signal that ended it, or -1 when it could not be started.
int spawn_wait(const std::vector<std::string>& argv);

}  // namespace zepa::tools
