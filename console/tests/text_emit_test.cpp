// Emitting text lines into cells in pieces.
#include <gtest/gtest.h>

#include "text_emit.h"

namespace zepa {
namespace {

std::string chars_of(const uint8_t* cells, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(cells[i * 2]);
    return s;
}

TEST(TextEmit, PiecesShareOneSourcePosition) {
    TextLines text;
    text.lines = {"hello world", "second"};
    uint8_t cells[64] = {};  // 32 cells
    con_text_begin(&text, 0, cells, 0x1F, '.');
    con_text_emit(-2, 4);  // two blanks, then "he"
    con_text_emit(3, 3);   // skips "llo", then " wo"
    con_text_emit(0, 7);   // "rld" and blanks
    EXPECT_EQ(chars_of(cells, 14), "..he wo" "rld....");
    EXPECT_EQ(cells[1], 0x1F);
    EXPECT_EQ(cells[27], 0x1F);
    con_text_next();
    con_text_emit(-9, 3);  // blanks only, at most n
    con_text_emit(0, 3);
    EXPECT_EQ(chars_of(cells + 28, 6), "...sec");
    con_text_next();
    con_text_emit(0, 2);  // past the last line: blanks
    EXPECT_EQ(chars_of(cells + 28 + 12, 2), "..");
}

TEST(TextEmit, ChainChars) {
    TextLines text;
    text.lines = {"abc", "defgh"};
    char out[8];
    EXPECT_EQ(con_chain_chars(&text, 1, 2, 5, out), 3);
    EXPECT_STREQ(out, "fgh");
    EXPECT_EQ(con_chain_chars(&text, 0, 0, 2, out), 2);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(con_chain_chars(&text, 0, 3, 2, out), -3);
    EXPECT_EQ(con_chain_chars(&text, 2, 0, 2, out), -3);
    EXPECT_EQ(con_chain_chars(nullptr, 0, 0, 2, out), -3);
}

}  // namespace
}  // namespace zepa
