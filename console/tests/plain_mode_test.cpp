// Without a terminal: the demonstration program through a pipe. Windows and
// the bottom line become plain output lines, a key is one byte of standard
// input and end of input reads as Esc.
#include <gtest/gtest.h>

#include "run_program.h"

namespace zepa {
namespace {

using testing::run_without_terminal;

TEST(PlainMode, KeysFromAPipeAndLinesOnStandardOutput) {
    // The first key closes the message box; then every key is echoed.
    auto r = run_without_terminal(CONSOLE_DEMO, {"-n"}, "xa1\n\x1b");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "ZEPA console demo\n"
              "console-demo: started\n"
              "Press keys to see their codes; Esc ends. Message #19 file 'q7upm'\n"
              "Window ready\n"
              "Key 1E61\n"
              "Key 0231\n"
              "Key 1C0D\n"
              "Key 011B\n"
              "console-demo: 4 keys\n");
}

TEST(PlainMode, EndOfInputReadsAsEsc) {
    auto r = run_without_terminal(CONSOLE_DEMO, {"-n"}, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Key 011B\nconsole-demo: 1 keys\n"), std::string::npos) << r.out;
}

TEST(PlainMode, BadOptionIsRefused) {
    auto r = run_without_terminal(CONSOLE_DEMO, {"-z"}, "");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
}

TEST(PlainMode, CyrillicBytesAreKeysOfTheirLetters) {
    auto r = run_without_terminal(CONSOLE_DEMO, {"-n"}, "x\xa9");  // й in code page 866
    EXPECT_NE(r.out.find("Key 10A9\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zepa
