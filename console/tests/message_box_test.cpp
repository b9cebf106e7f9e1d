// The console message box, the yes/no question and the fatal report.
#include <gtest/gtest.h>

#include "cell_screen.h"
#include "mem_terminal.h"
#include "message_box.h"
#include "tagged_alloc.h"

namespace zepa {
namespace {

class MessageBoxTest : public testing::ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        cmsg_set_language('E');
    }
};

TEST_F(MessageBoxTest, AnyKeyBoxShowsTheAdditionAndRestoresTheRow) {
    tv_fill_screen(0x17, '-');
    std::string before = screen_copy();
    term.type("k");
    EXPECT_EQ(cmsg_box("hello %d", 'a', 'e', 5), 0x256B);
    // The addition (message 19) follows the text, in yellow on red.
    EXPECT_NE(term.out.find(sgr_of(0x4E) + "hello 5Message #19 file 'q7upm'"), std::string::npos);
    EXPECT_TRUE(screen_copy() == before) << "the screen differs";
}

TEST_F(MessageBoxTest, LongTextIsCutAtTheRightEdge) {
    std::string text(100, 'w');
    text.replace(0, 3, "abc");
    cmsg_show(text.c_str(), 'e', 'i');  // left on the screen
    EXPECT_EQ(row_text(24), text.substr(0, 80));
    EXPECT_EQ(attr_at(24, 0), 0x71);
}

struct Answer {
    const char* typed;
    int result;
};

void expect_answers(testing::MemTerminal& term, const std::vector<Answer>& answers) {
    for (const auto& a : answers) {
        term.type(a.typed);
        EXPECT_EQ(cmsg_show("Go on?", 'c', 'q'), a.result) << a.typed;
        EXPECT_EQ(con_getkey(1), 0) << a.typed;  // every typed key was read
    }
}

TEST_F(MessageBoxTest, YesNoInEnglish) {
    expect_answers(term, {{"y", 0}, {"Y", 0}, {"N", -1}, {"n", -1}, {"\x1b", -2}, {"xy", 0},
                          // keys without a character answer nothing (Ctrl-Up, keypad 5)
                          {"\x1b[1;5A\x1b[En", -1},
                          {"\xd1\x82", -1}});  // т, the N key of the Russian layout
    con_layout(1);
    expect_answers(term, {{"y", 0}, {"n", -1}});  // н and т under the Russian layout
    con_layout(0);
}

TEST_F(MessageBoxTest, YesNoInRussian) {
    cmsg_set_language('R');
    expect_answers(term, {{"y", -1}, {"l", 0}, {"\xd0\x94", 0}, {"\xd0\xbd", -1}, {"\x1b", -2}});
    cmsg_set_language('E');
}

// Boxes of kind 'n' keep their slots for the rest of the process: run in a
// child of its own so that the other tests keep theirs.
TEST_F(MessageBoxTest, FiveSavedAreasAtMost) {
    EXPECT_EXIT(
        {
            long live = talloc_live();
            for (int i = 0; i < 6; ++i) cmsg_show("stay", 'n', 'i');
            bool five = talloc_live() == live + 5;
            // With every slot taken a waiting box saves nothing and restores nothing.
            term.type("a");
            cmsg_show("full", 'm', 'i');
            bool unsaved = talloc_live() == live + 5 && row_text(24).substr(0, 4) == "full";
            std::exit(five && unsaved ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MessageBoxTest, ErRoundTripsAsTheKeyItSitsOn) {
    con_layout(1);
    term.type("h");
    EXPECT_EQ(cmsg_getkey(0), 0x23E0);
    con_layout(0);
}

TEST_F(MessageBoxTest, FatalReportGoesOnOrEnds) {
    term.type_on_wait(" ");
    EXPECT_EQ(con_trouble(0, nullptr), 0);
    EXPECT_NE(term.out.find("q7trouble: MSG IS ABSENT"), std::string::npos);
    term.type("z");
    EXPECT_EQ(con_trouble(1, "shown in a box"), 0);
    EXPECT_EXIT(
        {
            term.type_on_wait("\x1b");
            con_trouble(0, "fatal");
        },
        ::testing::ExitedWithCode(255), "");
}

}  // namespace
}  // namespace zepa
