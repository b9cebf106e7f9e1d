// Lines of a text file and the sparse index of line starts.
//
// A line ends at CR, at LF, or at the pairs CR LF and LF CR (one line end
// each); a line that reaches the maximum length without a line end is cut
// there and the rest is the next line. A line end right after the maximum
// length still ends that line, so a line of exactly the maximum length stays
// one line.
//
// The index keeps, for every chunk of the file (chunk = buffer size), the
// offset inside the chunk of the first line start found in it. Lines are
// shorter than a chunk, so every chunk holds a line start, and an entry is
// known for every chunk that the viewer has passed: from it lines can be
// counted forward again, which is how the viewer goes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zepa {

struct LineSpan {
    size_t length;  // bytes of text, without the line end
    size_t next;    // where the next line starts, from the line's start
};

// Scans the line that starts at p, of which `avail` bytes are at hand;
// `at_end` says no byte of the file follows them. False when the bytes at
// hand cannot decide (more are needed).
bool scan_line(const uint8_t* p, size_t avail, bool at_end, size_t max_len, LineSpan* out);

class LineIndex {
public:
    static constexpr uint32_t kUnknown = UINT32_MAX;
    // Entries for a file of `size` bytes in chunks of `chunk` bytes; at least
    // one, even for an empty file. Chunk 0 starts with a line.
    void reset(int64_t size, uint32_t chunk);
    int64_t chunk_of(int64_t pos) const { return pos / chunk_; }
    uint32_t chunk_size() const { return chunk_; }
    size_t entries() const { return first_.size(); }
    // A line starting at `start` was passed and the next starts at `next`.
    void passed(int64_t start, int64_t next);
    // The first line start known in a chunk, as a file offset; -1 unknown.
    int64_t first_start(int64_t chunk) const;

private:
    uint32_t chunk_ = 1;
    std::vector<uint32_t> first_;
};

}  // namespace zepa
