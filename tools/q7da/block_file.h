// A DA file or journal opened by the utility, read and written one whole
// block at a time at the 64-bit offset n * block size.
//
// Opens share like the engine's: a read-only open lets others read only
// (shared lock), a read-write open admits nobody else (exclusive lock); a
// file locked the other way cannot be opened.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zepa::q7da {

enum class IoResult { Ok, Short, Error };

class BlockFile {
public:
    BlockFile() = default;
    ~BlockFile();
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;

    // false when the file cannot be opened or locked.
    bool open(const std::string& name, bool write);
    // Takes over a file descriptor (the utility's temporary files).
    void adopt(int fd, const std::string& name);
    void close();
    int release();  // gives the descriptor up without closing it

    const std::string& name() const { return name_; }
    int fd() const { return fd_; }
    int64_t size() const;
    mode_t mode() const;

    // Reads n bytes at `offset`; Short when the file ends first (got tells
    // how many bytes came).
    IoResult read_at(int64_t offset, uint8_t* buf, size_t n, size_t* got = nullptr) const;
    bool write_at(int64_t offset, const uint8_t* buf, size_t n) const;
    IoResult read_block(int32_t block, int block_size, uint8_t* buf) const {
        return read_at(static_cast<int64_t>(block) * block_size, buf, static_cast<size_t>(block_size));
    }
    bool write_block(int32_t block, int block_size, const uint8_t* buf) const {
        return write_at(static_cast<int64_t>(block) * block_size, buf, static_cast<size_t>(block_size));
    }
    bool truncate(int64_t length) const;
    bool flush() const;

private:
    std::string name_;
    int fd_ = -1;
};

}  // namespace zepa::q7da
