// zpCopy's copy loop over two file ends, and the local file ends.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace zepa::fcopy {

constexpr int FCOPY_BUFFER = 0xE000;  // 57344 bytes a chunk
constexpr int FCOPY_SMALL_BUFFER = 512;
constexpr int FCOPY_SHORT_WRITE = -112;
constexpr int FCOPY_USER_BREAK = -200;

// Where the bytes come from: read fills up to `size` bytes and returns how
// many (fewer only at the end), or a negative error code.
class CopySource {
public:
    virtual ~CopySource() = default;
    virtual int read(uint8_t* buf, int size) = 0;
    virtual int close() = 0;
};

// Where they go: write returns the bytes written (fewer is a failure) or a
// negative error code; remove deletes the (closed) partial file.
class CopyTarget {
public:
    virtual ~CopyTarget() = default;
    virtual int write(const uint8_t* buf, int size) = 0;
    virtual int close() = 0;
    virtual int remove() = 0;
    // The copy is complete: a break no longer deletes the file.
    virtual void keep() = 0;
};

// Local files through the operating system; null and *err on failure.
std::unique_ptr<CopySource> open_local_source(const std::string& path, int* err);
std::unique_ptr<CopyTarget> create_local_target(const std::string& path, int* err);

// Set by SIGINT or SIGTERM while copying (handlers from catch_breaks); a
// local target open for writing is deleted by the handler itself, which
// then ends the process with 200 after "User break".
extern volatile std::sig_atomic_t g_break;
void catch_breaks();

// Copies chunk by chunk, printing "." per chunk written and " OK\n" after
// the last on `console`. Closes both ends; a failed or interrupted copy
// deletes the target. 0 or the first failure (FCOPY_SHORT_WRITE when a
// chunk was written short, FCOPY_USER_BREAK when interrupted).
int copy_all(CopySource& src, CopyTarget& dst, std::FILE* console);

}  // namespace zepa::fcopy
