// Address expressions and the code-page tables of the hex viewer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "hex_viewer.h"

namespace zepa {
namespace {

// Each row fixes one rule of the grammar or of the 64-bit arithmetic. Left to right, 2+3*4 is
// (2+3)*4 = 20, and INT64_MIN divided by -1 must wrap to itself instead of trapping.
TEST(HexParseAddr, LeftToRightWithWrapAroundAndNoTraps) {
    struct Case {
        const char* text;
        int64_t value;
    } cases[] = {
        {"0x100+16", 0x110},
        {"0x10<4", 0x100},
        {"256>>4", 16},            // ">>" counts as ">"
        {"2+3*4", 20},             // no precedence
        {" 7 *\t3 ", 21},
        {"10/0", 0},               // a zero divisor gives 0
        {"010", 8},                // octal
        {"08", 0},                 // '8' is no octal digit: the number ends
        {"0x", 0},
        {"0XfF", 255},
        {"-5", -5},                // an operator first is applied to 0
        {"*5", 0},
        {"'A'", 0x41},
        {"'A", 0x41},              // the closing quote may be left out
        {"\"B\"+1", 0x43},
        {"12 34", 12},             // the expression ends where no operator follows
        {"1<64", 0},               // shifts of 64 or more give 0
        {"1<0xFFFFFFFFFFFFFFFF", 0},
        {"0xFFFFFFFFFFFFFFFF>63", 1},
        {"0x8000000000000000/0xFFFFFFFFFFFFFFFF", INT64_MIN},
        {"0x7FFFFFFFFFFFFFFF+1", INT64_MIN},
        {"0xFFFFFFFFFFFFFFFF*0xFFFFFFFFFFFFFFFF", 1},
        {"99999999999999999999", static_cast<int64_t>(7766279631452241919ULL)},  // wraps
        {"", 0},
    };
    // No viewer is passed, so these expressions, quoted ASCII letters included, must evaluate
    // without a code page.
    for (const Case& c : cases) EXPECT_EQ(hex_parse_addr(nullptr, c.text, nullptr, 0), c.value) << c.text;
}

TEST(HexParseAddr, AForcedBaseAndTheEndOfTheExpression) {
    const char* end = nullptr;
    EXPECT_EQ(hex_parse_addr(nullptr, "ff+1", &end, 16), 256);
    // The 0x prefix is still accepted when base 16 is forced; otherwise the number would end at
    // the x and give 0.
    EXPECT_EQ(hex_parse_addr(nullptr, "0x10", &end, 16), 16);
    EXPECT_EQ(hex_parse_addr(nullptr, "1012", &end, 2), 5);
    // In base 2 the digits 101 give 5, and `end` stays on the 2, the first character that is not a
    // binary digit.
    EXPECT_STREQ(end, "2");
    EXPECT_EQ(hex_parse_addr(nullptr, "zz", &end, 36), 35 * 36 + 35);
    EXPECT_EQ(hex_parse_addr(nullptr, "12 + 3 rest", &end, 0), 15);
    // Blanks after the last operand are skipped before the parser looks for an operator, so `end`
    // points at the word and not at the space.
    EXPECT_STREQ(end, "rest");
}

TEST(HexParseAddr, AQuotedCharacterIsItsByteInTheSelectedCodePage) {
    HEX_VIEWER v;
    for (int cp = 0; cp < HEX_CODEPAGES; ++cp) {
        v.codepage = cp;
        EXPECT_EQ(hex_parse_addr(&v, "'A'", nullptr, 0), 0x41) << cp;
    }
    // The input is in code page 866 whatever page is selected, and the parser converts it. The
    // same letter therefore yields 0xC0 on page 1 and 0xE1 on page 2.
    const std::string cyrillic_a = "'\x80'";  // А in code page 866
    const int64_t expect[HEX_CODEPAGES] = {0x80, 0xC0, 0xE1, 0xB0, 0x80, 0xB0, 0xC1};
    for (int cp = 0; cp < HEX_CODEPAGES; ++cp) {
        v.codepage = cp;
        EXPECT_EQ(hex_parse_addr(&v, cyrillic_a.c_str(), nullptr, 0), expect[cp]) << hex_codepage_name(cp);
    }
}

TEST(HexCodePages, DisplayAndInputTablesAreInversesWhereTheyPairEveryByte) {
    // Pages 3 and 4 are left out because they show '?' for many bytes, which cannot be turned back
    // into one byte.
    for (int cp : {0, 1, 2, 5, 6}) {
        bool seen[256] = {};
        for (int b = 0x80; b < 0x100; ++b) {
            unsigned char ch = hex_xlat(cp, static_cast<unsigned char>(b));
            EXPECT_GE(ch, 0x80) << hex_codepage_name(cp) << " " << b;
            // 128 bytes that all map to 0x80 or above without a repeat use each upper character
            // exactly once, so an inverse exists for the whole half.
            EXPECT_FALSE(seen[ch]) << hex_codepage_name(cp) << " shows two bytes as " << int(ch);
            seen[ch] = true;
            EXPECT_EQ(hex_input(cp, ch), b) << hex_codepage_name(cp);
        }
    }
    // The pages that hold only the letters: 66 letters both ways, '?' elsewhere.
    for (int cp : {3, 4}) {
        int letters = 0;
        for (int b = 0x80; b < 0x100; ++b) {
            unsigned char ch = hex_xlat(cp, static_cast<unsigned char>(b));
            if (ch == '?') continue;
            ++letters;
            EXPECT_EQ(hex_input(cp, ch), b) << hex_codepage_name(cp);
        }
        // The 66 are the 33 letters of the Russian alphabet in both cases; the count catches a
        // letter that has fallen back to '?', which the loop skips.
        EXPECT_EQ(letters, 66) << hex_codepage_name(cp);
    }
}

// The inverse test would also pass if two letters were swapped in both tables, so fixed pairs pin
// the actual characters. The last row checks that bytes below 0x80 come through unchanged.
TEST(HexCodePages, LettersAndSignsShowAsTheirCodePage866Forms) {
    struct Case {
        int cp;
        unsigned char byte, shown;
    } cases[] = {
        {1, 0xC0, 0x80}, {1, 0xFF, 0xEF}, {1, 0xA8, 0xF0}, {1, 0xB8, 0xF1}, {1, 0xB9, 0xFC},  // А я Ё ё №
        {2, 0xE1, 0x80}, {2, 0xC1, 0xA0}, {2, 0xB3, 0xF0}, {2, 0x80, 0xC4},                   // А а Ё, ─
        {3, 0xB0, 0x80}, {3, 0xEF, 0xEF}, {3, 0xA1, 0xF0}, {3, 0x80, '?'},
        {4, 0x80, 0x80}, {4, 0xDF, 0xEF}, {4, 0xE0, 0xA0}, {4, 0xDD, 0xF0}, {4, 0xA0, '?'},
        {5, 0x80, 0xB0}, {5, 0xB0, 0x80}, {5, 0xD0, 0xA0}, {5, 0xE0, 0xE0}, {5, 0xF0, 0xF0},
        {6, 0xC1, 0x80}, {6, 0xE1, 0xA0},                                                     // capitals first
        {0, 0x41, 0x41}, {6, 0x1B, 0x1B},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex_xlat(c.cp, c.byte), c.shown) << hex_codepage_name(c.cp) << " byte " << int(c.byte);
}

}  // namespace
}  // namespace zepa
