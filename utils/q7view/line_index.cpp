// Line scanning and the sparse line index.
#include "line_index.h"

namespace zepa {

// Finds where text lines end and remembers one line start per chunk. scan_line measures a single
// line, testing for a line end before the length limit, so a line of exactly max_len bytes takes
// its line end along. For the index, reset must size the table first; passed then records
// crossings into a new chunk, and first_start turns them back into file offsets.
bool scan_line(const uint8_t* p, size_t avail, bool at_end, size_t max_len, LineSpan* out) {
    for (size_t n = 0;; ++n) {
        if (n == avail) {
            if (!at_end) return false;
            *out = {n, n};
            return true;
        }
        uint8_t c = p[n];
        if (c == '\r' || c == '\n') {
            // The pair partner may be the next byte: it has to be seen.
            if (n + 1 == avail && !at_end) return false;
            size_t next = n + 1;
            if (next < avail && (p[next] == '\r' || p[next] == '\n') && p[next] != c) ++next;
            *out = {n, next};
            return true;
        }
        if (n == max_len) {
            *out = {n, n};
            return true;
        }
    }
}

void LineIndex::reset(int64_t size, uint32_t chunk) {
    chunk_ = chunk ? chunk : 1;
    // Rounds up without counting an extra chunk: with chunks of 4096, 4096 bytes give 1 entry and
    // 4097 give 2.
    int64_t n = size <= 0 ? 1 : (size - 1) / chunk_ + 1;
    first_.assign(static_cast<size_t>(n), kUnknown);
    first_[0] = 0;
}

void LineIndex::passed(int64_t start, int64_t next) {
    int64_t c = chunk_of(next);
    if (c == chunk_of(start) || c < 0 || static_cast<size_t>(c) >= first_.size()) return;
    uint32_t& e = first_[static_cast<size_t>(c)];
    if (e == kUnknown) e = static_cast<uint32_t>(next - c * chunk_);
}

int64_t LineIndex::first_start(int64_t chunk) const {
    if (chunk < 0 || static_cast<size_t>(chunk) >= first_.size()) return -1;
    uint32_t e = first_[static_cast<size_t>(chunk)];
    return e == kUnknown ? -1 : chunk * chunk_ + e;
}

}  // namespace zepa
