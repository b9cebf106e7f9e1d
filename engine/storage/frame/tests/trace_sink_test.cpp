// The trace sink: "zepa.trc" lines, the 255-character cut, q7Trace, and the
// channels that go to the back end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os_temp_dir.h"
#include "q7zepa32.h"
#include "capture_ui.h"
#include "fault_fs.h"
#include "trace_sink.h"

namespace {

using zepa::testing::FaultOp;

// A fresh current directory, and the trace file closed at both ends so each
// test opens its own "zepa.trc".
class TraceTest : public os_test::TempDirTest {
protected:
    void SetUp() override {
        zepa::trc_close();
        TempDirTest::SetUp();
    }
    void TearDown() override {
        zepa::trc_close();
        TempDirTest::TearDown();
    }
    static std::string trace() { return read_file("zepa.trc"); }
};

TEST_F(TraceTest, FinalNewlineBecomesCrlfAndFlushes) {
    zepa::testing::FaultFs fs;
    EXPECT_EQ(zepa::trc_print("TRACE", "a\n"), 0);
    EXPECT_EQ(trace(), "a\r\n");  // readable while the file stays open
    EXPECT_EQ(fs.count(FaultOp::Flush), 1);

    EXPECT_EQ(zepa::trc_print("trace", "%c", 'b'), 0);
    EXPECT_EQ(trace(), "a\r\nb");
    EXPECT_EQ(fs.count(FaultOp::Flush), 1);  // no line end, no flush

    // A newline inside the text flushes but stays a plain LF.
    EXPECT_EQ(zepa::trc_print("Trace", "c\nd"), 0);
    EXPECT_EQ(trace(), "a\r\nbc\nd");
    EXPECT_EQ(fs.count(FaultOp::Flush), 2);

    // A caller's own CRLF is not doubled.
    EXPECT_EQ(q7Trace("e\r\n"), 0);
    EXPECT_EQ(trace(), "a\r\nbc\nde\r\n");
}

TEST_F(TraceTest, AppendsToAnExistingFile) {
    write_file("zepa.trc", "old\r\n");
    ASSERT_EQ(zepa::trc_print("TRACE", "new %d\n", 2), 0);
    EXPECT_EQ(trace(), "old\r\nnew 2\r\n");
}

TEST_F(TraceTest, LongTextCutAt255) {
    const std::string x300(300, 'x');
    EXPECT_EQ(zepa::trc_print("TRACE", "%s\n", x300.c_str()), -1);
    EXPECT_EQ(trace(), std::string(255, 'x'));  // the cut also took the line end
    zepa::trc_close();
    ASSERT_EQ(::unlink("zepa.trc"), 0);

    // 254 characters and a newline fit exactly; the CR is added beyond them.
    const std::string y254(254, 'y');
    EXPECT_EQ(zepa::trc_put("TRACE", (y254 + "\n").c_str()), 0);
    EXPECT_EQ(trace(), y254 + "\r\n");
    EXPECT_EQ(zepa::trc_put("TRACE", x300.c_str()), -1);
    EXPECT_EQ(trace(), y254 + "\r\n" + std::string(255, 'x'));
}

TEST_F(TraceTest, Q7TraceWritesItsTextLiterally) {
    EXPECT_EQ(q7Trace("50%s"), 0);
    EXPECT_EQ(q7Trace(" %n%d%%\n"), 0);
    EXPECT_EQ(trace(), "50%s %n%d%%\r\n");
    EXPECT_EQ(q7Trace(std::string(256, 'z').c_str()), -1);
    EXPECT_EQ(q7Trace(nullptr), -1);
}

// q7Trace takes no API lock: lines from several threads, the first of them
// racing to open the file, still arrive whole and in one file handle.
TEST_F(TraceTest, ConcurrentWritersKeepLinesWhole) {
    constexpr int kThreads = 4;
    constexpr int kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n";
                if (t % 2)
                    q7Trace(line.c_str());
                else
                    zepa::trc_put("TRACE", line.c_str());
            }
        });
    }
    for (std::thread& th : threads) th.join();

    std::istringstream in(trace());
    std::set<std::string> seen;
    std::string line;
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r') << line;
        line.pop_back();
        ASSERT_EQ(line.rfind("thread ", 0), 0u) << line;
        EXPECT_TRUE(seen.insert(line).second) << line;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(TraceTest, UnopenableFileDropsTheLineAndIsTriedAgain) {
    ASSERT_EQ(::mkdir("zepa.trc", 0700), 0);  // neither opens nor creates
    EXPECT_EQ(zepa::trc_print("TRACE", "lost\n"), 0);
    ASSERT_EQ(::rmdir("zepa.trc"), 0);
    EXPECT_EQ(zepa::trc_print("TRACE", "kept\n"), 0);
    EXPECT_EQ(trace(), "kept\r\n");
}

TEST_F(TraceTest, OtherChannelsGoToTheBackEndNotTheFile) {
    zepa::testing::CaptureUi ui;
    EXPECT_EQ(zepa::trc_print("DEBUG", "code %d\n", -101), 0);
    EXPECT_EQ(zepa::trc_print("TRACE", "t\n"), 0);
    ASSERT_EQ(ui.records.size(), 2u);
    EXPECT_EQ(ui.records[0].channel, "DEBUG");
    EXPECT_EQ(ui.records[0].text, "code -101\n");
    EXPECT_EQ(ui.printed("trace"), "t\n");
    EXPECT_EQ(trace(), "t\r\n");  // the capture still passes "TRACE" on

    ui.pass_trace = false;
    EXPECT_EQ(zepa::trc_print("TRACE", "u\n"), 0);
    EXPECT_EQ(trace(), "t\r\n");
}

TEST_F(TraceTest, DefaultBackEndPrintsOtherChannelsOnStderr) {
    ::testing::internal::CaptureStderr();
    zepa::trc_print("DEBUG", "** q7da %d **\n", -105);
    zepa::trc_print("PRINT", "no line end");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ZEPA Message: ** q7da -105 **\nZEPA Message: no line end\n");
    struct stat st {};
    EXPECT_NE(::stat("zepa.trc", &st), 0);
}

}  // namespace
