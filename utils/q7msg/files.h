// File access for q7msg: whole-file reads, reads at an offset, and outputs
// that replace their target atomically (a new file in the same directory,
// renamed over the old one), so a failed run never leaves a half file.
#pragma once

#include <string>
#include <vector>

#include "byte_io.h"

namespace q7msg {

// A path as given, with '\' read as a directory separator like '/'.
std::string fs_path(const std::string& name);
// The directory part of a name, up to and including its last '/' or '\'.
std::string dir_part(const std::string& name);
// The name after the last '/', '\' or ':'.
std::string base_part(const std::string& name);
std::string lower(std::string s);
std::string upper(std::string s);
// Opens a name as given or, when that is missing, its last component found
// in its directory without regard to case. Returns the path that exists, or
// the name itself (as a path) when neither exists.
std::string find_file_nocase(const std::string& name);
// Removes a file (name as given, '\' read as '/'); true when it is gone.
bool unlink_path(const std::string& name);

enum class ReadResult { Ok, CannotOpen, Missing, ReadError };
// Reads at most `limit` bytes from the start of the file.
ReadResult read_file(const std::string& path, size_t limit, Bytes& out);

// An open file read at offsets.
class InFile {
public:
    InFile() = default;
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;
    ~InFile();
    // false with errno set when it does not open.
    bool open(const std::string& path, bool for_writing);
    // Reads exactly n bytes at `offset`; false on a short read.
    bool read_at(unsigned long long offset, size_t n, Bytes& out) const;
    bool write_at(unsigned long long offset, const Bytes& data) const;
    unsigned long long size() const;
    void close();

private:
    int fd_ = -1;
};

// An output written to a temporary file beside its target and renamed over
// it by commit(); destroyed without commit, it removes the temporary file.
class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();
    // `temp` names the temporary file; empty: the target's name plus a
    // suffix of this process.
    bool create(const std::string& target, const std::string& temp = {});
    bool write(const Bytes& data);
    bool write(const std::string& data);
    // Flushes, closes and renames over the target.
    bool commit();
    const std::string& temp_path() const { return temp_; }

private:
    friend int commit_together(const std::vector<AtomicFile*>& files);
    // Flushes and closes the temporary file.
    bool finish();

    int fd_ = -1;
    std::string target_, temp_;
    bool committed_ = false;
};

// Puts several outputs in place together, or none of them: each existing
// target is first kept under a second name (a hard link), and when a rename
// fails, the targets already replaced get their old files back (a target
// that did not exist is removed again). -1 when all are in place, else the
// index of the file whose step failed.
int commit_together(const std::vector<AtomicFile*>& files);

}  // namespace q7msg
