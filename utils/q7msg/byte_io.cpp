/*
 * Writes and reads integers with the low byte first, along with raw bytes and fixed-width text.
 * The writer can also overwrite four bytes already written, for a value known only later. Each
 * read first checks what remains and, if that is too little, returns false with position and
 * output unchanged.
 */
#include "byte_io.h"

#include <cstring>

namespace q7msg {

void ByteWriter::field(const std::string& s, size_t width) {
    // Longer text is cut and shorter text padded with zeros; text that fills the width has no
    // terminator.
    for (size_t i = 0; i < width; ++i) u8(i < s.size() ? static_cast<unsigned char>(s[i]) : 0);
}

bool ByteWriter::patch_u32(size_t pos, std::uint32_t v) {
    // Checking pos first keeps the subtraction from wrapping.
    if (pos > out_.size() || out_.size() - pos < 4) return false;
    for (int i = 0; i < 4; ++i) out_[pos + i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
    return true;
}

bool ByteReader::u8(unsigned& v) {
    if (n_ - pos_ < 1) return false;
    v = p_[pos_++];
    return true;
}

bool ByteReader::u16(unsigned& v) {
    if (n_ - pos_ < 2) return false;
    v = static_cast<unsigned>(p_[pos_]) | static_cast<unsigned>(p_[pos_ + 1]) << 8;
    pos_ += 2;
    return true;
}

bool ByteReader::u32(std::uint32_t& v) {
    if (n_ - pos_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return true;
}

bool ByteReader::bytes(unsigned char* out, size_t n) {
    if (n_ - pos_ < n) return false;
    if (n) std::memcpy(out, p_ + pos_, n);
    pos_ += n;
    return true;
}

}  // namespace q7msg
