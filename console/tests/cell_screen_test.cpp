// The cell buffer sends only what changed, in 16 colours and UTF-8.
#include <gtest/gtest.h>

#include "cell_screen.h"

namespace zepa {
namespace {

void put(CellScreen& s, int row, int col, uint8_t ch, uint8_t attr) {
    uint8_t* c = s.data() + (row * s.cols() + col) * 2;
    c[0] = ch;
    c[1] = attr;
}

TEST(CellScreen, FirstRenderDrawsAllThenOnlyChangedCells) {
    CellScreen s;
    s.resize(2, 4);
    s.set_cursor(0, 0);
    std::string first = s.render(2, 4);
    EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(first.find("\x1b[37;40m    "), std::string::npos);
    EXPECT_EQ(s.render(2, 4), "");  // nothing changed, nothing sent

    put(s, 1, 1, 'X', 0x1E);
    put(s, 1, 2, 0x80, 0x1E);  // А
    EXPECT_EQ(s.render(2, 4), "\x1b[?25l\x1b[2;2H\x1b[93;44mX\xd0\x90\x1b[0m\x1b[1;1H\x1b[?25h");

    put(s, 0, 3, 'Y', 0x4F);
    put(s, 1, 0, 'Z', 0x07);
    EXPECT_EQ(s.render(2, 4), "\x1b[?25l\x1b[1;4H\x1b[97;41mY\x1b[2;1H\x1b[37;40mZ\x1b[0m\x1b[1;1H\x1b[?25h");
}

TEST(CellScreen, CursorChangesAloneAndCellsBeyondTheTerminal) {
    CellScreen s;
    s.resize(3, 6);
    s.render(3, 6);
    s.set_cursor(2, 5);
    EXPECT_EQ(s.render(3, 6), "\x1b[3;6H");
    s.set_cursor_visible(false);
    EXPECT_EQ(s.render(3, 6), "\x1b[?25l");
    s.set_cursor_visible(true);
    s.set_cursor_block(true);
    EXPECT_EQ(s.render(3, 6), "\x1b[2 q\x1b[?25h");
    // A terminal smaller than the screen shows only its part.
    put(s, 2, 5, 'Q', 0x07);
    put(s, 0, 0, 'P', 0x07);
    std::string out = s.render(2, 4);
    EXPECT_EQ(out.find('Q'), std::string::npos);
    EXPECT_NE(out.find('P'), std::string::npos);
}

TEST(CellScreen, BrightBackgroundsAndColourOrder) {
    EXPECT_EQ(sgr_of(0x07), "\x1b[37;40m");
    EXPECT_EQ(sgr_of(0x71), "\x1b[34;47m");   // blue on grey
    EXPECT_EQ(sgr_of(0x2E), "\x1b[93;42m");   // yellow on green
    EXPECT_EQ(sgr_of(0xC3), "\x1b[36;101m");  // cyan on bright red
}

}  // namespace
}  // namespace zepa
