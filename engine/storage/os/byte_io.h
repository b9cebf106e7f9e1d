// The one bounds-checked little-endian reader and writer for stored and wire
// records. Every field of a file header, a block header or a journal record
// is read and written through these, at its fixed offset, so that no record
// depends on how the compiler lays out a struct.
//
// A reader or writer never touches a byte outside the span it was given: an
// access that would cross the end sets the failure mark and reads as zero
// (or writes nothing). The caller checks ok() once after a group of fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zepa {

class ByteReader {
public:
    ByteReader(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), size_(size) {}

    bool ok() const { return ok_; }
    size_t size() const { return size_; }

    uint8_t u8(size_t at) { return fits(at, 1) ? p_[at] : 0; }
    uint16_t u16(size_t at) {
        if (!fits(at, 2)) return 0;
        return static_cast<uint16_t>(p_[at] | (p_[at + 1] << 8));
    }
    int16_t i16(size_t at) { return static_cast<int16_t>(u16(at)); }
    uint32_t u32(size_t at) {
        if (!fits(at, 4)) return 0;
        return static_cast<uint32_t>(p_[at]) | (static_cast<uint32_t>(p_[at + 1]) << 8) |
               (static_cast<uint32_t>(p_[at + 2]) << 16) | (static_cast<uint32_t>(p_[at + 3]) << 24);
    }
    int32_t i32(size_t at) { return static_cast<int32_t>(u32(at)); }
    // Copies n bytes; out of range: the copy is zeros.
    void bytes(size_t at, void* out, size_t n) {
        if (fits(at, n)) {
            std::memcpy(out, p_ + at, n);
        } else {
            std::memset(out, 0, n);
        }
    }

private:
    bool fits(size_t at, size_t n) {
        if (at > size_ || n > size_ - at) {
            ok_ = false;
            return false;
        }
        return true;
    }
    const uint8_t* p_;
    size_t size_;
    bool ok_ = true;
};

class ByteWriter {
public:
    ByteWriter(void* data, size_t size) : p_(static_cast<uint8_t*>(data)), size_(size) {}

    bool ok() const { return ok_; }

    void u8(size_t at, uint8_t v) {
        if (fits(at, 1)) p_[at] = v;
    }
    void u16(size_t at, uint16_t v) {
        if (!fits(at, 2)) return;
        p_[at] = static_cast<uint8_t>(v);
        p_[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void i16(size_t at, int16_t v) { u16(at, static_cast<uint16_t>(v)); }
    void u32(size_t at, uint32_t v) {
        if (!fits(at, 4)) return;
        for (int i = 0; i < 4; ++i) p_[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void i32(size_t at, int32_t v) { u32(at, static_cast<uint32_t>(v)); }
    void bytes(size_t at, const void* in, size_t n) {
        if (fits(at, n) && n != 0) std::memcpy(p_ + at, in, n);
    }
    void zero(size_t at, size_t n) {
        if (fits(at, n) && n != 0) std::memset(p_ + at, 0, n);
    }

private:
    bool fits(size_t at, size_t n) {
        if (at > size_ || n > size_ - at) {
            ok_ = false;
            return false;
        }
        return true;
    }
    uint8_t* p_;
    size_t size_;
    bool ok_ = true;
};

}  // namespace zepa
