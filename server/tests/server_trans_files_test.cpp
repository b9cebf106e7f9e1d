// The transaction service's table over real DA files: a break drops the
// period's changes, whether they stayed in the cache or reached the disk,
// and a commit keeps them; stacks are saved and restored around a break.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "server_fixture.h"
#include "srv_clients.h"
#include "srv_dacache.h"
#include "srv_dafile.h"
#include "srv_path.h"
#include "srv_process.h"
#include "srv_trans_files.h"

namespace {

using namespace zepa::srv;

// Block writes to a real file pass through the cache here, and the tests compare what a commit or
// a break leaves in the cache, on the disk and in the journal. A changed block stays in its buffer
// until it is written back, and the tests force that by walking the file's buffer list. The
// fixture brings up the root, the cache and the process table, then creates and commits one file,
// so each test begins a new period on it. Cache, process table and current slot are shared by the
// whole process, which is why the fixture also takes them down.
constexpr int kBs = 2048;
// The first content byte: inside every before-image the journal keeps.
constexpr int kAt = 18;

class ServerTransFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.enter("srvtfiles"));
        // The setting belongs to the process, so TearDown removes it again for the tests that
        // follow.
        setenv("Q7SERV_MEMORY", "1048576", 1);
        ASSERT_TRUE(srv_root_set(dir_.dir()));
        ASSERT_EQ(srv_dacache_init(), 0);
        ASSERT_EQ(srv_proc_init(kMaxSlots), 0);
        // Process handles opened by a test belong to this slot; the stack test relies on it being
        // 0.
        srv_current_slot_set(0);
        uint8_t header[163];
        file_ = srv_da_create(dir_.dir() + "/t.tre", -1, kBs, header);
        ASSERT_GE(file_, 0);
        // Without this commit the creation would still be part of the open period, and a break
        // would have no committed state of the test's own to return to.
        ASSERT_EQ(files().commit_file(file_), 0);
    }
    void TearDown() override {
        // The process table goes before the cache, the reverse of SetUp.
        srv_proc_free();
        srv_dacache_free();
        srv_current_slot_set(-1);
        unsetenv("Q7SERV_MEMORY");
        dir_.leave();
    }
    SrvTransFiles& files() { return srv_trans_da_files(); }
    std::vector<uint8_t> read1() {
        std::vector<uint8_t> b(kBs);
        int n = kBs | 0x8000;
        // An ASSERT cannot be used in a function that returns a value, so after a failed read the
        // caller gets the zeros the buffer started with.
        EXPECT_EQ(srv_da_read_block(file_, 1, &n, b.data()), 0);
        return b;
    }
    // Rewrites the whole block with one byte changed. A failed ASSERT in here leaves this helper
    // but not the test that called it.
    void change1(uint8_t value) {
        std::vector<uint8_t> b = read1();
        b[kAt] = value;
        ASSERT_EQ(srv_da_write_block(file_, 1, kBs, b.data()), 0);
    }
    zepa::testing::ScratchDir dir_;
    int file_ = -1;
};

TEST_F(ServerTransFilesTest, BreakRestoresTheLastCommitWhereverTheChangesWent) {
    const uint8_t before = read1()[kAt];
    // The second pass works on the file as the first break left it, so it also shows that the file
    // stays usable after a break.
    for (bool reached_disk : {false, true}) {
        SCOPED_TRACE(reached_disk ? "written back" : "in the cache");
        const int32_t notused = files().header(file_).notused;
        // The cast wraps 255 to 0, so the new value differs from the old one whatever it was.
        change1(static_cast<uint8_t>(before + 1));
        std::vector<uint8_t> extra(kBs, 0);
        extra[kAt] = 9;
        // Blocks run from 0 to notused - 1, so writing at notused makes the file longer. The break
        // has to undo this growth as well as the changed byte.
        ASSERT_EQ(srv_da_write_block(file_, notused, kBs, extra.data()), 0);
        if (reached_disk) {
            // Following file_next until it is negative visits each buffer of the file and puts its
            // block on the disk.
            for (int b = srv_da_first_buffer(file_); b >= 0; b = cache_desc(b).file_next)
                ASSERT_EQ(srv_dabuf_write_back(b), 0);
            // The mark shows that the disk holds blocks of an unfinished period; the break must
            // clear it.
            ASSERT_NE(files().header(file_).flags & kTransUncomplete, 0);
        }
        ASSERT_EQ(files().roll_back(file_), 0);
        EXPECT_EQ(read1()[kAt], before);
        EXPECT_EQ(files().header(file_).notused, notused);
        EXPECT_EQ(files().header(file_).flags & kTransUncomplete, 0);
    }
}

