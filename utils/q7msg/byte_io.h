// Little-endian byte reader and writer with bounds checks. Every stored
// field q7msg reads or writes goes through these two, never through a cast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace q7msg {

using Bytes = std::vector<unsigned char>;

class ByteWriter {
public:
    explicit ByteWriter(Bytes& out) : out_(out) {}
    void u8(unsigned v) { out_.push_back(static_cast<unsigned char>(v)); }
    void u16(unsigned v) {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) u8((v >> (8 * i)) & 0xFF);
    }
    void bytes(const unsigned char* p, size_t n) { out_.insert(out_.end(), p, p + n); }
    void bytes(const Bytes& b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void text(const std::string& s) { out_.insert(out_.end(), s.begin(), s.end()); }
    // A text in a field of `width` bytes, the rest filled with NULs.
    void field(const std::string& s, size_t width);
    // Overwrites 4 bytes at `pos`, which must already be written.
    bool patch_u32(size_t pos, std::uint32_t v);

private:
    Bytes& out_;
};

// Reads from a byte range; every read fails (returns false) past the end
// and leaves the position unchanged.
class ByteReader {
public:
    ByteReader(const unsigned char* p, size_t n) : p_(p), n_(n) {}
    explicit ByteReader(const Bytes& b) : p_(b.data()), n_(b.size()) {}
    bool seek(size_t pos) {
        if (pos > n_) return false;
        pos_ = pos;
        return true;
    }
    size_t pos() const { return pos_; }
    size_t size() const { return n_; }
    bool u8(unsigned& v);
    bool u16(unsigned& v);
    bool u32(std::uint32_t& v);
    bool bytes(unsigned char* out, size_t n);

private:
    const unsigned char* p_;
    size_t n_;
    size_t pos_ = 0;
};

}  // namespace q7msg
