// Q7VIEW in a real terminal: a tmux pane of 80 x 25, keys sent one at a
// time (the viewer drops keys typed ahead), the screen read back.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tmux_pane.h"

namespace zepa {
namespace {

using testing::TempDir;
using testing::TmuxPane;

// Starts the real viewer in a tmux pane, sends it keys and compares the text, colours, title and
// exit code that the pane shows. Each test writes its file into a temporary directory, builds the
// command with viewer, and waits for a text on the screen before it sends a key, because the
// viewer would lose keys that come too early. Where something is expected not to appear, there is
// no text to wait for, so the test pauses briefly and then looks.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Changes into the directory first, so that the viewer gets the bare file name, which the status
// row and the title are expected to show.
std::string viewer(const std::string& dir, const std::string& args) {
    return "cd " + dir + " && " + std::string(Q7VIEW_BIN) + " " + args;
}

// All rows but the status row (the last).
std::string text_rows(const std::string& screen) { return screen.substr(0, screen.rfind("File:")); }

class Q7View : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so a machine without tmux reports
    // skipped tests and not failures.
    void SetUp() override {
        if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed";
    }
    TempDir dir;
};

TEST_F(Q7View, TheSameTextWithEveryLineEndShowsTheSameScreen) {
    std::vector<std::string> screens;
    int n = 0;
    for (const char* eol : {"\r\n", "\n", "\n\r", "\r"}) {
        // One subdirectory per line end lets every file be called t.txt, so the same command and
        // status text serve all four.
        std::string sub = dir.file("d" + std::to_string(n++));
        std::filesystem::create_directory(sub);
        std::string text;
        for (const char* l : {"first line", "", "\tindented", "last line"}) text += std::string(l) + eol;
        write_file(sub + "/t.txt", text);
        TmuxPane pane;
        ASSERT_TRUE(pane.start(viewer(sub, "t.txt")));
        ASSERT_TRUE(pane.wait_for("File: t.txt")) << pane.screen();
        std::string s = pane.screen();
        // The tab is expected to reach column 8, and the empty second line to keep its own row,
        // which would be lost if two line ends in a row were taken as one.
        EXPECT_EQ(s.rfind("first line\n\n        indented\nlast line\n", 0), 0u) << s;
        screens.push_back(text_rows(s));
    }
    for (size_t i = 1; i < screens.size(); ++i) EXPECT_EQ(screens[i], screens[0]) << i;
}

TEST_F(Q7View, LongLinesWrapAtTheMarginOption) {
    write_file(dir.file("long.txt"), std::string(25, 'a') + "\n" + std::string(20, 'b') + "\nend\n");
    TmuxPane pane;
    ASSERT_TRUE(pane.start(viewer(dir.file(""), "long.txt -m10")));
    ASSERT_TRUE(pane.wait_for("File: long.txt")) << pane.screen();
    // 25 letters at margin 10 give rows of 10, 10 and 5. The 20 letters b fill two rows exactly,
    // and the line end right after the second belongs to that row, so no empty row comes before
    // "end".
    EXPECT_EQ(pane.screen().rfind("aaaaaaaaaa\naaaaaaaaaa\naaaaa\nbbbbbbbbbb\nbbbbbbbbbb\nend\n", 0), 0u)
        << pane.screen();
}

TEST_F(Q7View, SearchFindsTheNextMatchAndTheStatusSaysWhere) {
    std::string text;
    for (int i = 1; i <= 200; ++i) text += "line " + std::to_string(i) + (i == 150 ? " has the Needle" : "") + "\n";
    write_file(dir.file("s.txt"), text);
    TmuxPane pane;
    ASSERT_TRUE(pane.start(viewer(dir.file(""), "s.txt")));
    ASSERT_TRUE(pane.wait_for("Pos 1:1")) << pane.screen();
    pane.keys("C-f");
    ASSERT_TRUE(pane.wait_for("FIND:")) << pane.screen();
    pane.keys("-l needle");  // typed ahead of the box: it keeps every key
    // The typed word is in lower case and the text has a capital N, so this match also shows that
    // the search ignores case.
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for("Pos 150:18")) << pane.screen();
    EXPECT_EQ(pane.screen().find("FIND:"), std::string::npos) << "the box is gone";
    // The match, and only the match, is painted in the highlight attribute
    // (blue on yellow).
    std::string colours = pane.screen_colours();
    // The colour codes switch directly before the N and back directly after the last e, so a
    // highlight that is too wide or too narrow fails.
    EXPECT_NE(colours.find("has the \x1b[34m\x1b[103mNeedle\x1b[37m\x1b[44m"), std::string::npos) << colours;
    // Not found again: the position stays.
    pane.keys("C-n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(pane.screen().find("Pos 150:18"), std::string::npos) << pane.screen();
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("EXITED rc=0")) << pane.screen();
}

