// Names as the text utilities handle them: '\' and '/' both separate
// directories, a full path is absolute and lexically normal (the file need
// not exist), and two names are the same file when their full paths are
// equal or when both exist with one device and inode (a link, "./a" and
// "a", a hard link), since Linux has no share modes to stop a program from
// truncating the file it reads.
#pragma once

#include <optional>
#include <string>

namespace zepa::utils {

// The full path of `name` ('\' read as '/'); nothing for an empty name or
// when the current directory cannot be had.
std::optional<std::string> full_path(const std::string& name);

// True when `a` and `b` name one file.
bool same_file(const std::string& a, const std::string& b);

// True when the open descriptor `fd` and the name `path` are one file.
bool same_file(int fd, const std::string& path);

}  // namespace zepa::utils
