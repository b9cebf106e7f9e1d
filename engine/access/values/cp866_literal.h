// UTF-8 to code page 866 for the Russian texts of the sources. Sources stay
// UTF-8; `CP866("...")` turns a literal into its 866 bytes at compile time,
// and utf8_to_866 does the same at run time (tests use it for expected texts).
// Only ASCII, А..я, Ё and ё occur in our texts; any other character becomes
// '?'.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zepa {

// One code point of `s` starting at `i` to its 866 byte; `i` moves past it.
constexpr unsigned char cp866_from_utf8(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0 && i + 1 < s.size()) {
        const unsigned cp = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        i += 2;
        if (cp >= 0x410 && cp <= 0x43F) return static_cast<unsigned char>(0x80 + (cp - 0x410));  // А..п
        if (cp >= 0x440 && cp <= 0x44F) return static_cast<unsigned char>(0xE0 + (cp - 0x440));  // р..я
        if (cp == 0x401) return 0xF0;                                                            // Ё
        if (cp == 0x451) return 0xF1;                                                            // ё
        return '?';
    }
    ++i;  // longer sequences do not occur in our texts
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    return '?';
}

template <size_t N>
struct Cp866Text {
    char data[N] = {};
    size_t length = 0;
    constexpr const char* c_str() const { return data; }
    constexpr std::string_view view() const { return {data, length}; }
};

template <size_t N>
consteval Cp866Text<N> cp866_literal(const char (&utf8)[N]) {
    Cp866Text<N> out;
    std::string_view s(utf8, N - 1);
    size_t i = 0;
    while (i < s.size()) out.data[out.length++] = static_cast<char>(cp866_from_utf8(s, i));
    return out;
}

inline std::string utf8_to_866(std::string_view s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) out.push_back(static_cast<char>(cp866_from_utf8(s, i)));
    return out;
}

}  // namespace zepa

// A std::string_view of static 866 bytes (NUL-terminated).
#define CP866(lit)                                                        \
    ([]() -> std::string_view {                                           \
        static constexpr auto converted_text = ::zepa::cp866_literal(lit); \
        return converted_text.view();                                     \
    }())
