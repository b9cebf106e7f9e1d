// The TCP frame reader (see wire_frame.h).
#include "wire_frame.h"

namespace zepa::wire {

// Gathers a message in two phases, first the prefix and then the body, in one buffer with room for
// both; advance() moves on once expected_ is set.
FrameReader::FrameReader(size_t max_message) : buf_(max_message + 2), max_(max_message) {}

size_t FrameReader::wanted() const {
    if (expected_ == 0) return 2 - done_;
    return expected_ - done_;
}

FrameReader::Status FrameReader::advance(size_t n) {
    done_ += n;
    if (expected_ == 0) {
        if (done_ < 2) return Status::Need;
        // 00 0C gives 12; the two prefix bytes are already in done_, so wanted() then asks for 10.
        expected_ = (static_cast<size_t>(buf_[0]) << 8) | buf_[1];
        if (expected_ < 2 || expected_ > max_ + 2) return Status::Bad;
    }
    return done_ < expected_ ? Status::Need : Status::Done;
}

}  // namespace zepa::wire
