/*
 * Converts Cyrillic text between code page 866, code page 1251 and UTF-8. The 866 to 1251 route is
 * byte arithmetic on the letter ranges, while the UTF-8 route goes through Unicode code points and
 * the table of the upper 128 bytes, read by index in one direction and searched in the other.
 * Going to UTF-8 cannot fail, since each 866 byte has a code point; coming from UTF-8 can, and
 * then gives no text at all.
 */
#include "cp866.h"

namespace q7msg {
namespace {

// Code points of bytes 0x80..0xFF of code page 866.
const char32_t kHigh[128] = {
    // 0x80..0xAF: А..Я, а..п
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    // 0xB0..0xDF: shades and box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0..0xEF: р..я
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F,
    // 0xF0..0xFF
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x2116, 0x00A4, 0x25A0, 0x00A0};

// Three bytes are enough, as the table holds no code point above 0xFFFF. For 0x0410 the two-byte
// branch gives 0xC0 | 0x10 = 0xD0 and 0x80 | 0x10 = 0x90.
void put_utf8(std::string& out, char32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

}  // namespace

// The letters need two offsets because 866 puts shades and box drawing at 0xB0..0xDF, between its
// two runs of letters: 0xEF becomes 0xAF, but the next letter, 0xF0, becomes 0xE0.
unsigned char msgc_to866(unsigned char c) {
    if (c >= 0xC0 && c <= 0xEF) return static_cast<unsigned char>(c - 0x40);
    if (c >= 0xF0) return static_cast<unsigned char>(c - 0x10);
    if (c == 0xA8) return 0xF0;
    if (c == 0xB8) return 0xF1;
    return c;
}

// Undoes msgc_to866 for letters only. A byte that one function passes through may be a letter to
// the other: 0x80 stays 0x80 there, but becomes 0xC0 here.
unsigned char msgc_to1251(unsigned char c) {
    if (c >= 0x80 && c <= 0xAF) return static_cast<unsigned char>(c + 0x40);
    if (c >= 0xE0 && c <= 0xEF) return static_cast<unsigned char>(c + 0x10);
    if (c == 0xF0) return 0xA8;
    if (c == 0xF1) return 0xB8;
    return c;
}

std::string to1251(const std::string& s866) {
    std::string out = s866;
    for (char& ch : out) ch = static_cast<char>(msgc_to1251(static_cast<unsigned char>(ch)));
    return out;
}

char32_t cp866_to_unicode(unsigned char c) { return c < 0x80 ? c : kHigh[c - 0x80]; }

std::optional<unsigned char> unicode_to_cp866(char32_t u) {
    if (u < 0x80) return static_cast<unsigned char>(u);
    // The position in the table is the byte minus 0x80, so 0x0451, found at index 113, gives 0xF1.
    for (int i = 0; i < 128; ++i)
        if (kHigh[i] == u) return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

// The lead byte supplies the top bits and the number of continuation bytes, each of which adds six
// bits: 0xD0 0x90 gives 0x10, then 0x10 << 6 | 0x10 = 0x0410, stored as 0x80. `bad` is written
// only on failure.
std::optional<std::string> utf8_to_cp866(const std::string& u8, size_t* bad) {
    std::string out;
    size_t i = 0;
    while (i < u8.size()) {
        const size_t start = i;
        const unsigned char c = static_cast<unsigned char>(u8[i]);
        char32_t u = 0;
        int more = 0;
        if (c < 0x80) {
            u = c;
        } else if ((c & 0xE0) == 0xC0) {
            u = c & 0x1F;
            more = 1;
        } else if ((c & 0xF0) == 0xE0) {
            u = c & 0x0F;
            more = 2;
        } else if ((c & 0xF8) == 0xF0) {
            u = c & 0x07;
            more = 3;
        } else {
            // A continuation byte without a lead, or a byte from 0xF8 up, cannot start a
            // character.
            if (bad) *bad = start;
            return std::nullopt;
        }
        ++i;
        for (int k = 0; k < more; ++k, ++i) {
            if (i >= u8.size() || (static_cast<unsigned char>(u8[i]) & 0xC0) != 0x80) {
                // The offset reported is that of the lead byte, not of the byte that broke the
                // sequence.
                if (bad) *bad = start;
                return std::nullopt;
            }
            u = (u << 6) | (static_cast<unsigned char>(u8[i]) & 0x3F);
        }
        const auto b = unicode_to_cp866(u);
        if (!b) {
            if (bad) *bad = start;
            return std::nullopt;
        }
        out += static_cast<char>(*b);
    }
    return out;
}

std::string cp866_to_utf8(const std::string& s866) {
    std::string out;
    for (const char ch : s866) put_utf8(out, cp866_to_unicode(static_cast<unsigned char>(ch)));
    return out;
}

}  // namespace q7msg
