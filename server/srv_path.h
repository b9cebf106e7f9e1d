// The data root: every path a client sends is confined to it.
//
// A client path has '\' turned into '/'. A leading drive "X:" names the root
// (the server's one drive C:), so "C:\a\b" is <root>/a/b. A path beginning
// with '/' must already lie under the root (the full names the server hands
// out are such paths). Any other path is taken against the current
// directory that cDir sets (the root at start). "." and ".." are collapsed
// lexically, and the real path of the longest part that exists must still
// lie under the root, so a symbolic link cannot lead out. A path that would
// leave the root is -116, the full-name error.
#pragma once

#include <string>

namespace zepa::srv {

// Sets the root (made absolute and real); false when it is no directory.
bool srv_root_set(const std::string& root);
const std::string& srv_root();
// The current directory, relative to the root ("" at the root).
const std::string& srv_cwd();
void srv_cwd_set(const std::string& relative);

// The absolute path under the root for a client path: 0 or -116.
int srv_path_resolve(const std::string& client, std::string* full);
// The part of an absolute path under the root below it ("" for the root).
std::string srv_path_relative(const std::string& full);

}  // namespace zepa::srv
