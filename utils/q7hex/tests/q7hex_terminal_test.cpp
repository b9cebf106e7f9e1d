// Q7HEX in a real terminal: a tmux pane of 80 x 25 (23 lines of bytes, a
// page move of 22 lines), keys sent one at a time, the screen read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "temp_dir.h"
#include "tmux_pane.h"

namespace zepa {
namespace {

using testing::TempDir;
using testing::TmuxPane;

// The command first changes into the test's directory, so files can be named without a path and
// error messages show the short name.
std::string hex(const std::string& dir, const std::string& args) {
    return "cd " + dir + " && " + std::string(Q7HEX_BIN) + " " + args;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class Q7Hex : public ::testing::Test {
protected:
    void SetUp() override {
        // Without tmux the tests are skipped instead of failing, since none of them can run
        // without a pane.
        if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed";
    }
    // Sends a key and waits for the status row to say `pos`.
    void key_to(TmuxPane& pane, const std::string& key, const std::string& pos) {
        pane.keys(key);
        ASSERT_TRUE(pane.wait_for(pos)) << key << " -> " << pos << "\n" << pane.screen();
    }
    void go(TmuxPane& pane, const std::string& address, const std::string& pos) {
        pane.keys("M-g");
        ASSERT_TRUE(pane.wait_for(" Addr:")) << pane.screen();
        pane.keys("End");
        // The box keeps the previous address, so it is emptied first; 40 backspaces from the end
        // cover its full field length.
        for (int i = 0; i < 40; ++i) pane.keys("BSpace");  // the box keeps every key typed ahead
        // The text is sent literally, and the -- keeps an address such as -5 from being read as an
        // option.
        pane.keys("-l -- \"" + address + "\"");
        pane.keys("Enter");
        ASSERT_TRUE(pane.wait_gone(" Addr:")) << pane.screen();
        ASSERT_TRUE(pane.wait_for(pos)) << address << " -> " << pos << "\n" << pane.screen();
    }
    TempDir dir;
};

TEST_F(Q7Hex, AnEmptyFileShowsOneBlankLineAtPositionZero) {
    write_file(dir.file("e.bin"), "");
    TmuxPane pane;
    ASSERT_TRUE(pane.start(hex(dir.file(""), "e.bin")));
    ASSERT_TRUE(pane.wait_for("Pos: 0 ")) << pane.screen();
    EXPECT_EQ(pane.row(1), "00000000:                           |");
    EXPECT_EQ(pane.row(2), "");
    EXPECT_NE(pane.row(24).find("100%"), std::string::npos) << pane.row(24);
    // None of these keys may move the cursor in an empty file. As the position does not change
    // there is nothing to wait for, hence the fixed pause before the check.
    for (const char* k : {"End", "Down", "C-End", "PageDown", "Right"}) pane.keys(k);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(pane.row(24).find("Pos: 0 "), std::string::npos) << pane.screen();
}

TEST_F(Q7Hex, ASeventeenByteFileMovesByBytesLinesAndEnds) {
    write_file(dir.file("s.bin"), "0123456789abcdefX");
    TmuxPane pane;
    ASSERT_TRUE(pane.start(hex(dir.file(""), "s.bin")));
    ASSERT_TRUE(pane.wait_for("Pos: 0 ")) << pane.screen();
    EXPECT_EQ(pane.row(1), "00000000:  30 31 32 33 34 35 36 37  |38 39 61 62 63 64 65 66   0123456789abcdef");
    EXPECT_EQ(pane.row(2), "00000010:  58                       |                          X");
    // The size 17 appears as hexadecimal 11 and decimal 17, and the first byte counts as 1 of 17,
    // which is 5%.
    EXPECT_EQ(pane.row(24), "00000000:                11=17                    Pos: 0                      5%");
    key_to(pane, "End", "Pos: 16 ");
    EXPECT_NE(pane.row(24).find("100%"), std::string::npos);
    pane.keys("Right");  // on the last byte: nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_NE(pane.row(24).find("Pos: 16 "), std::string::npos);
    key_to(pane, "Up", "Pos: 0 ");
    key_to(pane, "Right", "Pos: 1 ");
    key_to(pane, "Right", "Pos: 2 ");
    key_to(pane, "C-PageDown", "Pos: 2 ");  // column 2 lies past the end: the line before
    key_to(pane, "C-Right", "Pos: 15 ");
    key_to(pane, "Right", "Pos: 16 ");      // over the line's edge
    key_to(pane, "Left", "Pos: 15 ");
    key_to(pane, "C-End", "Pos: 16 ");
    key_to(pane, "C-PageUp", "Pos: 0 ");    // first line, same column
    key_to(pane, "Escape", "EXITED rc=0");
}

TEST_F(Q7Hex, TheAddressBoxEvaluatesExpressionsInTheCodePage) {
    // 70000 bytes are more than one refill reads, so the jumps also make the viewer load other
    // parts of the file.
    write_file(dir.file("a.bin"), std::string(70000, '\x01'));
    TmuxPane pane;
    ASSERT_TRUE(pane.start(hex(dir.file(""), "a.bin")));
    ASSERT_TRUE(pane.wait_for("Pos: 0 ")) << pane.screen();
    go(pane, "0x100+16", "Pos: 272 ");
    EXPECT_EQ(pane.row(1).substr(0, 9), "00000000:") << "the page stays while the address is on it";
    go(pane, "0x10<4", "Pos: 256 ");
    go(pane, "'A'", "Pos: 65 ");
    go(pane, "10/0", "Pos: 0 ");
    go(pane, "1000", "Pos: 1000 ");
    go(pane, "-5", "Pos: 1000 ");  // a negative address is ignored
    // The product 4294967294 is far beyond the file and is cut to 70000 - 1.
    go(pane, "0x7fffffff*2", "Pos: 69999 ");  // past the end: the last byte
    key_to(pane, "M-F2", "Win(1251)");
    go(pane, "'А'", "Pos: 192 ");  // Cyrillic А is 0xC0 in Windows-1251
}

TEST_F(Q7Hex, AFileBeyondFourGigabytesShowsTheHighAddressBits) {
    std::string path = dir.file("big.bin");
    {
        std::ofstream f(path, std::ios::binary);
        f.seekp(0x100000010LL);
        f << "MARK";
    }
    // truncate extends the file to 5 GiB with bytes that read as zero, so nothing has to be
    // written in full and a file system with sparse files stores little.
    ASSERT_EQ(truncate(path.c_str(), 5LL << 30), 0);
    TmuxPane pane;
    ASSERT_TRUE(pane.start(hex(dir.file(""), "big.bin")));
    ASSERT_TRUE(pane.wait_for("Pos: 0 ")) << pane.screen();
    EXPECT_NE(pane.row(24).find("140000000=5368709120"), std::string::npos) << pane.row(24);
    // The last byte is 5 * 2^30 - 1, or 0x13FFFFFFF. Its line starts at 0x13FFFFFF0, which
    // explains the 1 in the title and status rows and the 3FFFFFF0 beside the bytes.
    key_to(pane, "C-End", "Pos: 5368709119 ");
    EXPECT_EQ(pane.row(0).substr(0, 9), "00000001:") << "the top line's high bits";
    EXPECT_EQ(pane.row(23).substr(0, 9), "3FFFFFF0:") << "each line: the low bits";
    EXPECT_EQ(pane.row(24).substr(0, 9), "00000001:") << pane.row(24);
    EXPECT_NE(pane.row(24).find("100%"), std::string::npos);
    go(pane, "0x100000010", "Pos: 4294967312 ");
    EXPECT_EQ(pane.row(1).substr(0, 34), "00000010:  4d 41 52 4b 00 00 00 00") << pane.screen();
    EXPECT_NE(pane.row(1).find("MARK"), std::string::npos);
    // The cursor's count 4294967313 and the size become 42949673 and 53687091 after the division,
    // which gives 80%.
    EXPECT_NE(pane.row(24).find(" 80%"), std::string::npos) << "above 32 bits both are divided by 100";
    // Cursor and top both advance by 22 * 16 = 352, so the top line goes from 0x100000010 to
    // 0x100000170.
    key_to(pane, "PageDown", "Pos: 4294967664 ");  // 22 lines of 16
    EXPECT_EQ(pane.row(1).substr(0, 9), "00000170:");
    key_to(pane, "Down", "Pos: 4294967680 ");
    key_to(pane, "PageUp", "Pos: 4294967328 ");
    key_to(pane, "C-Home", "Pos: 0 ");
    EXPECT_EQ(pane.row(0).substr(0, 9), "00000000:");
}

// 1,198 lines of bytes are more than the 16 KiB that a refill reads: the
// refill grows with the page, and every line shows its own bytes.
TEST_F(Q7Hex, AVeryTallTerminalShowsEveryLineOfThePage) {
    std::string bytes;
    for (uint32_t off = 0; off < 40000; off += 16) {
        // Each line begins with its own offset, low byte first, so a line drawn from the wrong
        // place in the buffer is recognised by its bytes and not just its address.
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((off >> (8 * i)) & 0xFF);
        bytes += std::string(12, '\xAB');
    }
    write_file(dir.file("t.bin"), bytes);
    TmuxPane pane;
    // 1200 rows leave 1198 lines, or 19168 bytes. The refill must therefore grow to 19168 + 8192 =
    // 27360 bytes, which the 40000-byte file can supply.
    ASSERT_TRUE(pane.start(hex(dir.file(""), "t.bin"), 80, 1200));
    // A screen this tall takes the console a while to fill under the sanitizers.
    ASSERT_TRUE(pane.wait_for("Pos: 0 ", 30)) << pane.row(1199);
    std::string screen = pane.screen();
    for (uint32_t line = 0; line < 1198; ++line) {
        uint32_t off = line * 16;
        char want[40];
        // The leading newline ties the match to the start of a screen row; the first line has one
        // too, because the title row stands above it.
        std::snprintf(want, sizeof want, "\n%08X:  %02x %02x %02x %02x ab", off, off & 0xFF, (off >> 8) & 0xFF,
                      (off >> 16) & 0xFF, off >> 24);
        ASSERT_NE(screen.find(want), std::string::npos) << want;
    }
}

TEST_F(Q7Hex, AltF2ShowsWindows1251TextReadable) {
    write_file(dir.file("w.txt"), "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0!");  // "Привет, мир!" in Windows-1251
    TmuxPane pane;
    ASSERT_TRUE(pane.start(hex(dir.file(""), "w.txt")));
    ASSERT_TRUE(pane.wait_for("Dos(866)")) << pane.screen();
    // Under the starting code page the same bytes show as other characters, so the later match
    // proves that the switch changed the display.
    EXPECT_EQ(pane.screen().find("Привет"), std::string::npos);
    key_to(pane, "M-F2", "Win(1251)");
    EXPECT_NE(pane.row(1).find("Привет, мир!"), std::string::npos) << pane.row(1);
    EXPECT_NE(pane.row(0).find("/w.txt"), std::string::npos) << "the full path in the title";
    key_to(pane, "M-F3", "Koi8-R");
    EXPECT_EQ(pane.title(), "q7Hex - w.txt\n");
}

// The exit status is the error code without its sign, so -104 ends as 104, while wrong arguments
// print the usage text and end with 1.
TEST_F(Q7Hex, ErrorsAreReportedWithTheirCodes) {
    write_file(dir.file("f.bin"), "x");
    struct {
        const char* args;
        int cols, rows;
        const char* shows;
        const char* rc;
    } cases[] = {
        {"missing.bin", 80, 25, "Q7HEX: Error=-104: Can't open file: missing.bin", "EXITED rc=104"},
        {"f.bin", 79, 25, "Q7HEX: Error=-98: Too small window", "EXITED rc=98"},
        {"f.bin", 80, 3, "Too small window", "rc=98"},
        {"f.bin f.bin", 80, 25, "Usage: Q7HEX fname [-hN] [-Atx;st;cu]", "EXITED rc=1"},
        {"", 80, 25, "Usage: Q7HEX", "EXITED rc=1"},
        {"f.bin -q", 80, 25, "Usage: Q7HEX", "EXITED rc=1"},
    };
    for (const auto& c : cases) {
        TmuxPane pane;
        ASSERT_TRUE(pane.start(hex(dir.file(""), c.args), c.cols, c.rows));
        // The exit line comes after the program's own output, so once it is there the message can
        // be looked up without another wait.
        ASSERT_TRUE(pane.wait_for(c.rc)) << c.args << "\n" << pane.screen();
        EXPECT_NE(pane.screen().find(c.shows), std::string::npos) << c.args << "\n" << pane.screen();
    }
}

TEST_F(Q7Hex, TheTerminalIsGivenBackOnEscAndOnSigterm) {
    write_file(dir.file("f.bin"), "some bytes");
    for (bool by_signal : {false, true}) {
        TmuxPane pane;
        ASSERT_TRUE(pane.start(hex(dir.file(""), "f.bin")));
        ASSERT_TRUE(pane.wait_for("Pos: 0 ")) << pane.screen();
        // A process ended by SIGTERM is reported as 128 + 15 = 143, while leaving with Escape
        // gives 0.
        if (by_signal) kill(pane.program_pid(), SIGTERM);
        else pane.keys("Escape");
        ASSERT_TRUE(pane.wait_for(by_signal ? "EXITED rc=143" : "EXITED rc=0")) << pane.screen();
        EXPECT_EQ(pane.screen().find("some bytes"), std::string::npos);
        // Typed characters must appear on the screen again, which shows that echo, switched off
        // while the viewer reads keys, has been restored.
        pane.keys("-l echoed-again");
        EXPECT_TRUE(pane.wait_for("echoed-again")) << pane.screen();
    }
}

}  // namespace
}  // namespace zepa
