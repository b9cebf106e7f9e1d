// End to end in a real terminal: the demonstration program in a tmux pane,
// driven with keys, read back as a person would see it, and the terminal
// given back at the end.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tmux_pane.h"

namespace zepa {
namespace {

using testing::TmuxPane;

TEST(TerminalDemo, WindowFrameBoxAndKeyCodesThenTheTerminalIsBack) {
    if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed";
    TmuxPane pane;
    ASSERT_TRUE(pane.start(std::string(CONSOLE_DEMO) + " -n"));
    ASSERT_TRUE(pane.wait_for("Press keys to see their codes")) << pane.screen();
    std::string s = pane.screen();
    EXPECT_NE(s.find("ZEPA console demo"), std::string::npos);
    EXPECT_NE(s.find("╔══"), std::string::npos) << s;
    EXPECT_NE(s.find("══╝"), std::string::npos) << s;

    // A smaller terminal shows part of the screen; grown back, all of it is drawn again.
    pane.resize(60, 20);
    EXPECT_TRUE(pane.wait_gone("Press keys")) << pane.screen();
    pane.resize(80, 25);
    EXPECT_TRUE(pane.wait_for("Press keys to see their codes")) << pane.screen();
    EXPECT_NE(pane.screen().find("══╝"), std::string::npos) << pane.screen();

    pane.keys("x");  // closes the message box
    ASSERT_TRUE(pane.wait_for("Window ready")) << pane.screen();
    pane.keys("F11");
    pane.keys("BTab");
    pane.keys("C-PageUp");
    pane.keys("a");
    pane.keys("Up");
    ASSERT_TRUE(pane.wait_for("Key 4800")) << pane.screen();
    s = pane.screen();
    for (const char* line : {"║Key 8500", "║Key 0F00", "║Key 8400", "║Key 1E61", "║Key 4800"})
        EXPECT_NE(s.find(line), std::string::npos) << line << "\n" << s;
    EXPECT_EQ(s.find("Press keys"), std::string::npos) << "the box is gone";

    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("Key 011B")) << pane.screen();
    pane.keys("Space");  // the window's last page waits for a key
    ASSERT_TRUE(pane.wait_for("EXITED rc=0")) << pane.screen();
    s = pane.screen();
    // The alternate screen is gone: no frame left, and what the program
    // printed while the screen was up appears now, in order.
    EXPECT_EQ(s.find("╔"), std::string::npos) << s;
    size_t started = s.find("console-demo: started"), keys = s.find("console-demo: 6 keys");
    EXPECT_NE(started, std::string::npos) << s;
    EXPECT_NE(keys, std::string::npos) << s;
    EXPECT_LT(started, keys);
    // And the terminal is back in its normal mode: typed text echoes.
    pane.keys("-l hello-echo");
    EXPECT_TRUE(pane.wait_for("hello-echo")) << pane.screen();
}

// A stop is obeyed only under a shell with job control (an orphaned process
// group ignores it), so the program runs under an interactive shell here.
TEST(TerminalDemo, StopGivesTheTerminalBackAndContinueTakesItAgain) {
    if (!TmuxPane::available() || system("command -v bash >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux or bash is not installed";
    TmuxPane pane;
    ASSERT_TRUE(pane.start("bash --norc --noprofile -i"));
    pane.keys(std::string("-l '") + CONSOLE_DEMO + " -n'");
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for("Press keys to see their codes")) << pane.screen();
    pid_t pid = pane.program_pid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGTSTP);
    ASSERT_TRUE(pane.wait_for("Stopped")) << pane.screen();
    EXPECT_EQ(pane.screen().find("╔"), std::string::npos) << pane.screen();
    pane.keys("-l fg");
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for("Press keys to see their codes")) << pane.screen();
    EXPECT_NE(pane.screen().find("╔══"), std::string::npos) << pane.screen();
    pane.keys("x");
    ASSERT_TRUE(pane.wait_for("Window ready")) << pane.screen();
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("Key 011B")) << pane.screen();
    pane.keys("Space");
    EXPECT_TRUE(pane.wait_for("console-demo: 1 keys")) << pane.screen();
}

TEST(TerminalDemo, TerminalIsGivenBackWhenASignalEndsTheProgram) {
    if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed";
    TmuxPane pane;
    ASSERT_TRUE(pane.start(std::string(CONSOLE_DEMO) + " -n"));
    ASSERT_TRUE(pane.wait_for("Press keys to see their codes")) << pane.screen();
    pid_t pid = pane.program_pid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    ASSERT_TRUE(pane.wait_for("EXITED rc=143")) << pane.screen();
    std::string s = pane.screen();
    EXPECT_EQ(s.find("╔"), std::string::npos) << s;
    pane.keys("-l echo-after-signal");
    EXPECT_TRUE(pane.wait_for("echo-after-signal")) << pane.screen();
}

}  // namespace
}  // namespace zepa
