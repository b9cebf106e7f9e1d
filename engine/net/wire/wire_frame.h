// TCP framing: each message is preceded by a two-byte big-endian length that
// counts itself (a 10-byte message travels as 00 0C + the 10 bytes).
//
// FrameReader assembles one message at a time from a stream without ever
// reading past it: it asks first for the two prefix bytes, then for exactly
// the rest of the message, so a second message sent back to back stays in
// the socket for the next read. Client and server use the same reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zepa::wire {

class FrameReader {
public:
    enum class Status { Need, Done, Bad };

    // `max_message`: the longest message accepted (without its prefix).
    explicit FrameReader(size_t max_message);

    // Where the next bytes go and how many may be read there at most.
    uint8_t* next() { return buf_.data() + done_; }
    size_t wanted() const;

    // After `n` bytes were stored at next(): Need (more to come), Done (one
    // whole message, see message()) or Bad (a prefix below 2 or above the
    // longest message + 2; nothing more can be framed on this stream).
    Status advance(size_t n);

    const uint8_t* message() const { return buf_.data() + 2; }
    uint8_t* message() { return buf_.data() + 2; }
    size_t length() const { return expected_ - 2; }
    // Starts the next message.
    void reset() { done_ = expected_ = 0; }
    bool in_progress() const { return done_ != 0; }

private:
    std::vector<uint8_t> buf_;
    size_t max_;
    size_t done_ = 0;
    size_t expected_ = 0;  // prefix value, 0 until both prefix bytes are in
};

// Writes the prefix for a message of `length` bytes.
inline void put_frame_prefix(uint8_t out[2], size_t length) {
    const size_t total = length + 2;
    out[0] = static_cast<uint8_t>(total >> 8);
    out[1] = static_cast<uint8_t>(total);
}

}  // namespace zepa::wire
