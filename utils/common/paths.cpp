/*
 * Turns names into normalised absolute paths and decides whether two names, or a descriptor and a
 * name, reach one file. Two names are compared as text first, so equal full paths match even when
 * nothing exists there. Otherwise stat, which follows symbolic links, must succeed on both sides
 * and give one device and inode.
 */
#include "paths.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "files.h"

namespace zepa::utils {

std::optional<std::string> full_path(const std::string& name) {
    if (name.empty()) return std::nullopt;
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(q7msg::fs_path(name), ec);
    if (ec) return std::nullopt;
    // Works on the text alone: "/a/link/../b" becomes "/a/b" even if link is a symbolic link
    // leading elsewhere.
    return p.lexically_normal().string();
}

namespace {

bool same_inode(const struct stat& x, const struct stat& y) { return x.st_dev == y.st_dev && x.st_ino == y.st_ino; }

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    const auto fa = full_path(a), fb = full_path(b);
    if (fa && fb && *fa == *fb) return true;
    struct stat sa {}, sb {};
    return stat(q7msg::fs_path(a).c_str(), &sa) == 0 && stat(q7msg::fs_path(b).c_str(), &sb) == 0 &&
           same_inode(sa, sb);
}

bool same_file(int fd, const std::string& path) {
    struct stat sa {}, sb {};
    return fstat(fd, &sa) == 0 && stat(q7msg::fs_path(path).c_str(), &sb) == 0 && same_inode(sa, sb);
}

}  // namespace zepa::utils
