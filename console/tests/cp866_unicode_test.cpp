// Code page 866 <-> UTF-8 in both directions.
#include <gtest/gtest.h>

#include "cp866_unicode.h"

namespace zepa {
namespace {

// Bytes 0x80 and up in the literals are code page 866, so 0x8F is П; plain ASCII such as the comma
// is the same on both sides.
TEST(Cp866Unicode, TextConvertsBothWays) {
    const std::string russian = "\x8f\xe0\xa8\xa2\xa5\xe2, \x8c\x88\x90!";  // Привет, МИР!
    EXPECT_EQ(cp866_to_utf8(russian), "Привет, МИР!");
    EXPECT_EQ(utf8_to_cp866("Привет, МИР!"), russian);
    EXPECT_EQ(utf8_to_cp866("Ёё№"), "\xf0\xf1\xfc");
    EXPECT_EQ(cp866_to_utf8("\xc9\xcd\xbb\xb0\xdb"), "╔═╗░█");
}

// The counter is an int because an unsigned char could not reach 0x100 and the loop would not end.
TEST(Cp866Unicode, EveryUpperByteSurvivesTheRoundTrip) {
    for (int c = 0x80; c < 0x100; ++c) {
        std::string utf8;
        cp866_append_utf8(utf8, static_cast<unsigned char>(c));
        EXPECT_EQ(utf8_to_cp866(utf8), std::string(1, static_cast<char>(c))) << std::hex << c;
    }
}

TEST(Cp866Unicode, CellGlyphsForControlBytes) {
    EXPECT_EQ(cp866_to_unicode(0x00), U' ');
    EXPECT_EQ(cp866_to_unicode(0x01), U'☺');
    EXPECT_EQ(cp866_to_unicode(0x7F), U'⌂');
    EXPECT_EQ(cp866_to_unicode(0xFF), U'\u00A0');
}

// Only the bad byte is replaced: D0 announces a second byte, z is not one, so D0 becomes ? and z
// is kept.
TEST(Cp866Unicode, UnknownAndBrokenInputBecomesQuestionMarks) {
    EXPECT_EQ(utf8_to_cp866("a€b"), "a?b");
    EXPECT_EQ(utf8_to_cp866("x\xd0"), "x?");        // cut short
    EXPECT_EQ(utf8_to_cp866("\xff" "z"), "?z");     // cannot start a character
    EXPECT_EQ(utf8_to_cp866("\xd0z"), "?z");        // continuation missing
    char32_t u;
    const unsigned char partial[] = {0xE2, 0x95};
    // E2 opens a three-byte character and only two bytes are here, so the expected length is 0 and
    // u is not looked at.
    EXPECT_EQ(utf8_decode(partial, 2, &u), 0u);
}

}  // namespace
}  // namespace zepa
