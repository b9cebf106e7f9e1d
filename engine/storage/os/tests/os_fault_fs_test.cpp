// The fault seam under the OS layer: injected failures come back as the
// layer's error codes, the journal shows the order of writes and flushes,
// and a power loss leaves only what was flushed.
#include <string>

#include "os_temp_dir.h"
#include "q7zepa32.h"
#include "os_layer.h"
#include "fault_fs.h"

namespace {

using namespace zepa;
using zepa::testing::FaultFs;
using zepa::testing::FaultOp;
using OsFaultFs = os_test::TempDirTest;

TEST_F(OsFaultFs, NthFailureComesBackAsTheLayersError) {
    FaultFs fs;
    int h = os_create("f.dat", 0);
    ASSERT_GE(h, 0);
    fs.fail_nth(FaultOp::Write, 2, ENOSPC);
    EXPECT_EQ(os_write_block(h, "aaaa", 0, 4), 0);
    EXPECT_EQ(os_write_block(h, "bbbb", 1, 4), OS_EWRITE);
    EXPECT_EQ(os_write_block(h, "cccc", 2, 4), 0);  // once only
    EXPECT_EQ(os_write(h, "d", 1), 1);

    fs.fail_nth(FaultOp::Flush, 1);
    EXPECT_EQ(os_flush(h), -1);
    EXPECT_EQ(os_flush(h), 0);

    fs.fail_nth(FaultOp::Read, 1);
    char buf[4];
    EXPECT_EQ(os_read_block(h, buf, 0, 4), OS_EREAD);
    EXPECT_EQ(os_read_block(h, buf, 0, 4), 0);
    EXPECT_EQ(os_close(h), 0);

    fs.fail_nth(FaultOp::Open, 1);
    EXPECT_EQ(os_open("f.dat", OS_READ), OS_EOPEN);
    fs.fail_nth(FaultOp::Open, 1);
    EXPECT_EQ(os_create("g.dat", 0), OS_ECREATE);
    fs.fail_nth(FaultOp::Rename, 1);
    EXPECT_EQ(os_rename("f.dat", "h.dat"), -109);
    EXPECT_EQ(os_exist("f.dat"), 0);
    EXPECT_EQ(os_rename("f.dat", "h.dat"), 0);
    fs.fail_nth(FaultOp::Unlink, 1);
    EXPECT_EQ(os_unlink("h.dat"), -108);
    EXPECT_EQ(fs.count(FaultOp::Rename), 1);
}

// A file that exists but may not be read still exists; other failures do not.
TEST_F(OsFaultFs, ExistCountsAFileThatMayNotBeRead) {
    write_file("locked.dat", "x");
    FaultFs fs;
    fs.fail_nth(FaultOp::Open, 1, EACCES);
    EXPECT_EQ(os_exist("locked.dat"), 0);
    fs.fail_nth(FaultOp::Open, 1, EPERM);
    EXPECT_EQ(os_exist("locked.dat"), 0);
    fs.fail_nth(FaultOp::Open, 1, EIO);
    EXPECT_EQ(os_exist("locked.dat"), OS_ENOEXIST);
    EXPECT_EQ(os_exist("locked.dat"), 0);
}

TEST_F(OsFaultFs, FullDiskFailsFromTheNthOn) {
    FaultFs fs;
    int h = os_create("full.dat", 0);
    ASSERT_GE(h, 0);
    fs.fail_from(FaultOp::Write, 2);
    EXPECT_EQ(os_write(h, "a", 1), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(os_write(h, "b", 1), -1);
    fs.clear_faults();
    EXPECT_EQ(os_write(h, "c", 1), 1);
    os_close(h);
    EXPECT_EQ(read_file("full.dat"), "ac");
}

// A write the system takes only in part is carried on; when the rest fails,
// the caller hears of the failure and never of a complete block.
TEST_F(OsFaultFs, ShortWritesContinueOrFail) {
    FaultFs fs;
    int h = os_create("s.dat", 0);
    ASSERT_GE(h, 0);
    const std::string block(64, 'x');
    fs.short_write_nth(1);
    EXPECT_EQ(os_write_block(h, block.data(), 0, 64), 0);
    EXPECT_EQ(os_size(h), 64);

    fs.short_write_nth(1);
    fs.fail_nth(FaultOp::Write, 2, ENOSPC);
    EXPECT_EQ(os_write_block(h, block.data(), 1, 64), OS_EWRITE);
    fs.short_write_nth(1);
    fs.fail_nth(FaultOp::Write, 2, ENOSPC);
    EXPECT_EQ(os_write(h, block.data(), 64), -1);
    os_close(h);
}

TEST_F(OsFaultFs, JournalShowsWritesAndFlushesInOrder) {
    FaultFs fs;
    int j = os_create("undo.jnl", 0);
    int d = os_create("data.tre", 0);
    ASSERT_GE(j, 0);
    ASSERT_GE(d, 0);
    fs.clear_journal();
    ASSERT_EQ(os_write_at(j, "old-block", 0, 9), 0);
    ASSERT_EQ(os_flush(j), 0);
    ASSERT_EQ(os_write_block(d, "new-block!", 3, 10), 0);
    ASSERT_EQ(os_truncate(d, 2, 10), 0);
    const auto& events = fs.journal();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].op, FaultOp::Write);
    EXPECT_EQ(events[0].path, "undo.jnl");
    EXPECT_EQ(events[0].length, 9);
    EXPECT_EQ(events[1].op, FaultOp::Flush);
    EXPECT_EQ(events[1].path, "undo.jnl");
    EXPECT_EQ(events[2].op, FaultOp::Write);
    EXPECT_EQ(events[2].path, "data.tre");
    EXPECT_EQ(events[2].offset, 30);
    EXPECT_EQ(events[3].op, FaultOp::Truncate);
    EXPECT_EQ(events[3].offset, 20);
    os_close(j);
    os_close(d);
    EXPECT_EQ(os_rename("data.tre", "data.old"), 0);
    EXPECT_EQ(fs.journal().back().op, FaultOp::Rename);
    EXPECT_EQ(fs.journal().back().to, "data.old");
}

