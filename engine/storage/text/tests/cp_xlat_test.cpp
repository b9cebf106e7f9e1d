// Code page tables, q7xlat framing and errors, q7code and the trims, through
// the exported functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "q7zepa32.h"
#include "codepage.h"

namespace {

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int c : v) s += static_cast<char>(c);
    return s;
}

const std::string kPrivet866 = bytes({0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2});  // "Привет"
const std::string kPrivet1251 = bytes({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2});
const std::string kPrivetKoi = bytes({0xF0, 0xD2, 0xC9, 0xD7, 0xC5, 0xD4});

// No target byte may be hit twice, and 256 inputs without a collision fill all 256 targets. So a
// byte with no counterpart in the other page still needs a target of its own, or converting back
// could not restore it.
TEST(CpTables, EveryPairIsABijectionThatKeepsAscii) {
    for (int other : {Q7CP_1251, Q7CP_KOI8R}) {
        bool seen[256] = {};
        for (int c = 0; c < 256; ++c) {
            const unsigned char t = zepa::cp_xlat_byte(Q7CP_866, other, static_cast<unsigned char>(c));
            EXPECT_FALSE(seen[t]) << "866 -> " << other << " maps two bytes onto " << int(t);
            seen[t] = true;
            // ASCII has to stay in place because file names, digits and format conversions pass
            // through the same tables as letters.
            if (c < 128) {
                EXPECT_EQ(t, c);
            }
            EXPECT_EQ(zepa::cp_xlat_byte(other, Q7CP_866, t), c) << "round trip of " << c << " via " << other;
        }
    }
}

// Adding 100 to a code page number selects the length-prefixed frame. The first byte is then the
// count, 255, and text[1] to text[255] hold the values 1 to 255, so this test leaves out value 0
// as a character. The NUL at text[256] lies outside the counted text.
TEST(CpTables, AllBytesRoundTripThroughTheExport) {
    for (int other : {Q7CP_1251, Q7CP_KOI8R}) {
        char text[257];
        text[0] = static_cast<char>(255);
        for (int c = 1; c < 256; ++c) text[c] = static_cast<char>(c);
        text[256] = '\0';
        const std::string before(text, 256);
        ASSERT_EQ(q7xlat(100, text, 100 + other, nullptr), 255);
        // Without this check a conversion that changed nothing would also pass the round trip
        // below.
        EXPECT_NE(std::string(text, 256), before);
        ASSERT_EQ(q7xlat(100 + other, text, 100, nullptr), 255);
        EXPECT_EQ(std::string(text, 256), before);
    }
}

// Spot checks of single positions, which the bijection test can't give: a table with two targets
// swapped would still be a bijection. For example 0xC4, a horizontal line in 866, goes to 0x80 in
// KOI8-R, which has that line, but to 0x97 in 1251, which has none.
TEST(CpTables, PublishedPositionsAndListedExceptions) {
    struct Case {
        int to;
        int from866, expected;
    } cases[] = {
        {Q7CP_1251, 0xF0, 0xA8}, {Q7CP_1251, 0xF1, 0xB8}, {Q7CP_1251, 0xFC, 0xB9}, {Q7CP_1251, 0xFF, 0xA0},
        {Q7CP_1251, 0xF8, 0xB0}, {Q7CP_1251, 0xB0, 0x80}, {Q7CP_1251, 0xC4, 0x97}, {Q7CP_1251, 0xFE, 0xA9},
        {Q7CP_KOI8R, 0xF0, 0xB3}, {Q7CP_KOI8R, 0xF1, 0xA3}, {Q7CP_KOI8R, 0xCD, 0xA0}, {Q7CP_KOI8R, 0xB0, 0x90},
        {Q7CP_KOI8R, 0xC4, 0x80}, {Q7CP_KOI8R, 0x9E, 0xE0}, {Q7CP_KOI8R, 0xAF, 0xD0}, {Q7CP_KOI8R, 0xEF, 0xD1},
        {Q7CP_KOI8R, 0xBB, 0xAE}, {Q7CP_KOI8R, 0xBC, 0xA8}, {Q7CP_KOI8R, 0xFE, 0xBF}, {Q7CP_KOI8R, 0xF5, 0x94},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zepa::cp_xlat_byte(Q7CP_866, c.to, static_cast<unsigned char>(c.from866)), c.expected)
            << "866 byte " << std::hex << c.from866 << " to " << c.to;
}

// The steps form a chain: word is turned into 1251 in place and is then the source for koi, which
// is turned back into 866 in place. The result 6 is the number of characters, without the NUL.
TEST(CpXlat, RussianWordInPlaceAndBetween1251AndKoi) {
    char word[16];
    std::strcpy(word, kPrivet866.c_str());
    EXPECT_EQ(q7xlat(Q7CP_866, word, Q7CP_1251, nullptr), 6);
    EXPECT_EQ(std::string(word), kPrivet1251);

    char koi[16];
    EXPECT_EQ(q7xlat(Q7CP_1251, word, Q7CP_KOI8R, koi), 6);
    EXPECT_EQ(std::string(koi), kPrivetKoi);
    EXPECT_EQ(q7xlat(Q7CP_KOI8R, koi, Q7CP_866, nullptr), 6);
    EXPECT_EQ(std::string(koi), kPrivet866);
}

