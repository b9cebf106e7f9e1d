// Code page 866 <-> Unicode.
#include "cp866_unicode.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zepa {
namespace {

// 0x00-0x1F: the PC glyphs (0x00 shows as a space).
constexpr char32_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// 0xB0-0xDF: shades, box drawing and blocks.
constexpr char32_t kBox[48] = {
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580};

// 0xF0-0xFF.
constexpr char32_t kHigh[16] = {
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

// The Cyrillic letters come in two runs because the box drawing block splits them: 0xAF gives
// U+043F and 0xE0 picks up at U+0440. The tests go upward, so each one may assume that the ranges
// before it are excluded.
constexpr char32_t table_entry(unsigned c) {
    if (c < 0x20) return kLow[c];
    if (c == 0x7F) return 0x2302;
    if (c < 0x80) return c;
    if (c < 0xB0) return 0x0410 + (c - 0x80);  // А..Я, а..п
    if (c < 0xE0) return kBox[c - 0xB0];
    if (c < 0xF0) return 0x0440 + (c - 0xE0);  // р..я
    return kHigh[c - 0xF0];
}

constexpr std::array<char32_t, 256> make_table() {
    std::array<char32_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) t[c] = table_entry(c);
    return t;
}
constexpr std::array<char32_t, 256> kTable = make_table();

// The reverse table for the bytes 0x80-0xFF, sorted by Unicode value.
struct Reverse {
    // The byte is the second half of the pair, so sorting orders by Unicode value first and
    // lookups can use a binary search.
    std::array<std::pair<char32_t, unsigned char>, 128> entries{};
    Reverse() {
        for (unsigned c = 0x80; c < 256; ++c) entries[c - 0x80] = {kTable[c], static_cast<unsigned char>(c)};
        std::sort(entries.begin(), entries.end());
    }
};

// Built on the first call and kept, so the sort runs once.
const Reverse& reverse() {
    static const Reverse r;
    return r;
}

}  // namespace

char32_t cp866_to_unicode(unsigned char c) { return kTable[c]; }

int unicode_to_cp866(char32_t u) {
    // ASCII must be answered here, because the reverse table starts at byte 0x80.
    if (u < 0x80) return static_cast<int>(u);
    const auto& e = reverse().entries;
    // Stored bytes are 0x80 or more, so a probe with byte 0 sorts just before the entry for u and
    // the search lands on that entry if it exists.
    auto it = std::lower_bound(e.begin(), e.end(), std::pair<char32_t, unsigned char>{u, 0});
    if (it != e.end() && it->first == u) return it->second;
    // The PC glyphs stand for the control bytes only on output; typed, they
    // are plain characters that code page 866 lacks.
    return -1;
}

// Three bytes are enough, since the table holds nothing above U+FFFF. Byte 0x80 is U+0410 and
// becomes D0 90; byte 0xB0 is U+2591 and becomes E2 96 91.
void cp866_append_utf8(std::string& out, unsigned char c) {
    char32_t u = kTable[c];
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

// On a return of 0 nothing is written to *out, so callers must test the result before using the
// character.
size_t utf8_decode(const unsigned char* s, size_t n, char32_t* out) {
    if (n == 0) return 0;
    unsigned char b = s[0];
    size_t len;
    char32_t u;
    if (b < 0x80) {
        *out = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2;
        u = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        u = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        u = b & 0x07;
    } else {
        *out = 0xFFFD;
        return 1;
    }
    for (size_t i = 1; i < len; ++i) {
        if (i >= n) return 0;
        // Only the lead byte is given up, so decoding resumes at the byte that broke the sequence:
        // E2 41 yields U+FFFD and then 'A'.
        if ((s[i] & 0xC0) != 0x80) {
            *out = 0xFFFD;
            return 1;
        }
        u = (u << 6) | (s[i] & 0x3F);
    }
    *out = u;
    return len;
}

// U+FFFD has no code page 866 byte, so a broken sequence takes the same '?' path as an unknown
// character.
std::string utf8_to_cp866(const std::string& utf8) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t n = utf8.size();
    while (n > 0) {
        char32_t u;
        size_t used = utf8_decode(p, n, &u);
        if (used == 0) {  // cut short at the end
            out += '?';
            break;
        }
        int c = unicode_to_cp866(u);
        out += static_cast<char>(c < 0 ? '?' : c);
        p += used;
        n -= used;
    }
    return out;
}

std::string cp866_to_utf8(const std::string& cp866) {
    std::string out;
    for (char c : cp866) {
        auto b = static_cast<unsigned char>(c);
        // Line breaks and tabs survive this way instead of turning into PC glyphs. Byte 0 is left
        // to the table and comes out as a space.
        if (b < 0x20 && b != 0) out += static_cast<char>(b);  // keep controls as controls in plain text
        else cp866_append_utf8(out, b);
    }
    return out;
}

}  // namespace zepa