// Only new blocks reached the disk, so the period has no journal: the break
// puts the committed header back and cuts the file to it. A file that takes
// no before-images cannot be restored once blocks reached the disk.
TEST_F(ServerTransFilesTest, BreakWithoutAJournalGoesBackToTheCommittedHeader) {
    const std::string path = dir_.dir() + "/t.tre";
    const int32_t notused = files().header(file_).notused;
    std::vector<uint8_t> extra(kBs, 0);
    // Three blocks past the old end are written and no existing one is touched, so there is no old
    // content to journal.
    for (int32_t b = notused; b < notused + 3; ++b) ASSERT_EQ(srv_da_write_block(file_, b, kBs, extra.data()), 0);
    for (int b = srv_da_first_buffer(file_); b >= 0; b = cache_desc(b).file_next) ASSERT_EQ(srv_dabuf_write_back(b), 0);
    // Byte 16 of the file holds the header's flags, so this sees the mark on the disk and not just
    // in memory.
    ASSERT_NE(zepa::testing::read_file(path)[16] & kTransUncomplete, 0);
    // A nonzero result from access means that the journal does not exist.
    ASSERT_NE(::access(srv_journal_name(path).c_str(), F_OK), 0);
    ASSERT_EQ(files().roll_back(file_), 0);
    const std::string disk = zepa::testing::read_file(path);
    EXPECT_EQ(disk.size(), static_cast<size_t>(notused) * kBs);
    EXPECT_EQ(disk[16] & kTransUncomplete, 0);
    EXPECT_EQ(files().header(file_).notused, notused);

    uint8_t header[163];
    const int nosj = srv_da_create(dir_.dir() + "/n.tre", 0x08, kBs, header);
    ASSERT_GE(nosj, 0);
    std::vector<uint8_t> b1(kBs);
    int n = kBs | 0x8000;
    ASSERT_EQ(srv_da_read_block(nosj, 1, &n, b1.data()), 0);
    // The block goes back with its bytes unchanged: the write itself, not a difference in content,
    // is what rules out the break.
    ASSERT_EQ(srv_da_write_block(nosj, 1, kBs, b1.data()), 0);
    for (int b = srv_da_first_buffer(nosj); b >= 0; b = cache_desc(b).file_next) ASSERT_EQ(srv_dabuf_write_back(b), 0);
    EXPECT_EQ(files().roll_back(nosj), -134);
}

