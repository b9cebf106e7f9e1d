// The console as the engine's user-interface back end.
#include <gtest/gtest.h>

#include "cell_screen.h"
#include "console_ui.h"
#include "mem_terminal.h"
#include "message_box.h"
#include "print_channels.h"
#include "trace_sink.h"
#include "temp_dir.h"

namespace zepa {
namespace {

class ConsoleUiTest : public testing::ConsoleTest {
protected:
    const UiOps& ops = con_ui_ops();
};

TEST_F(ConsoleUiTest, RecoveryQuestionOnTheBottomLine) {
    tv_fill_screen(0x07, '.');
    std::string before = row_text(24);
    term.type_on_wait("\x1b");
    EXPECT_EQ(ops.yes_no(UiQuestion::Recovery, "ZEPA", "Recover file 'data/orders.da'? "), 0);
    // Centred in yellow on green: 40 characters, 20 blanks before them.
    EXPECT_NE(term.out.find("\x1b[25;1H" + sgr_of(0x2E) + std::string(20, ' ') + "Recover file 'data/orders.da'? (ESC=NO)"),
              std::string::npos);
    EXPECT_EQ(row_text(24), before);
    term.type_on_wait("n");  // any key but Esc lets the roll-back go ahead
    EXPECT_EQ(ops.yes_no(UiQuestion::Recovery, "ZEPA", "Recover file 'b.da'? "), 1);
    // Nobody left to answer: the roll-back goes ahead.
    EXPECT_EQ(ops.yes_no(UiQuestion::Recovery, "ZEPA", "Recover file 'c.da'? "), 1);
}

TEST_F(ConsoleUiTest, OtherQuestionsAreYesNoBoxes) {
    cmsg_set_language('E');
    term.type("y");
    EXPECT_EQ(ops.yes_no(UiQuestion::Other, "ZEPA", "Go on?"), 1);
    term.type("\x1b");
    EXPECT_EQ(ops.yes_no(UiQuestion::Other, "ZEPA", "Go on?"), 0);
}

TEST_F(ConsoleUiTest, PrintGoesToItsChannelAndFatalBoxAnswers) {
    testing::TempDir dir;
    std::string path = dir.file("trace.txt");
    prn_open_file("TRACE", path.c_str())->kind |= UCB_OPTION;
    EXPECT_EQ(ops.print("TRACE", "100% done\n"), 0);  // the text is not a format
    EXPECT_EQ(testing::TempDir::read(path), "100% done\n");
    prn_close("TRACE");
    term.type_on_wait(" ");
    EXPECT_EQ(ops.fatal_box("disk on fire"), 1);
    EXPECT_NE(term.out.find(sgr_of(0x4E)), std::string::npos);
    term.type("k");
    EXPECT_EQ(ops.message_box("note", 'm', 'i'), 0x256B);
    term.type_on_wait("\x1b");
    EXPECT_EQ(ops.fatal_box("disk on fire"), 0);  // Cancel: the console is given back first
    EXPECT_FALSE(term.opened);
}

TEST_F(ConsoleUiTest, EngineTextsReachTheConsoleOnceInstalled) {
    const UiOps* previous = con_install_ui();
    testing::TempDir dir;
    std::string path = dir.file("debug.txt");
    prn_open_file("DEBUG", path.c_str())->kind |= UCB_OPTION;
    trc_print("DEBUG", "value %d\n", 7);
    EXPECT_EQ(testing::TempDir::read(path), "value 7\n");
    prn_close("DEBUG");
    term.type("k");
    msg_show("boxed text", 'm', 'i');
    EXPECT_NE(term.out.find("boxed text"), std::string::npos);
    EXPECT_EQ(con_getkey(1), 0);  // the box took the key
    term.type_on_wait(" ");
    EXPECT_EQ(q7trouble(0, "engine trouble"), 0);
    EXPECT_NE(term.out.find("engine trouble"), std::string::npos);
    ui_install(previous);
}

}  // namespace
}  // namespace zepa