TEST_F(Q7View, ControlBytesAreDrawnAsTheirPictures) {
    write_file(dir.file("c.txt"), std::string("bell\x07 esc\x1b[2J csi\x9b end\n"));
    TmuxPane pane;
    ASSERT_TRUE(pane.start(viewer(dir.file(""), "c.txt")));
    ASSERT_TRUE(pane.wait_for("File: c.txt")) << pane.screen();
    std::string s = pane.screen();
    // Sent raw, ESC [2J would clear the screen and wipe out the row. All of it must be there, with
    // each control byte drawn as one character and the "[2J" left as plain text.
    EXPECT_EQ(s.rfind("bell• esc←[2J csiЫ end\n", 0), 0u) << s;
}

TEST_F(Q7View, TitleAttributesAndCodesOnTheCommandLine) {
    write_file(dir.file("t.txt"), "text\n");
    {
        TmuxPane pane;
        ASSERT_TRUE(pane.start(viewer(dir.file(""), "t.txt")));
        ASSERT_TRUE(pane.wait_for("File: t.txt")) << pane.screen();
        EXPECT_EQ(pane.title(), "q7View - t.txt\n");
    }
    {
        TmuxPane pane;  // only the text attribute: no status row
        // The words between the file name and the option are joined into one title, without quotes
        // on the command line.
        ASSERT_TRUE(pane.start(viewer(dir.file(""), "t.txt My Title -a1E")));
        ASSERT_TRUE(pane.wait_for("text")) << pane.screen();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(pane.screen().find("File:"), std::string::npos) << pane.screen();
        EXPECT_EQ(pane.title(), "My Title\n");
    }
    struct {
        const char* args;
        const char* rc;
        const char* shows;
    } cases[] = {
        {"", "EXITED rc=1", "Usage:"},
        {"t.txt -z", "EXITED rc=2", "Usage:"},
        {"missing.txt", "EXITED rc=104", ""},
    };
    for (const auto& c : cases) {
        TmuxPane pane;
        ASSERT_TRUE(pane.start(viewer(dir.file(""), c.args)));
        ASSERT_TRUE(pane.wait_for(c.rc)) << c.args << "\n" << pane.screen();
        EXPECT_NE(pane.screen().find(c.shows), std::string::npos) << c.args;
    }
    TmuxPane narrow;  // narrower than the viewer's 20 columns
    // 19 columns is one below the minimum, so the viewer must exit with an error code instead of
    // drawing.
    ASSERT_TRUE(narrow.start(viewer(dir.file(""), "t.txt"), 19, 25));
    ASSERT_TRUE(narrow.wait_for("rc=1")) << narrow.screen();
}

TEST_F(Q7View, TheTerminalIsGivenBackOnEscAndOnSigterm) {
    write_file(dir.file("t.txt"), "some text\n");
    for (bool by_signal : {false, true}) {
        TmuxPane pane;
        ASSERT_TRUE(pane.start(viewer(dir.file(""), "t.txt")));
        ASSERT_TRUE(pane.wait_for("File: t.txt")) << pane.screen();
        if (by_signal) kill(pane.program_pid(), SIGTERM);
        else pane.keys("Escape");
        // 143 is 128 + 15, the usual exit code for an end by SIGTERM; Esc is a normal end with 0.
        ASSERT_TRUE(pane.wait_for(by_signal ? "EXITED rc=143" : "EXITED rc=0")) << pane.screen();
        EXPECT_EQ(pane.screen().find("some text"), std::string::npos) << "the alternate screen is gone";
        // Typed text shows up only if terminal echo is on again, so this proves that the input
        // mode was restored as well as the screen.
        pane.keys("-l echoed-again");
        EXPECT_TRUE(pane.wait_for("echoed-again")) << pane.screen();
    }
}

}  // namespace
}  // namespace zepa
