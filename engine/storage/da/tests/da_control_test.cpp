// File control beyond open: the break rollback, the journal switch, tracking
// events, and the share modes between processes.
#include "da_fixture.h"

#include <sys/wait.h>

#include "recovery.h"
#include "sys_journal.h"

namespace zepa::testing {
namespace {

class DaControl : public DaTest {
protected:
    int cache_buffers() const override { return 6; }

    // A period whose journal failed in its middle: blocks 1..8 changed (some of
    // them on disk), one block appended, and the change of block 9 refused.
    DAFILE* change_until_the_journal_fails(const std::string& name) {
        int e = 0;
        DAFILE* f = dio_open(&e, path(name).c_str(), 'o', nullptr, nullptr, nullptr);
        if (f == nullptr) return nullptr;
        EXPECT_EQ(rewrite_blocks(f, 8, 2), 0);
        append_blocks(f, 1, 2);
        int32_t b = 9;
        EXPECT_NE(dio_get_block(&e, f, &b), nullptr);
        {
            FaultFs fs;
            fs.fail_nth(FaultOp::Write, 1, ENOSPC);  // the record of block 9
            EXPECT_EQ(dio_get_block_upd(&e, f, &b), -112);
        }
        dio_unpin(&e, f, &b);
        return f;
    }
};

TEST_F(DaControl, BreakRollbackRestoresTheLastCommitWithoutAsking) {
    make_file("b.tre", 10, 1);
    const Bytes committed = read_file(path("b.tre"));
    CaptureUi ui;
    int e = 0;
    DAFILE* f = open("b.tre", 'o', &e);
    ASSERT_EQ(rewrite_blocks(f, 10, 2), 0);  // some blocks reach the disk
    append_blocks(f, 3, 2);
    ASSERT_EQ(sj_rollback(f), 0);
    EXPECT_EQ(ui.count("ask"), 0);
    EXPECT_EQ(f->hdr.notused, 11);
    EXPECT_EQ(common_seed(f, 10), 1);
    EXPECT_TRUE(file_exists(path("b.tSJ")));  // the journal stays, restarted by the next change
    ASSERT_EQ(rewrite_blocks(f, 2, 3), 0);
    EXPECT_EQ(f->sj_size, 2 * (7 + 127) + 167);
    ASSERT_EQ(dio_close(&e, f, nullptr), 0);
    f = open("b.tre", 'o', &e);
    int32_t b = 3;
    uint8_t* u = dio_get_block(&e, f, &b);
    EXPECT_EQ(seed_of(u, 3), 1);
    dio_unpin(&e, f, &b);
    EXPECT_EQ(common_seed(f, 2), 3);
    dio_close(&e, f, nullptr);
    EXPECT_EQ(read_file(path("b.tre")).size(), committed.size());
}

TEST_F(DaControl, BreakRollbackAfterAFailedJournalWriteRestoresTheFile) {
    make_file("j.tre", 10, 1);
    int e = 0;
    DAFILE* f = change_until_the_journal_fails("j.tre");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->hdr.notused, 12);
    ASSERT_NE(read_file(path("j.tre"))[16] & DA_UNCOMPLETE, 0);  // blocks reached the disk
    ASSERT_EQ(sj_rollback(f), 0);
    EXPECT_EQ(f->hdr.notused, 11);
    EXPECT_EQ(common_seed(f, 10), 1);
    // The file takes changes again, into a fresh journal.
    ASSERT_EQ(rewrite_blocks(f, 2, 3), 0);
    ASSERT_EQ(dio_close(&e, f, nullptr), 0);
    f = open("j.tre", 'o', &e);
    ASSERT_NE(f, nullptr) << e;
    EXPECT_EQ(common_seed(f, 2), 3);
    int32_t b = 3;
    EXPECT_EQ(seed_of(dio_get_block(&e, f, &b), 3), 1);
    dio_unpin(&e, f, &b);
    EXPECT_EQ(f->hdr.notused, 11);
    dio_close(&e, f, nullptr);
}

TEST_F(DaControl, FailedBreakRollbackIsNeverCommitted) {
    make_file("w.tre", 10, 1);
    const Bytes committed = read_file(path("w.tre"));
    int e = 0;
    DAFILE* f = open("w.tre", 'o', &e);
    ASSERT_EQ(rewrite_blocks(f, 10, 2), 0);  // some blocks reach the disk
    append_blocks(f, 2, 2);
    {
        FaultFs fs;
        fs.fail_nth(FaultOp::Write, 2, EIO);  // the second block written back
        EXPECT_EQ(sj_rollback(f), -133);
    }
    // Half of the file is back: it is neither read nor committed, and its
    // close leaves the journal and the mark for the next open.
    int32_t b = 1;
    EXPECT_EQ(dio_get_block(&e, f, &b), nullptr);
    EXPECT_EQ(e, -133);
    EXPECT_EQ(dio_commit(&e, f, nullptr), -133);
    EXPECT_EQ(dio_close(&e, f, nullptr), -133);
    EXPECT_NE(read_file(path("w.tre"))[16] & DA_UNCOMPLETE, 0);
    EXPECT_TRUE(file_exists(path("w.tSJ")));
    eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB | Q7FLAG_RECOVER_NO_ASK);
    f = open("w.tre", 'o', &e);
    ASSERT_NE(f, nullptr) << e;
    EXPECT_EQ(common_seed(f, 10), 1);
    dio_close(&e, f, nullptr);
    EXPECT_EQ(read_file(path("w.tre")).size(), committed.size());
}

