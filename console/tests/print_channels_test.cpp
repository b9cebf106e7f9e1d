// Print channels: standard output, files, aliases and windows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include "mem_terminal.h"
#include "print_channels.h"
#include "temp_dir.h"

namespace zepa {
namespace {

using testing::TempDir;

// Standard output of this process into a file while it lives.
class StdoutCapture {
public:
    // Flushes first, so text buffered before the capture goes to the old output and not into the
    // file. The old descriptor is duplicated because dup2 then puts the file in its place.
    explicit StdoutCapture(const std::string& path) {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    // The flush must come before dup2, or text still in the stdio buffer would go to the restored
    // output and be missing from the file.
    ~StdoutCapture() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    // Duplicate of the original standard output, owned by this object and closed by the
    // destructor.
    int saved_;
};

// Channels outlive a single test, so the fixture closes by name the ones its tests open.
class ChannelTest : public testing::ConsoleTest {
protected:
    void TearDown() override {
        // Each name is closed until prn_close reports failure, since one left open would change
        // the next test. This runs before the base TearDown, while the test's own terminal is
        // still in place for closing windows.
        for (const char* n : {"SCR", "TRACE", "DEBUG", "PRINT", "A", "B", "C", "LOG", "LONGNAME"})
            while (prn_close(n) == 0) {
            }
        ConsoleTest::TearDown();
    }
    TempDir dir;
};

// Neither name is open, so both writes end up in PRINT. Closing PRINT first makes its line count
// start anew, which gives exactly 2 at the end.
TEST_F(ChannelTest, UnknownNameGoesToPrintOnStandardOutput) {
    prn_close("PRINT");
    {
        // The capture has its own scope: the file is complete only after the destructor has
        // flushed.
        StdoutCapture cap(dir.file("out"));
        EXPECT_EQ(prn_printf("NOSUCH", "one %d\n", 1), 0);
        EXPECT_EQ(prn_printf("OTHER", "two\n"), 0);
    }
    EXPECT_EQ(TempDir::read(dir.file("out")), "one 1\ntwo\n");
    int error = 0;
    UCB* print = prn_find("PRINT", &error);
    ASSERT_NE(print, nullptr);
    EXPECT_EQ(print->kind, UCB_PRINT);
    EXPECT_EQ(print->lines, 2);
}

// The first channel is closed before the file is opened again, and the second open must add to
// "first line" and not truncate it.
TEST_F(ChannelTest, FileChannelAppends) {
    std::string path = dir.file("log.txt");
    ASSERT_NE(prn_open_file("LOG", path.c_str()), nullptr);
    prn_printf("LOG", "first %s\n", "line");
    EXPECT_EQ(prn_close("LOG"), 0);
    UCB* again = prn_open_file("LOG", path.c_str());
    again->kind |= UCB_OPTION;  // flushed at every write
    prn_printf("LOG", "second\n");
    EXPECT_EQ(TempDir::read(path), "first line\nsecond\n");
    prn_close("LOG");
    // A file that cannot be opened writes nothing and fails nothing.
    ASSERT_NE(prn_open_file("LOG", dir.file("missing/dir/x").c_str()), nullptr);
    EXPECT_EQ(prn_printf("LOG", "lost\n"), 0);
}

// LONGNAME9 and LONGNAMEXYZ are both cut to LONGNAME, so the open, the write and the close reach
// the same channel.
TEST_F(ChannelTest, NamesAreCutToEightCharacters) {
    std::string path = dir.file("long.txt");
    UCB* c = prn_open_file("LONGNAME9", path.c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "LONGNAME");
    prn_printf("LONGNAME9", "kept\n");
    prn_close("LONGNAMEXYZ");
    EXPECT_EQ(TempDir::read(path), "kept\n");
}

// One write to TRACE reaches both of its targets. After that A points to itself and B and C to
// each other; writing to them must return 0 instead of recursing forever.
TEST_F(ChannelTest, AliasesForwardAndLoopsEnd) {
    std::string a = dir.file("a.txt"), b = dir.file("b.txt");
    prn_open_file("A", a.c_str())->kind |= UCB_OPTION;
    prn_open_file("B", b.c_str())->kind |= UCB_OPTION;
    prn_open_alias("TRACE", "A", "B");
    prn_printf("TRACE", "both\n");
    EXPECT_EQ(TempDir::read(a), "both\n");
    EXPECT_EQ(TempDir::read(b), "both\n");
    prn_close("A");
    prn_close("B");
    prn_open_alias("A", "A", nullptr);
    prn_open_alias("B", "C", nullptr);
    prn_open_alias("C", "B", nullptr);
    EXPECT_EQ(prn_printf("A", "self\n"), 0);
    EXPECT_EQ(prn_printf("B", "ring\n"), 0);
}

TEST_F(ChannelTest, CloseOfAnUnknownChannel) { EXPECT_EQ(prn_close("NEVER"), -1000); }

TEST_F(ChannelTest, WindowScrollsAndShowsTheNewestLines) {
    TVPOS pos = tvpos(5, 10), size = tvpos(3, 20);
    ASSERT_NE(prn_open_window("SCR", &pos, &size, 0), nullptr);
    prn_open_alias("TRACE", "SCR", nullptr);
    for (int i = 1; i <= 5; ++i) prn_printf("TRACE", "line %d\n", i);
    EXPECT_EQ(row_text(5).substr(10, 20), "line 4              ");
    EXPECT_EQ(row_text(6).substr(10, 20), "line 5              ");
    EXPECT_EQ(row_text(7).substr(10, 20), std::string(20, ' '));
    // The window was opened with attribute 0, and its cells come out as 0x71.
    EXPECT_EQ(attr_at(5, 10), 0x71);
    // One write of many lines still shows its last ones.
    prn_printf("SCR", "a\nb\nc\nd\ne\n");
    EXPECT_EQ(row_text(5).substr(10, 1), "d");
    EXPECT_EQ(row_text(6).substr(10, 1), "e");
    // A text too long for the window is refused and leaves it as it was.
    std::string before = screen_copy();
    // 600 characters against the window's 60 cells.
    std::string big(600, 'x');
    term.type("k");  // answers the refusal box
    EXPECT_EQ(prn_printf("SCR", "%s", big.c_str()), -1);
    EXPECT_TRUE(screen_copy() == before) << "the screen differs";
}

// UCB_OPTION on a window makes it stop for a key when a page is full. With three rows the 4th
// write waits and takes p, and the 7th waits and takes Esc.
TEST_F(ChannelTest, WindowPagesWithAPrompt) {
    TVPOS pos = tvpos(2, 0), size = tvpos(3, 30);
    UCB* w = prn_open_window("SCR", &pos, &size, 0x1F);
    w->kind |= UCB_OPTION;
    term.type("p");
    term.type("\x1b");
    // Indexed by the row number 1 to 7, so element 0 stays unused.
    int results[8];
    for (int i = 1; i <= 7; ++i) {
        results[i] = prn_printf("SCR", "row %d\n", i);
        if (i == 4) {
            EXPECT_EQ(w->last_prompt_key, 0x1970) << "the 4th write waits";
        }
        if (i < 7) {
            // con_getkey(1) looks at the next key without taking it: p (0x1970) is still there
            // through write 3, and Esc from write 4 to write 6.
            EXPECT_EQ(con_getkey(1), i < 4 ? 0x1970 : 0x011B) << i;
        }
    }
    // Any key but Esc lets the waiting write go ahead, so p gives 0.
    EXPECT_EQ(results[4], 0);
    EXPECT_EQ(results[7], -1);  // its prompt was answered with Esc
    EXPECT_EQ(w->last_prompt_key, 0x011B);
}

TEST_F(ChannelTest, ClosingAWindowRestoresTheScreen) {
    tv_fill_screen(0x07, '~');
    std::string before = screen_copy();
    prn_open_window("SCR", nullptr, nullptr, 0);
    prn_printf("SCR", "hello\n");
    EXPECT_EQ(row_text(1).substr(0, 5), "hello");
    // Typed before the close, because prn_close itself waits for the key. The later con_getkey(1)
    // returning 0 shows that the box consumed it.
    term.type("x");  // the last-page box waits for it
    EXPECT_EQ(prn_close("SCR"), 0);
    EXPECT_EQ(con_getkey(1), 0);
    EXPECT_TRUE(screen_copy() == before) << "the screen differs";
}

}  // namespace
}  // namespace zepa