TEST(CpXlat, Framing) {
    // Length-prefixed in and out: the length byte is copied, no NUL is added.
    char in[8] = {3, 'a', 'b', 'c', 'X', 'X', 'X', 'X'};
    char out[8];
    std::memset(out, 'Z', sizeof out);
    // The frame is chosen separately for source and target. The 'Z' fill shows where writing ends:
    // out holds 3, a, b, c, and out[4] is still 'Z'. The expected literal is split after \x03
    // because a, b and c would otherwise be read as more hex digits.
    EXPECT_EQ(q7xlat(100, in, 102, out), 3);
    EXPECT_EQ(std::string(out, 5), std::string("\x03" "abcZ", 5));

    // Length-prefixed to NUL-terminated in place: the text moves to the front.
    char moved[8] = {3, static_cast<char>(0x80), 'b', 'c', 'X', 0, 0, 0};
    // Source and target overlap here. The count 3 at the front is replaced by the first letter,
    // the text moves down by one and a NUL follows it; 0x80 becoming 0xC0 shows that the letters
    // are converted as they move.
    EXPECT_EQ(q7xlat(100, moved, 1, nullptr), 3);
    EXPECT_EQ(std::string(moved), std::string("\xC0" "bc"));

    // NUL-terminated to length-prefixed in place: the text moves back by one.
    char back[8] = "abc";
    EXPECT_EQ(q7xlat(0, back, 100, nullptr), 3);
    EXPECT_EQ(std::string(back, 4), std::string("\x03" "abc", 4));

    // Equal code pages copy; empty input stores only its frame.
    char copy[8];
    // The source is a string literal, which must not be written to, so this call depends on the
    // separate output buffer.
    EXPECT_EQ(q7xlat(1, const_cast<char*>("\xC0z"), 1, copy), 2);
    EXPECT_STREQ(copy, "\xC0z");
    char empty[2] = {'\0', 'Q'};
    char empty_out[2] = {'Q', 'Q'};
    EXPECT_EQ(q7xlat(0, empty, 101, empty_out), 0);
    EXPECT_EQ(empty_out[0], 0);
    EXPECT_EQ(empty_out[1], 'Q');
}

// One length byte can count no higher than 255, so 45 of the 300 characters are dropped and the
// result reports what was stored. out[256] keeps its 'Z', so nothing follows the counted text.
TEST(CpXlat, LongTextIsCutAt255ForALengthByte) {
    std::string text(300, 'a');
    std::string out(400, 'Z');
    EXPECT_EQ(q7xlat(0, text.data(), 101, out.data()), 255);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 255);
    EXPECT_EQ(out.substr(1, 255), std::string(255, 'a'));
    EXPECT_EQ(out[256], 'Z');

    // The same in place: the buffer is the caller's 301 bytes.
    EXPECT_EQ(q7xlat(0, text.data(), 100, nullptr), 255);
    EXPECT_EQ(static_cast<unsigned char>(text[0]), 255);
    EXPECT_EQ(text.substr(1, 255), std::string(255, 'a'));

    // Without a length byte a long text is translated whole.
    std::string whole(300, static_cast<char>(0x80));
    EXPECT_EQ(q7xlat(0, whole.data(), 1, nullptr), 300);
    EXPECT_EQ(whole, std::string(300, static_cast<char>(0xC0)));
}

// The result tells the faults apart: -1 for a null source, -2 for a bad source code, -3 for a bad
// target code. The numbers 3, 7, 99 and 103 lie outside 0 to 2 and 100 to 102. The text must be
// left as it was.
TEST(CpXlat, Errors) {
    char text[] = "abc";
    char out[8];
    EXPECT_EQ(q7xlat(0, nullptr, 1, out), -1);
    EXPECT_EQ(q7xlat(3, text, 1, out), -2);
    EXPECT_EQ(q7xlat(-1, text, 1, out), -2);
    EXPECT_EQ(q7xlat(103, text, 1, out), -2);
    EXPECT_EQ(q7xlat(0, text, 7, out), -3);
    EXPECT_EQ(q7xlat(0, text, 99, out), -3);
    EXPECT_STREQ(text, "abc");
}

// q7code returns the value that was in force before the call, so a set shows up only in the next
// call. The setting outlives the test, hence the last line puts the first value back.
TEST(CpCode, SetsAndReads) {
    const int start = q7code(-1);
    EXPECT_EQ(q7code(2), start);
    EXPECT_EQ(q7code(-1), 2);
    EXPECT_EQ(q7code(3), 2);  // out of range: read only
    EXPECT_EQ(q7code(1), 2);
    EXPECT_EQ(q7code(start), 1);
}

// The blanks are space, tab, CR, LF and form feed. The functions work in place and return the new
// length, so a text of blanks alone gives 0 and an empty string.
TEST(CpTrim, TrimsOnlyTheFiveBlanks) {
    struct Case {
        int (*fn)(char*);
        const char* in;
        const char* out;
    } cases[] = {
        {q7trim, "\t a b \r\n", "a b"},
        {q7ltrim, "\t a b \r\n", "a b \r\n"},
        {q7rtrim, "\t a b \r\n", "\t a b"},
        {q7trim, "\f\n \r", ""},
        {q7trim, "", ""},
        {q7trim, "\va\v", "\va\v"},  // vertical tab is not white space here
        {q7ltrim, "abc", "abc"},
    };
    for (const Case& c : cases) {
        char buf[32];
        std::strcpy(buf, c.in);
        EXPECT_EQ(c.fn(buf), static_cast<int>(std::strlen(c.out))) << '"' << c.in << '"';
        EXPECT_STREQ(buf, c.out);
    }
    EXPECT_EQ(q7trim(nullptr), -1);
    EXPECT_EQ(q7ltrim(nullptr), -1);
    EXPECT_EQ(q7rtrim(nullptr), -1);
}

}  // namespace
