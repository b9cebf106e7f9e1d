// Paragraph formatting through form_paragraph and its hooks: breaking,
// justification, clean-up of blanks and hyphenation, on code page 866 text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cp866.h"
#include "paragraph.h"
#include "settings.h"

namespace q7form {
namespace {

// Expand (0x3000), DS, CO and DM (0x0700), ER (0x0040) and TB=1. PA is AUTO, and IS, EL and 1L are
// off. The value matches the default flags of FormSettings and has to follow them.
constexpr unsigned kDefaults = 0x3741;

// In code page 866 a Russian letter is one byte, so a line's length in bytes is its width. In
// UTF-8 it would count as two.
std::string cp866(const std::string& utf8) { return q7msg::utf8_to_cp866(utf8).value(); }
std::string utf8(const std::string& s866) { return q7msg::cp866_to_utf8(s866); }

// The field is cleared first because the default has both its bits set; adding FF_JU_LEFT, which
// is 0, would otherwise change nothing.
unsigned with_ju(unsigned flags, unsigned ju) { return (flags & ~FF_JU_MASK) | ju; }

// Formats UTF-8 lines (converted to code page 866) and returns the output
// lines in UTF-8.
std::vector<std::string> format(const std::vector<std::string>& lines, unsigned flags, int lm, int rm, int in = 4) {
    size_t next = 0;
    std::vector<std::string> out;
    // Hands out the lines in order and then -1, which ends the formatting. The hooks refer to
    // locals of this function, which is sound because form_paragraph is done with them before it
    // returns.
    const GetLine get = [&](std::string& line) {
        if (next == lines.size()) return -1;
        line = cp866(lines[next++]);
        return 1;
    };
    const PutLine put = [&](const std::string& line) {
        out.push_back(utf8(line));
        return 0;
    };
    EXPECT_EQ(form_paragraph(flags, lm, rm, in, get, put), FORM_PARA_OK);
    return out;
}

using Lines = std::vector<std::string>;

// The first output line has 58 characters before widening. The 6 missing blanks go one each into
// the first 6 of its 8 gaps, and the indent stays at 4. The last line of a paragraph is not
// widened, whether an empty line, an indented line or the end of the input closes it.
TEST(FormParagraph, DefaultsExpandInnerLinesAndKeepLastLines) {
    const Lines in = {
        "    The formatter joins short lines into one paragraph",
        "and breaks them again, so that every inner line of the",
        "paragraph is exactly as wide as the margins allow.",
        "",
        "A line that does not begin with a blank continues",
        "    while one that does starts a new paragraph.",
    };
    const Lines out = format(in, kDefaults, 1, 64);
    const Lines expected = {
        "    The  formatter  joins  short  lines  into  one paragraph and",
        "breaks  them again, so that every inner line of the paragraph is",
        "exactly as wide as the margins allow.",
        "",
        "A line that does not begin with a blank continues",
        "    while one that does starts a new paragraph.",
    };
    EXPECT_EQ(out, expected);
}

// "a b c" lacks 5 blanks for width 10, so its two gaps grow by 3 and 2, the left one taking the
// odd blank. Centring splits the 4 spare columns of "abcdef" and writes the trailing blanks too.
// Right and centred text is moved even on a last line, unlike expanded text.
TEST(FormParagraph, Justification) {
    struct Case {
        unsigned ju;
        Lines in;
        Lines out;
    } cases[] = {
        {FF_JU_EXPAND, {"a b c defghijk"}, {"a    b   c", "defghijk"}},  // "a b c" is an inner line
        {FF_JU_CENTRE, {"abcdef"}, {"  abcdef  "}},
        {FF_JU_RIGHT, {"abcdef"}, {"    abcdef"}},
        {FF_JU_LEFT, {"a b c defghijk"}, {"a b c", "defghijk"}},
        {FF_JU_EXPAND, {"abcdefghij klm"}, {"abcdefghij", "klm"}},  // exactly W: whole
    };
    for (const auto& c : cases) {
        // Width 10.
        EXPECT_EQ(format(c.in, with_ju(kDefaults, c.ju), 1, 10, 0), c.out) << c.ju;
    }
    // The left margin comes in front of lines with text only.
    EXPECT_EQ(format({"abc", "", "def"}, with_ju(kDefaults, FF_JU_LEFT), 4, 13, 0),
              (Lines{"   abc", "", "   def"}));
}

// With TB=4 and CO off, b lands in column 4 and the two tabs after it lead to columns 8 and 12,
// which leaves 7 blanks before c. With CO on, such a run would shrink to one blank. The blank
// before "..." is kept, although those before single delimiters go.
TEST(FormParagraph, CleaningOfBlanksAndMinus) {
    const unsigned is_on = kDefaults | FF_IS;
    struct Case {
        unsigned flags;
        Lines in;
        std::string out;
    } cases[] = {
        {is_on, {"Hello ,world"}, "Hello, world"},
        {kDefaults, {"Hello ,world"}, "Hello,world"},
        {kDefaults, {"wait ... and  ,  see !"}, "wait ... and, see!"},
        {kDefaults & ~FF_CO, {"a  b"}, "a  b"},
        {kDefaults, {"пере-", "нос"}, "перенос"},
        {kDefaults & ~FF_DM, {"пере-", "нос"}, "пере- нос"},
        {kDefaults, {"a\tb"}, "a b"},
        {(kDefaults & ~FF_TAB_MASK & ~FF_CO) | 4, {"a\tb\t\tc"}, "a   b       c"},
        {kDefaults, {"x\x0C\x1Ay"}, "x y"},
    };
    for (const auto& c : cases) {
        // Left justification and a width of 64 keep each result on one unwidened line, so only the
        // cleaning shows.
        const Lines out = format(c.in, with_ju(c.flags, FF_JU_LEFT), 1, 64, 0);
        // This stops the test, since out[0] must not be read from an empty result.
        ASSERT_EQ(out.size(), 1u) << c.in[0];
        EXPECT_EQ(out[0], c.out) << c.in[0];
    }
}

// The '-' needs a column of its own: "ab боль-" is 3 + 4 + 1 = 8 and just fits RM=8. Where a split
// is not allowed, the whole word moves to the next line.
TEST(FormParagraph, Hyphenation) {
    const unsigned el_on = kDefaults | FF_EL;
    struct Case {
        unsigned flags;
        int rm;
        std::string in;
        Lines out;
    } cases[] = {
        {kDefaults, 8, "ab большой", {"ab боль-", "шой"}},   // after the sign letter
        {kDefaults, 6, "ab мама", {"ab ма-", "ма"}},         // before one consonant
        {kDefaults, 7, "ab кошка", {"ab кош-", "ка"}},       // after the first of two
        {kDefaults, 6, "ab поэт", {"ab по-", "эт"}},         // between two vowels
        {kDefaults, 8, "ab молоко", {"ab моло-", "ко"}},     // the split farthest right
        {kDefaults & ~FF_ER, 8, "ab большой", {"ab", "большой"}},
        {kDefaults, 8, "ab bigword", {"ab", "bigword"}},     // Latin needs EL
        {el_on, 8, "ab banana", {"ab bana-", "na"}},
        {el_on, 8, "ab bolшой", {"ab", "bolшой"}},           // mixed alphabets
        {kDefaults, 8, "ab боль3ой", {"ab", "боль3ой"}},     // a digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(format({c.in}, with_ju(c.flags, FF_JU_LEFT), 1, c.rm, 0), c.out) << c.in;
}

// The cut falls after a comma or minus but before an opening bracket: "see (note)" needs 10
// columns of 9, so "(note)" moves as a whole. "(mmmmmm" is wider than 6 by itself and is cut at
// the width without a '-', even with EL on.
TEST(FormParagraph, CutsAtDelimitersMinusAndQuotes) {
    struct Case {
        std::string in;
        int rm;
        Lines out;
    } cases[] = {
        {"one,two,three", 9, {"one,two,", "three"}},
        {"red-green-blue", 11, {"red-green-", "blue"}},
        {"a...b", 4, {"a...", "b"}},                // "..." is not cut inside
        {"see (note) here", 9, {"see", "(note)", "here"}},
        {"x (mmmmmm", 6, {"x", "(mmmmm", "m"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format({c.in}, with_ju(kDefaults, FF_JU_LEFT) | FF_EL, 1, c.rm, 0), c.out) << c.in;
}

// The 25 digits are split 6, 10 and 9, because the indent of 4 takes part of the first line. The x
// would need column 11 and goes to a line of its own.
TEST(FormParagraph, OverLongWordsAreCutAtTheWidth) {
    EXPECT_EQ(format({"    1234567890123456789012345 x"}, with_ju(kDefaults, FF_JU_LEFT), 1, 10, 4),
              (Lines{"    123456", "7890123456", "789012345", "x"}));
}

// The indent comes from IN and not from the input: " second" has one blank and is written with
// two. With DISABLE that blank no longer starts a paragraph.
TEST(FormParagraph, ParagraphModesAndOneLine) {
    const Lines in = {"first line", " second", "third"};
    struct Case {
        unsigned pa;
        Lines out;
    } cases[] = {
        {FF_PA_AUTO, {"first line", "  second third"}},
        {FF_PA_MAKE, {"  first line", "  second", "  third"}},
        {FF_PA_DISABLE, {"first line second third"}},
    };
    for (const auto& c : cases) {
        const unsigned flags = (with_ju(kDefaults, FF_JU_LEFT) & ~FF_PA_MASK) | c.pa;
        EXPECT_EQ(format(in, flags, 1, 40, 2), c.out) << c.pa;
    }
    // Under 1L each input line is a last line, so EXPAND does not widen it, while a leading blank
    // still brings the indent.
    EXPECT_EQ(format(in, with_ju(kDefaults, FF_JU_EXPAND) | FF_1L, 1, 40, 2),
              (Lines{"first line", "  second", "third"}));
}

// Margins 10 to 11 leave a width of 2, and 1 to 3 is the narrowest accepted. The margin cases pass
// working hooks, so the error can come only from the margins. Input that ends at once still counts
// as success.
TEST(FormParagraph, RefusesMarginsAndMissingHooks) {
    const GetLine get = [](std::string&) { return -1; };
    const PutLine put = [](const std::string&) { return 0; };
    EXPECT_EQ(form_paragraph(kDefaults, 10, 11, 0, get, put), FORM_PARA_MARGINS);
    EXPECT_EQ(form_paragraph(kDefaults, 0, 64, 0, get, put), FORM_PARA_MARGINS);
    EXPECT_EQ(form_paragraph(kDefaults, 1, 161, 0, get, put), FORM_PARA_MARGINS);
    EXPECT_EQ(form_paragraph(kDefaults, 1, 64, 0, nullptr, put), FORM_PARA_NO_HOOK);
    EXPECT_EQ(form_paragraph(kDefaults, 1, 3, 0, get, put), FORM_PARA_OK);
}

}  // namespace
}  // namespace q7form