// A break whose journal cannot be read leaves the file as the disk has it:
// nothing more is read, written or committed, and the close keeps the mark
// and the journal, so the next open rolls back once the journal reads.
TEST_F(ServerTransFilesTest, FailedBreakKeepsTheFileForTheNextRollback) {
    const std::string path = dir_.dir() + "/t.tre";
    const std::string journal = srv_journal_name(path);
    const uint8_t before = read1()[kAt];
    change1(static_cast<uint8_t>(before + 1));
    for (int b = srv_da_first_buffer(file_); b >= 0; b = cache_desc(b).file_next) ASSERT_EQ(srv_dabuf_write_back(b), 0);
    const std::string good = zepa::testing::read_file(journal);
    ASSERT_GT(good.size(), 167u);
    // Opening with wb replaces the whole journal. The lambda returns nothing, which the ASSERT
    // inside it needs.
    const auto put_journal = [&](const std::string& bytes) {
        FILE* f = std::fopen(journal.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    // Two bytes are exchanged and the length is kept, so the size check below can tell whether the
    // journal was removed or cut.
    put_journal("XJ" + good.substr(2));
    ASSERT_EQ(files().roll_back(file_), -132);
    std::vector<uint8_t> b(kBs);
    int n = kBs;
    // The error of the failed break sticks to the file: read, write and commit all repeat -132.
    EXPECT_EQ(srv_da_read_block(file_, 1, &n, b.data()), -132);
    EXPECT_EQ(srv_da_write_block(file_, 1, kBs, b.data()), -132);
    EXPECT_EQ(files().commit_file(file_), -132);
    // Closing still succeeds, and it must not clear the mark or delete the journal, since the next
    // open needs both.
    EXPECT_EQ(srv_da_close(file_), 0);
    EXPECT_NE(zepa::testing::read_file(path)[16] & kTransUncomplete, 0);
    EXPECT_EQ(zepa::testing::read_file(journal).size(), good.size());
    // The readable journal has to be back before the open, because the rollback happens there; the
    // test makes no further roll_back call.
    put_journal(good);
    uint8_t header[163];
    uint8_t password[32] = {};
    file_ = srv_da_open(path, 'u', -1, password, 8192, header);
    ASSERT_GE(file_, 0);
    EXPECT_EQ(read1()[kAt], before);
}

TEST_F(ServerTransFilesTest, CommitKeepsTheChangesAcrossAReopen) {
    change1(77);
    ASSERT_EQ(files().commit_file(file_), 0);
    // If the commit had not ended the period, this break would bring the old byte back and the
    // next check would fail.
    ASSERT_EQ(files().roll_back(file_), 0) << "a break after the commit has nothing to undo";
    EXPECT_EQ(read1()[kAt], 77);
    ASSERT_EQ(srv_da_close(file_), 0);
    uint8_t header[163];
    uint8_t password[32] = {};
    file_ = srv_da_open(dir_.dir() + "/t.tre", 'u', -1, password, 8192, header);
    ASSERT_GE(file_, 0);
    EXPECT_EQ(read1()[kAt], 77);
}

TEST_F(ServerTransFilesTest, StacksAreSavedForABreakAndOwnedByTheirClient) {
    int32_t proc = 0;
    ASSERT_EQ(srv_proc_open(5, &proc, file_, 0), 0);
    EXPECT_TRUE(files().process_live(0, proc));
    EXPECT_FALSE(files().process_live(1, proc)) << "another client's handle";
    EXPECT_EQ(files().process_tree(proc), 5);
    std::vector<SrvTransNode> nodes;
    // Saving does two things: it copies the nodes out and keeps a copy that stack_restore_saved
    // can put back.
    ASSERT_EQ(files().stack_save(proc, &nodes), 0);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].block, 1);
    SrvTransNode moved = nodes[0];
    moved.block = 7;
    // The stack now has two nodes, so a return to one node at block 1 can only come from the saved
    // copy.
    ASSERT_EQ(files().stack_set(proc, {moved, nodes[0]}), 0);
    EXPECT_EQ(srv_proc_stack(proc)->size(), 2u);
    files().stack_restore_saved(proc);
    ASSERT_EQ(srv_proc_stack(proc)->size(), 1u);
    EXPECT_EQ(srv_proc_stack(proc)->at(0).block, 1);
    // Adding 0x10000 leaves the low 16 bits alone, so a check of those bits by themselves would
    // still accept the handle.
    EXPECT_EQ(files().stack_save(proc + 0x10000, &nodes), -182) << "a stale generation";
}

}  // namespace
