// Drawing a long text of the engine.
#include <gtest/gtest.h>

#include "ld_text_source.h"
#include "mem_terminal.h"
#include "attach.h"

namespace zepa {
namespace {

class LdTextTest : public testing::ConsoleTest {
protected:
    // The engine is attached before the console is set up, and TearDown undoes the two in reverse
    // order.
    void SetUp() override {
        dll_attach();
        ConsoleTest::SetUp();
    }
    void TearDown() override {
        ConsoleTest::TearDown();
        dll_detach();
    }
};

// The middle line is 51 characters and spans two chunks, so line(1) must join them without a gap
// or a break.
TEST_F(LdTextTest, LinesAcrossChunksAreDrawn) {
    std::string longer(50, 'x');  // two chunks
    std::string all = "first\n" + longer + "z\nlast";
    LD_TEXT* ld = q7ldftxt(all.c_str(), nullptr);
    ASSERT_NE(ld, nullptr);
    LdTextSource source(ld);
    ASSERT_EQ(source.line_count(), 3);
    EXPECT_EQ(source.line(1), longer + "z");
    // Row 2, column 0, three rows of 60 columns: the three lines land on screen rows 2 to 4.
    tv_set_viewport(tvpos(2, 0), tvpos(3, 60));
    tv_draw_text(&source, 0x1F, nullptr, nullptr, nullptr);
    EXPECT_EQ(row_text(2).substr(0, 6), "first ");
    EXPECT_EQ(row_text(3).substr(0, 52), longer + "z ");
    EXPECT_EQ(row_text(4).substr(0, 5), "last ");
    q7ldtxtdl(ld);
}

// The holder has only its text pointer set and its size is zero, yet it counts as one line. A null
// text has no lines.
TEST_F(LdTextTest, PlainStringHolderAndAnEmptyText) {
    char text[] = "held";
    LD_TEXT holder{};
    holder.text = text;
    LdTextSource one(&holder);
    ASSERT_EQ(one.line_count(), 1);
    EXPECT_EQ(one.line(0), "held");
    LdTextSource none(nullptr);
    EXPECT_EQ(none.line_count(), 0);
}

// The walk must stop when links lead back: a and b point at each other, so two lines are counted
// and not an endless run.
TEST_F(LdTextTest, DamagedLinksEndTheWalk) {
    LD_TEXT a{}, b{};
    for (LD_TEXT* c : {&a, &b}) {
        c->size = 40;
        c->text = c->buf;
    }
    a.buf[0] = 'a';
    b.buf[0] = 'b';
    a.next_line = &b;
    b.next_line = &a;  // a ring of lines
    LdTextSource ring(&a);
    EXPECT_EQ(ring.line_count(), 2);
    b.size = 7;  // a bad chunk shows nothing
    a.next_chunk = &b;
    EXPECT_EQ(LdTextSource(&a).line(0), "a");
}

}  // namespace
}  // namespace zepa