TEST_F(OsFaultFs, PowerLossRestoresTheLastFlushedContent) {
    FaultFs fs;
    int h = os_create("p.dat", 0);
    ASSERT_GE(h, 0);
    ASSERT_EQ(os_write_at(h, "AAAAAAAA", 0, 8), 0);
    ASSERT_EQ(os_flush(h), 0);
    ASSERT_EQ(os_write_at(h, "BB", 2, 2), 0);         // overwrite
    ASSERT_EQ(os_write_at(h, "CCCC", 6, 4), 0);       // overwrite and grow
    ASSERT_EQ(os_write_block(h, "DDDD", 1000, 4), 0); // far, sparse
    ASSERT_EQ(os_truncate(h, 5, 1), 0);               // and cut back

    int other = os_create("q.dat", 0);  // a second file, never flushed
    ASSERT_GE(other, 0);
    ASSERT_EQ(os_write(other, "lost", 4), 4);

    fs.power_loss();
    EXPECT_EQ(os_size(h), 8);
    EXPECT_EQ(read_file("p.dat"), "AAAAAAAA");
    EXPECT_EQ(read_file("q.dat"), "");
    // The handle stays usable after the loss.
    ASSERT_EQ(os_write_at(h, "E", 0, 1), 0);
    os_close(h);
    os_close(other);
    EXPECT_EQ(read_file("p.dat"), "EAAAAAAA");
}

TEST_F(OsFaultFs, EndsByRestoringThePosixTable) {
    {
        FaultFs fs;
        FaultFs inner;  // a nested seam takes over and gives back
        inner.fail_nth(FaultOp::Open, 1);
        EXPECT_EQ(os_open("x", OS_CREATE | OS_READWRITE), OS_ECREATE);
    }
    int h = os_create("x", 0);
    EXPECT_GE(h, 0);
    os_close(h);
}

}  // namespace
