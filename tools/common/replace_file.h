// Replacing a file without ever losing the only good copy: the new contents
// go to a fresh file in the destination's own directory (so the final
// rename never crosses a file system), created exclusively under a unique
// name with the destination's permission bits, flushed, and renamed over
// the destination in one step. Until commit() succeeds the destination is
// untouched; a temporary file that is not committed is deleted.
#pragma once

#include <sys/types.h>

#include <string>

namespace zepa::tools {

class ReplacementFile {
public:
    ReplacementFile() = default;
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the temporary file beside `dest` (a symbolic link is followed,
    // so its target is the file replaced) named `prefix` and six unique
    // characters; `mode` gives its permission bits. false on failure.
    bool create(const std::string& dest, const std::string& prefix, mode_t mode);
    int fd() const { return fd_; }
    const std::string& path() const { return temp_; }
    // Flushes and closes the file, renames it over the destination and
    // flushes the directory. false when any step fails (the temporary file
    // is then removed and the destination is as it was).
    bool commit();

private:
    void discard();
    std::string dest_;
    std::string temp_;
    int fd_ = -1;
};

// The directory part of a path ("." when it has none).
std::string directory_of(const std::string& path);

// True when both names lead to the same existing file (device and inode).
bool same_file(const std::string& a, const std::string& b);

}  // namespace zepa::tools
