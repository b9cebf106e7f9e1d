/*
 * Owns one file descriptor and moves whole runs of bytes at given offsets. The descriptor comes
 * from open(), which also locks the file, or from adopt(), and is closed by close(), by the
 * destructor or when another one replaces it; release() hands it out unclosed. An fd_ of -1 means
 * that no file is held. Reads and writes name their offset, so they do not depend on a shared file
 * position.
 */
#include "q7da/block_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zepa::q7da {

BlockFile::~BlockFile() { close(); }

bool BlockFile::open(const std::string& name, bool write) {
    close();
    const int fd = ::open(name.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Readers share the lock and a writer holds it alone. LOCK_NB makes a conflict fail at once
    // instead of waiting.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, (write ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    name_ = name;
    return true;
}

// Takes the descriptor as it is, adding no lock and no check that it is a regular file.
void BlockFile::adopt(int fd, const std::string& name) {
    close();
    fd_ = fd;
    name_ = name;
}

void BlockFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The caller must close the result; a lock taken by open() stays with it.
int BlockFile::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

int64_t BlockFile::size() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

mode_t BlockFile::mode() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return 0644;
    return st.st_mode & 07777;
}

// Repeats until n bytes are in, since pread() may deliver fewer. Reading 2048 bytes at 4096 from a
// file of 5000 gives Short with *got = 904; on Error, *got counts what arrived before it.
IoResult BlockFile::read_at(int64_t offset, uint8_t* buf, size_t n, size_t* got) const {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = pread(fd_, buf + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (r < 0) {
            if (errno == EINTR) continue;
            if (got != nullptr) *got = done;
            return IoResult::Error;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    if (got != nullptr) *got = done;
    return done == n ? IoResult::Ok : IoResult::Short;
}

// After false, a first part of the bytes may already be in the file.
bool BlockFile::write_at(int64_t offset, const uint8_t* buf, size_t n) const {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = pwrite(fd_, buf + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(r);
    }
    return true;
}

// A length beyond the current end extends the file with zero bytes.
bool BlockFile::truncate(int64_t length) const { return ftruncate(fd_, static_cast<off_t>(length)) == 0; }

bool BlockFile::flush() const { return fdatasync(fd_) == 0; }

}  // namespace zepa::q7da
