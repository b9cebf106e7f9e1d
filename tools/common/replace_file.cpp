/*
 * Writes new contents to a temporary file and puts it in place with one rename. The caller runs
 * create(), writes through fd() and ends with commit(); giving up needs no call, since the
 * destructor deletes what is left. An fd_ of -1 and an empty temp_ mean that nothing is pending,
 * so discard() may run at any time, even twice.
 */
#include "common/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace zepa::tools {

namespace {

std::string resolve_link(const std::string& path) {
    char buf[PATH_MAX];
    struct stat st {};
    // A dangling link fails realpath() and is returned unresolved, so the later rename replaces
    // the link itself.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realpath(path.c_str(), buf) != nullptr) {
        return buf;
    }
    return path;
}

void flush_directory(const std::string& dir) {
    const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (d < 0) return;
    fsync(d);
    close(d);
}

}  // namespace

std::string directory_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

ReplacementFile::~ReplacementFile() { discard(); }

bool ReplacementFile::create(const std::string& dest, const std::string& prefix, mode_t mode) {
    discard();
    dest_ = resolve_link(dest);
    std::string tmpl = directory_of(dest_) + "/" + prefix + "XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ < 0) return false;
    temp_ = name.data();
    if (fchmod(fd_, mode & 07777) != 0) {
        discard();
        return false;
    }
    return true;
}

bool ReplacementFile::commit() {
    if (fd_ < 0) return false;
    // The data must reach the disk before the rename, or a crash could leave the destination's
    // name on an incomplete file.
    const bool flushed = fsync(fd_) == 0;
    const bool closed = close(fd_) == 0;
    // Reset before discard() can run, which would otherwise close the same number twice.
    fd_ = -1;
    if (!flushed || !closed || rename(temp_.c_str(), dest_.c_str()) != 0) {
        discard();
        return false;
    }
    temp_.clear();
    flush_directory(directory_of(dest_));
    return true;
}

void ReplacementFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

}  // namespace zepa::tools