TEST_F(DaControl, JournalSwitch) {
    make_file("s.tre", 2, 1);
    int e = 0;
    DAFILE* f = open("s.tre", 'o', &e);
    ASSERT_EQ(rewrite_blocks(f, 1, 2), 0);
    EXPECT_TRUE(file_exists(path("s.tSJ")));
    ASSERT_EQ(dio_set_journal(f, false), 0);  // commits, then drops the journal
    EXPECT_FALSE(file_exists(path("s.tSJ")));
    EXPECT_NE(read_file(path("s.tre"))[16] & DA_NOSJ, 0);
    ASSERT_EQ(rewrite_blocks(f, 1, 3), 0);
    EXPECT_FALSE(file_exists(path("s.tSJ")));
    ASSERT_EQ(dio_set_journal(f, true), 0);
    EXPECT_EQ(read_file(path("s.tre"))[16] & DA_NOSJ, 0);
    ASSERT_EQ(rewrite_blocks(f, 1, 4), 0);
    EXPECT_TRUE(file_exists(path("s.tSJ")));
    dio_close(&e, f, nullptr);
    EXPECT_EQ(dio_set_journal(nullptr, true), -119);
}

struct Seen {
    std::vector<int> events;
    std::vector<long long> extras;
};
Seen g_seen;
int record_event(int event, DA_TRACK* t) {
    g_seen.events.push_back(event);
    g_seen.extras.push_back(static_cast<long long>(t->extra));
    return 0;
}

TEST_F(DaControl, TrackingEventsFollowTheFile) {
    make_file("t.tre", 1, 1);
    TRACK_DESC desc;
    for (auto& fn : desc.on_event) fn = record_event;
    g_seen = {};
    int e = 0;
    DAFILE* f = dio_open(&e, path("t.tre").c_str(), 'o', nullptr, nullptr, &desc);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(rewrite_blocks(f, 1, 2), 0);
    ASSERT_EQ(dio_close(&e, f, nullptr), 0);
    // open; commit: the block (extra = its number), the header, commit done; close.
    const std::vector<int> want = {DA_EV_OPEN, DA_EV_WRITE, DA_EV_WRITE, DA_EV_WRITE, DA_EV_COMMIT, DA_EV_CLOSE};
    EXPECT_EQ(g_seen.events, want);
    ASSERT_EQ(g_seen.extras.size(), want.size());
    EXPECT_EQ(g_seen.extras[2], 1);
    g_seen = {};
    EXPECT_EQ(dio_open(&e, path("none.tre").c_str(), 'o', nullptr, nullptr, &desc), nullptr);
    EXPECT_EQ(g_seen.events, std::vector<int>{DA_EV_OPEN});
}

TEST_F(DaControl, AFileOpenForWritingIsNotOpenedByAnotherProcess) {
    make_file("l.tre", 1, 1);
    int e = 0;
    DAFILE* f = open("l.tre", 'o', &e);
    ASSERT_NE(f, nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dio_cleanup();  // the child's copy of the parent's files is not its own
        int err = 0;
        DAFILE* g = dio_open(&err, path("l.tre").c_str(), 'o', nullptr, nullptr, nullptr);
        DAFILE* r = dio_open(&err, path("l.tre").c_str(), 'r', nullptr, nullptr, nullptr);
        _exit(g == nullptr && r == nullptr && err == -104 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    dio_close(&e, f, nullptr);
}

// The transaction layer's hooks: closing a file of an open write
// transaction ends the transaction first and answers -143; a file in a write
// transaction is not opened again.
int g_ends = 0;
bool hook_active() { return true; }
int hook_end(DAFILE*) { return ++g_ends, 0; }

TEST_F(DaControl, ClosingAFileOfATransactionEndsIt) {
    make_file("x.tre", 1, 1);
    int e = 0;
    DAFILE* f = open("x.tre", 'o', &e);
    ASSERT_NE(f, nullptr);
    f->trans_state = 'w';
    f->trans_access = 'w';
    EXPECT_EQ(open("x.tre", 'r', &e), nullptr);
    EXPECT_EQ(e, -143);
    f->trans_state = 0;
    const DIO_TRANS_HOOKS saved = dio_trans_hooks;
    dio_trans_hooks.active = hook_active;
    dio_trans_hooks.end_for_close = hook_end;
    g_ends = 0;
    EXPECT_EQ(dio_close(&e, f, nullptr), -143);
    dio_trans_hooks = saved;
    EXPECT_EQ(g_ends, 1);
    EXPECT_EQ(dio_first_file(), nullptr);  // the close went on
}

TEST_F(DaControl, SystemJournalNameIsAbsoluteAndNeverCut) {
    make_file("n.tre", 1, 1);
    EXPECT_EQ(std::string(sysj_name()), dir_ + "/ZP$$$$$$.$SJ");
    crash();
    // A directory too deep for the 80-byte field: files still open, and the
    // process has no system journal rather than a cut name.
    const std::string deep = dir_ + "/" + std::string(40, 'd') + "/" + std::string(40, 'e');
    std::filesystem::create_directories(deep);
    std::filesystem::current_path(deep);
    int e = 0;
    DAFILE* f = dio_open(&e, path("n.tre").c_str(), 'o', nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << e;
    EXPECT_STREQ(sysj_name(), "");
    dio_close(&e, f, nullptr);
    std::filesystem::current_path(dir_);
}

}  // namespace
}  // namespace zepa::testing
