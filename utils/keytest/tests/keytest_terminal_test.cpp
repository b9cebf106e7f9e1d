// keytest in a real terminal, and without one.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "run_program.h"
#include "tmux_pane.h"

namespace zepa {
namespace {

using testing::TmuxPane;

// Gives each test its own running keytest. Waiting for the first prompt matters because
// keytest_main prints it only after con_open, so keys are not sent before the keyboard has been
// set up.
class Keytest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed";
        ASSERT_TRUE(pane.start(KEYTEST_BIN));
        ASSERT_TRUE(pane.wait_for("Press a key:")) << pane.screen();
    }
    // Sends one key and waits for its line.
    void press(const std::string& key, const std::string& line) {
        // A failed ASSERT leaves only this helper, so the calling test goes on to its next key.
        pane.keys(key);
        ASSERT_TRUE(pane.wait_for(line)) << key << " -> " << line << "\n" << pane.screen();
    }
    TmuxPane pane;
};

TEST_F(Keytest, ShowsCodesAndNamesOfKeysWithModifiers) {
    struct {
        const char* key;
        const char* line;
    } keys[] = {
        {"F11", "8500 = F11"},         {"BTab", "0F00 = Shft-Tab"},  {"a", "1E61 = a"},
        {"C-a", "1E01 = Ctrl-A"},      {"C-c", "2E03 = Ctrl-C"},     {"M-x", "2D00 = Alt-X"},
        {"C-Left", "7300 = Ctrl-left"}, {"S-F5", "5800 = Shft-F5"},  {"M-F1", "6800 = Alt-F1"},
        {"C-PageUp", "8400 = Ctrl-PgUp"}, {"Home", "4700 = Home"},   {"DC", "5300 = Del"},
        {"Space", "3920 = Space"},     {"Enter", "1C0D = Enter"},
    };
    for (const auto& k : keys) press(k.key, k.line);
    pane.bytes("1b 5b 45");  // keypad 5 without Num Lock
    ASSERT_TRUE(pane.wait_for("4C00 = numeric 5")) << pane.screen();
    // Only the character is checked here, not the code in front of it.
    pane.keys("-l я");
    ASSERT_TRUE(pane.wait_for("= я")) << pane.screen();
}

TEST_F(Keytest, ThreeEscInARowEndIt) {
    press("Escape", "011B = Esc");
    // The first Esc line is still on the screen, so waiting for that line alone could succeed
    // before the second key arrives. The expected text therefore spans both lines.
    press("Escape", "011B = Esc\nPress a key: 011B = Esc");
    press("a", "1E61 = a");  // two Esc, then another key: the count starts again
    press("Escape", "1E61 = a\nPress a key: 011B = Esc");
    // The Esc just pressed made the count 1, this byte makes it 2 and Ctrl-[ makes it 3. The pause
    // separates the two, so that the first is read as a key by itself and not as the start of a
    // longer sequence.
    pane.bytes("1b");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pane.keys("C-[");  // Ctrl-[ is an Esc too
    ASSERT_TRUE(pane.wait_for("EXITED rc=0")) << pane.screen();
    pane.keys("-l echoed-again");
    EXPECT_TRUE(pane.wait_for("echoed-again")) << "the terminal echoes again\n" << pane.screen();
}

// 143 is 128 plus 15, the number of SIGTERM. It differs from the 0 that keytest_main returns, so
// this covers restoring the terminal on a path other than the normal end.
TEST_F(Keytest, SigtermGivesTheTerminalBack) {
    press("a", "1E61 = a");
    kill(pane.program_pid(), SIGTERM);
    ASSERT_TRUE(pane.wait_for("EXITED rc=143")) << pane.screen();
    pane.keys("-l echoed-again");
    EXPECT_TRUE(pane.wait_for("echoed-again")) << pane.screen();
}

TEST(KeytestPlain, WithoutATerminalKeysComeFromStandardInput) {
    // The literal is split after the second \x1b because a hexadecimal escape takes in every hex
    // digit that follows, and "b" is one. The input holds two Esc, a "b" that resets the count,
    // then the three that end the program.
    auto r = testing::run_without_terminal(KEYTEST_BIN, {}, "a\x1b\x1b" "b\x1b\x1b\x1b");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Press a key: 1E61 = a\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Press a key: 3062 = b\n"), std::string::npos) << r.out;
    // Searching backwards finds the final Esc line; a prompt after it would mean that the loop had
    // gone round again.
    size_t last = r.out.rfind("011B = Esc");
    EXPECT_NE(last, std::string::npos);
    EXPECT_EQ(r.out.find("Press a key:", last), std::string::npos) << "it ends after the third Esc";
}

}  // namespace
}  // namespace zepa
