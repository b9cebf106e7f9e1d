// Text windows on an in-memory screen: the message line, drawing, saved
// areas, modes, the cursor and the key queue.
#include <gtest/gtest.h>

#include "cell_screen.h"
#include "mem_terminal.h"
#include "tagged_alloc.h"

namespace zepa {
namespace {

using testing::ConsoleTest;

// This clock moves one tick each time it is read, so a time-out can run out without real waiting.
uint32_t g_ticks = 0;
uint32_t advancing_ticks() { return g_ticks++; }

// Terminal positions count from 1, so the sequence for row 25, column 41 is row 24, column 40 of
// the cells. The row and its attributes must be back once the key has answered the line.
TEST_F(ConsoleTest, ShowLineCentredWaitsForAnyKeyAndRestoresTheRow) {
    tv_fill_screen(0x17, '.');
    std::string before = row_text(24);
    term.type("q");  // type-ahead does not answer the line
    term.type_on_wait("x");
    EXPECT_EQ(tv_show_line("abc", -2, -1, 1000, -2, 0x402, -1), 0x2D78);
    // While it waited the terminal showed "abc" in yellow on green at columns 40..42.
    EXPECT_NE(term.out.find("\x1b[25;41H" + sgr_of(0x2E) + "abc"), std::string::npos);
    EXPECT_EQ(row_text(24), before);
    EXPECT_EQ(attr_at(24, 40), 0x17);
}

TEST_F(ConsoleTest, ShowLineKeyGroups) {
    // -1 separates the groups and 0 ends the table: group 0 is Esc, group 1 is Enter or Space. The
    // result is the index of the group that holds the key. Keys outside both groups, such as x and
    // q in the fourth case, are passed over.
    const int32_t keys[] = {0x011B, -1, 0x1C0D, 0x3920, 0};
    struct {
        const char* typed;
        int result;
    } cases[] = {{"\x1b", 0}, {"\r", 1}, {" ", 1}, {"xq\r", 1}, {"z\x1b", 0}};
    for (const auto& c : cases) {
        for (const char* p = c.typed; *p; ++p) term.type_on_wait(std::string(1, *p));
        EXPECT_EQ(tv_show_line("?", 7, 0, 0, -2, 0, -1, TvKeys::groups(keys)), c.result) << c.typed;
        // Nothing typed during the wait may be left over for the next case.
        EXPECT_EQ(con_getkey(1), 0);
    }
    // With a single accepted key the result is the key's code, not a group index; the "a" before
    // it is ignored.
    term.type_on_wait("a");
    term.type_on_wait("\r");
    EXPECT_EQ(tv_show_line("?", 7, 0, 0, -2, 0, -1, TvKeys::one(0x1C0D)), 0x1C0D);
}

TEST_F(ConsoleTest, ShowLineWidthTextAndAlignment) {
    // Only columns 77 to 79 are left, so three of the six characters fit although the width is 10.
    EXPECT_EQ(tv_put_line("abcdef", 0x07, 0, 77, 10), -1);  // cut at the right edge, left on the screen
    EXPECT_EQ(row_text(0).substr(77), "abc");
    tv_put_line("ab", 0x07, 1, 0, 5);
    EXPECT_EQ(row_text(1).substr(0, 6), "ab    ");
    // Width 5 less two characters leaves three blanks on the left.
    tv_show_line("ab", 0x07, 2, 0, 5, 0x301, 0);  // right-aligned
    EXPECT_EQ(row_text(2).substr(0, 6), "   ab ");
    // Width 6 leaves four blanks, two on each side.
    tv_show_line("ab", 0x07, 3, 0, 6, 0x302, 0);  // centred
    EXPECT_EQ(row_text(3).substr(0, 6), "  ab  ");
    // Column -3 counts from the right edge: 80 - 3 = 77, so the three characters end in the last
    // column.
    tv_put_line("xyz", 0x07, 4, -3, -2);  // from the right
    EXPECT_EQ(row_text(4).substr(77), "xyz");
}

// A wait of 18 ticks with no key typed gives -1, and the clock must have been read far enough to
// reach 18.
TEST_F(ConsoleTest, ShowLineTimeOutWithoutAKey) {
    g_ticks = 0;
    con_set_tick_source(advancing_ticks);
    EXPECT_EQ(tv_show_line("wait", -1, -1, 0, -1, 0, 18), -1);
    EXPECT_GE(g_ticks, 18u);
}

// An unknown mode gives -10 and changes nothing, which is why the next call still returns 3 as the
// previous mode. In mode 2 every attribute becomes one of 0x07, 0x70, 0x00 and 0x77; back in mode
// 3 attributes pass through unchanged.
TEST_F(ConsoleTest, AttributeMapOfMode2) {
    EXPECT_EQ(tv_set_mode(7, 0), -10);
    EXPECT_EQ(tv_set_mode(2, 0), 3);
    EXPECT_EQ(tv_map_attr(0x1E), 0x07);
    EXPECT_EQ(tv_map_attr(0x71), 0x70);
    EXPECT_EQ(tv_map_attr(0x11), 0x00);
    EXPECT_EQ(tv_map_attr(0x44), 0x77);
    EXPECT_EQ(tv_set_mode(3, 0), 2);
    EXPECT_EQ(tv_map_attr(0x1E), 0x1E);
}

TEST_F(ConsoleTest, CursorSizeAndState) {
    tv_cursor_size(-2);
    // Half of the 16-line cell.
    EXPECT_EQ(tv_cursor_size(TV_ASK), 8);
    EXPECT_NE(term.out.find("\x1b[2 q"), std::string::npos);  // half the cell: a block
    TVSTATE s;
    tv_save_state(0, &s);
    tv_set_cursor(tvpos(5, 7));
    tv_cursor_on(0);
    tv_cursor_size(3);
    // Restoring must undo all three changes made since the save: position, visibility and size.
    tv_save_state(2, &s);
    EXPECT_EQ(tv_cursor_size(TV_ASK), 8);
    EXPECT_EQ(tv_cursor_on(TV_ASK), 1);
    // Setting the cursor returns the previous position, so this call doubles as the check that (0,
    // 0) was restored.
    EXPECT_EQ(tv_set_cursor(0), tvpos(0, 0));
    const TVMODE* m = tv_mode_info(-1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->columns, 80);
    EXPECT_EQ(m->rows, 25);
}

TEST_F(ConsoleTest, DrawTextStretchInAViewport) {
    tv_fill_screen(0x07, '.');
    TextLines text;
    for (int i = 0; i < 6; ++i) text.lines.push_back("line" + std::to_string(i) + "-abcdefghijklmnop");
    // The viewport covers rows 2 to 4 and columns 10 to 17, three lines of eight cells.
    tv_set_viewport(tvpos(2, 10), tvpos(3, 8));
    TVPOS origin = tvpos(1, 2);  // text line 1, column 2 in the top-left cell
    TVPOS from = tvpos(2, 5), to = tvpos(3, 4);
    tv_draw_text(&text, 0x1F, &origin, &from, &to);
    EXPECT_EQ(row_text(2).substr(10, 8), "........");  // line 1: before the stretch
    EXPECT_EQ(row_text(3).substr(10, 8), "...-abcd");  // line 2 from column 5
    EXPECT_EQ(row_text(4).substr(10, 8), "ne3.....");  // line 3 up to column 4
    EXPECT_EQ(attr_at(3, 13), 0x1F);
    EXPECT_EQ(attr_at(3, 12), 0x07);
    // Whole text: lines past the end and columns past a line are blanks.
    TVPOS far = tvpos(6, 0);
    tv_draw_text(&text, 0x1F, &far, nullptr, nullptr);
    EXPECT_EQ(row_text(2).substr(10, 8), "        ");
    EXPECT_EQ(row_text(4).substr(10, 8), "        ");
    TVPOS near = tvpos(-1, 0);
    tv_draw_text(&text, 0x1F, &near, nullptr, nullptr);
    EXPECT_EQ(row_text(2).substr(10, 8), "        ");
    EXPECT_EQ(row_text(3).substr(10, 8), "line0-ab");
    // Same foreground and background: blanks only.
    tv_draw_text(&text, 0x33, nullptr, nullptr, nullptr);
    EXPECT_EQ(row_text(2).substr(10, 8), "        ");
}

TEST_F(ConsoleTest, ViewportClipsToTheScreen) {
    // Two of the five rows lie above the screen, leaving rows 0 to 2; of the ten columns, 75 to 79
    // remain. The later viewport starts at row 30, below the screen, so nothing is visible and
    // clipping returns 0.
    tv_set_viewport(tvpos(-2, 75), tvpos(5, 10));
    ASSERT_EQ(tv_clip_viewport(), 1);
    tv_fill_viewport(0x2E, '#');
    EXPECT_EQ(row_text(0).substr(75), "#####");
    EXPECT_EQ(row_text(2).substr(75), "#####");
    EXPECT_EQ(row_text(3).substr(75), "     ");
    tv_set_viewport(tvpos(30, 0), tvpos(2, 2));
    EXPECT_EQ(tv_clip_viewport(), 0);
}

TEST_F(ConsoleTest, SavedAreaComesBack) {
    long live = talloc_live();
    tv_fill_screen(0x07, 'a');
    tv_set_viewport(tvpos(3, 3), tvpos(2, 4));
    TVAREA* area = tv_save_area(0);
    ASSERT_NE(area, nullptr);
    // Offsets are in bytes with two bytes a cell, and a row of four cells takes 8.
    EXPECT_EQ(area->offset, (3 * 80 + 3) * 2);
    EXPECT_EQ(area->row_bytes, 8);
    EXPECT_EQ(area->rows, 2);
    // The header and the saved cells share one allocation.
    EXPECT_EQ(talloc_live(), live + 1);
    std::string before = screen_copy();
    tv_fill_viewport(0x4E, 'Z');
    EXPECT_EQ(row_text(4).substr(3, 4), "ZZZZ");
    // Freeing also puts the saved cells back, so no separate restore is needed.
    tv_free_area(area);
    EXPECT_TRUE(screen_copy() == before) << "the screen differs";
    EXPECT_EQ(talloc_live(), live);
    EXPECT_EQ(tv_restore_area(nullptr), -1);
}

TEST_F(ConsoleTest, FrameFromRowAndColumnRuns) {
    uint8_t cells[6];
    con_fill_cells(cells, 3, 0x1E, 0xBA);
    // Six bytes are three cells, written to rows 1, 2 and 3; row 4 must stay untouched.
    tv_cells((1 * 80 + 5) * 2, cells, 6, 1);  // down a column
    EXPECT_EQ(static_cast<uint8_t>(row_text(1)[5]), 0xBA);
    EXPECT_EQ(static_cast<uint8_t>(row_text(3)[5]), 0xBA);
    EXPECT_NE(static_cast<uint8_t>(row_text(4)[5]), 0xBA);
    EXPECT_NE(term.out.find("\xe2\x95\x91"), std::string::npos);  // ║ on the terminal
    // A run past the end of the screen is cut, not overrun.
    uint8_t big[400];
    con_fill_cells(big, 200, 0x07, 'E');
    // From row 24, column 70 only ten cells remain, while the run asks for 200.
    tv_cells((24 * 80 + 70) * 2, big, 400, 0);
    EXPECT_EQ(row_text(24).substr(70), "EEEEEEEEEE");
}

TEST_F(ConsoleTest, PaintRecoloursByCharacterClass) {
    // The escape ends at z, which is no hexadecimal digit, so the string has five characters.
    tv_put_line("Ab1\x80z", 0x07, 0, 0, 5);
    tv_set_viewport(0, tvpos(1, 5));
    // The classes combine as bits: 1 is A to Z, 2 is 0x80 to 0x9F, 4 is every character and 8 is
    // the digits.
    tv_paint(1 | 8, 0x4E);
    EXPECT_EQ(attr_at(0, 0), 0x4E);  // A
    EXPECT_EQ(attr_at(0, 1), 0x07);  // b
    EXPECT_EQ(attr_at(0, 2), 0x4E);  // 1
    EXPECT_EQ(attr_at(0, 3), 0x07);  // Cyrillic capital, not asked for
    tv_paint(2, 0x2E);
    EXPECT_EQ(attr_at(0, 3), 0x2E);
    tv_paint(4, 0x1F);
    EXPECT_EQ(attr_at(0, 4), 0x1F);
}

TEST_F(ConsoleTest, KeyQueueHoldsThirtyTwoCodes) {
    term.type(std::string(33, 'a'));
    EXPECT_EQ(con_getkey(1), 0x1E61);
    int n = 0;
    // con_kbd(1) only looks at the next code; con_kbd(0) takes it, so each round counts one.
    while (con_kbd(1) != 0) {
        con_kbd(0);
        ++n;
    }
    EXPECT_EQ(n, 32);
    EXPECT_EQ(con_kbd(3), 0);
    // With nothing more to read, a read is Esc rather than a hang.
    EXPECT_EQ(con_kbd(0), 0x011B);
}

TEST_F(ConsoleTest, LayoutSwitchAppliesToTypedKeys) {
    // con_layout returns the layout it replaces. The same typed h gives character E0 with a zero
    // high byte under layout 1, and 0x2368 under layout 0.
    EXPECT_EQ(con_layout(1), 0);
    term.type("h");
    EXPECT_EQ(con_getkey(0), 0x00E0);
    EXPECT_EQ(con_layout(0), 1);
    term.type("h");
    EXPECT_EQ(con_getkey(0), 0x2368);
}

TEST(ConsoleSize, FitRule) {
    int rows, cols;
    // A negative size is a minimum: 30 rows satisfy 25 and stay, while 20 grow to 25. The second
    // pair limits growth, so 70 columns stop at 75 instead of reaching 80. In the last case a
    // positive 30 replaces 40 rows, and 0 leaves the 100 columns alone.
    con_fit_size(30, 120, 30, 120, -25, -80, &rows, &cols);
    EXPECT_EQ(rows, 30);
    EXPECT_EQ(cols, 120);
    con_fit_size(20, 70, 50, 200, -25, -80, &rows, &cols);
    EXPECT_EQ(rows, 25);
    EXPECT_EQ(cols, 80);
    con_fit_size(20, 70, 50, 75, -25, -80, &rows, &cols);
    EXPECT_EQ(cols, 75);
    con_fit_size(40, 100, 40, 100, 30, 0, &rows, &cols);
    EXPECT_EQ(rows, 30);
    EXPECT_EQ(cols, 100);
}

}  // namespace
}  // namespace zepa
