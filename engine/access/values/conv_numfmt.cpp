// Number-format values (type 41) as text: the pattern of a printf conversion
// without its '%', e.g. "-08.2ld". The value's 6 bytes: NUM_FORMAT bytes 0-2
// (conv.h), the fill character, and two zero bytes.
#include <cstring>
#include <string>

#include "conv.h"

namespace zepa {
namespace {

// The index is the 3-bit code in the top bits of byte 0, so the order must match the numbers in
// the switch of conv_text_to_numfmt. Index 0 means no conversion letter and is never appended.
constexpr char CONVERSIONS[] = "\0duxfegs";
constexpr const char* SIZES[] = {"", "h", "l", "I64"};

int read_number(const char*& p) {
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        // Digits past the limit are still consumed but no longer added, so a long number cannot
        // overflow; code_of then lowers it to 126.
        if (n < 1000) n = n * 10 + (*p - '0');
        ++p;
    }
    return n;
}

// Width and precision coding: 0 is stored as 127, values above 126 as 126.
int code_of(int n) { return n == 0 ? 127 : n > 126 ? 126 : n; }

}  // namespace

int conv_numfmt_to_text(const unsigned char* v, char* out) {
    std::string s;
    const char flags[] = {'-', '+', ' ', '#', '0'};
    for (int i = 0; i < 5; ++i) {
        if (v[0] & (1 << i)) s += flags[i];
    }
    const int width = v[1] & 0x7F;
    // A stored zero width (127) prints nothing, whereas a zero precision prints ".0" below.
    if (width && width != 127) s += std::to_string(width);
    const int precision = v[2] & 0x7F;
    if (precision) s += "." + std::to_string(precision == 127 ? 0 : precision);
    // The size code is split: its high bit is bit 7 of byte 1, its low bit is bit 7 of byte 2.
    s += SIZES[((v[1] >> 7) << 1) | (v[2] >> 7)];
    const int conv = v[0] >> 5;
    if (conv) s += CONVERSIONS[conv];
    std::memcpy(out, s.c_str(), s.size() + 1);
    return CONV_OK;
}

// "-08.2ld" gives flags 0x11 and conversion 1, so byte 0 is 0x31; width 8 with size 2 gives 0x88,
// and precision 2 gives 0x02.
int conv_text_to_numfmt(const char* text, unsigned char* v) {
    const char* p = text;
    unsigned flags = 0;
    char fill = 0;
    for (;; ++p) {
        if (*p == '-') flags |= 0x01;
        else if (*p == '+') flags |= 0x02;
        else if (*p == ' ') flags |= 0x04;
        else if (*p == '#') flags |= 0x08;
        else if (*p == '0' && !(flags & 0x10)) {
            flags |= 0x10;
            fill = '0';
        } else break;
    }
    int width = 0, precision = 0, size = 0, conv = 0;
    if (*p >= '0' && *p <= '9') width = code_of(read_number(p));
    if (*p == '.') {
        ++p;
        // A '.' without digits reads as 0 and is stored as 127, the same as ".0".
        precision = code_of(read_number(p));
    }
    if (*p == 'I' || *p == 'q') {
        size = 3;
        ++p;
        if (p[0] == '6' && p[1] == '4') p += 2;
    } else if (*p == 'L' || *p == 'l') {
        size = 2;
        ++p;
    } else if (*p == 'h') {
        size = 1;
        ++p;
    }
    switch (*p) {
    case 'E': case 'e': conv = 5; break;
    case 'F': case 'f': conv = 4; break;
    case 'G': case 'g': conv = 6; break;
    case 'S': case 's': conv = 7; break;
    case 'X': case 'x': conv = 3; break;
    case 'd': case 'i': conv = 1; break;
    case 'u': conv = 2; break;
    default: break;
    }
    if (conv) ++p;
    // Leftover characters fail before the first write to v, so a rejected text leaves the old
    // value intact.
    if (*p) return CONV_NOT_NUMBER;
    v[0] = static_cast<unsigned char>(flags | (conv << 5));
    v[1] = static_cast<unsigned char>(width | ((size >> 1) << 7));
    v[2] = static_cast<unsigned char>(precision | ((size & 1) << 7));
    v[3] = static_cast<unsigned char>(fill);
    v[4] = v[5] = 0;
    return CONV_OK;
}

}  // namespace zepa
