// A process that dies during the end of a two-file transaction: between the
// commits, and at every write and flush of the end, with or without the
// unflushed data lost. The next open leaves both files at the old state or
// both at the new one.
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "fault_fs.h"
#include "os_file_ops.h"
#include "trans_fixture.h"

namespace zepa::testing {
namespace {

// The child's file table: real files, but the process ends at the first
// write to the second file once the system journal has been written (its
// 40-byte header at offset 0 is the only write of that shape).
OsFileOps g_dying_ops;
int g_second_fd = -1;
bool g_journal_written = false;

ssize_t pwrite_then_die(int fd, const void* buf, size_t count, off_t offset) {
    if (count == SYSJ_HEADER_SIZE && offset == 0) g_journal_written = true;
    if (g_journal_written && fd == g_second_fd) _exit(0);
    return os_posix_file_ops().pwrite(fd, buf, count, offset);
}

TEST_F(TransTest, CrashBetweenTheCommitsRollsBothFilesBackAtTheNextOpen) {
    make_tree("a.tre");
    make_tree("b.tre");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int err = 0;
        TREECB* a = TreeOpen(&err, path("a.tre").c_str(), 'o');
        TREECB* b = TreeOpen(&err, path("b.tre").c_str(), 'o');
        if (a == nullptr || b == nullptr) _exit(2);
        if (q7TransBegin('w', 0, a, b, nullptr) != 0 || change(a, 2) != 0 || change(b, 3) != 0) _exit(3);
        g_dying_ops = os_posix_file_ops();
        g_dying_ops.pwrite = pwrite_then_die;
        g_second_fd = tree_file(b)->handle;
        os_install_file_ops(&g_dying_ops);
        q7TransEnd(a);
        _exit(4);  // the end went through: the test cannot show the crash
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // The child left a committed, linked a.tre and an untouched b.tre.
    ASSERT_NE(read_file(path("a.tre"))[16] & DA_LINKED, 0);
    SYSJ_HEADER_INFO info;
    ASSERT_EQ(sysj_parse_header(journal().data(), info), 0);
    ASSERT_EQ(info.state, '+');

    eng().flags.fetch_or(Q7FLAG_RECOVER_NO_ASK);
    TREECB* a = open_tree("a.tre");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(seed_of_block2(a), 1);
    EXPECT_EQ(blocks(a), 3);
    TREECB* b = open_tree("b.tre");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(seed_of_block2(b), 1);
    EXPECT_EQ(blocks(b), 3);
    ASSERT_EQ(sysj_parse_header(journal().data(), info), 0);
    EXPECT_EQ(info.state, ' ') << "the recovered journal is clean";
}


// The child's file table for the end: passes every call to the table below
// it (POSIX or a FaultFs) and ends the process before the nth write or
// flush, after a simulated power loss when a FaultFs is below.
const OsFileOps* g_below = nullptr;
OsFileOps g_counting_ops;
FaultFs* g_power = nullptr;
int g_die_at = 0;
int g_calls = 0;

void count_or_die() {
    if (++g_calls < g_die_at) return;
    if (g_power != nullptr) g_power->power_loss();
    _exit(0);
}
ssize_t counted_pwrite(int fd, const void* buf, size_t count, off_t offset) {
    count_or_die();
    return g_below->pwrite(fd, buf, count, offset);
}
int counted_fdatasync(int fd) {
    count_or_die();
    return g_below->fdatasync(fd);
}
int counted_fsync(int fd) {
    count_or_die();
    return g_below->fsync(fd);
}

class TransEndCrash : public TransTest, public ::testing::WithParamInterface<bool> {
protected:
    // A fresh engine and a fresh directory: old a.tre and b.tre, no journal.
    void restart() {
        for (TREECB* t : open_) {
            if (tree_magic_ok(t)) TreeClose(t);
        }
        open_.clear();
        ui_.reset();
        dll_detach();
        for (const auto& e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(e.path());
        dll_attach();
        eng().cache_buffers.store(64);
        eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB);
        ui_ = std::make_unique<CaptureUi>();
        make_tree("a.tre");
        make_tree("b.tre");
    }

    // Runs the transaction in a child that dies at the nth write or flush of
    // its end; the child's exit code: 0 died, 4 the end returned 0.
    int run_child(int die_at, bool power_loss) {
        const pid_t pid = fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            int err = 0;
            TREECB* a = TreeOpen(&err, path("a.tre").c_str(), 'o');
            TREECB* b = TreeOpen(&err, path("b.tre").c_str(), 'o');
            if (a == nullptr || b == nullptr) _exit(2);
            if (q7TransBegin('w', 0, a, b, nullptr) != 0 || change(a, 2) != 0 || change(b, 3) != 0) _exit(3);
            std::optional<FaultFs> fs;
            if (power_loss) fs.emplace();
            g_power = power_loss ? &*fs : nullptr;
            g_below = &os_file_ops();
            g_counting_ops = *g_below;
            g_counting_ops.pwrite = counted_pwrite;
            g_counting_ops.fdatasync = counted_fdatasync;
            g_counting_ops.fsync = counted_fsync;
            g_die_at = die_at;
            g_calls = 0;
            os_install_file_ops(&g_counting_ops);
            _exit(q7TransEnd(a) == 0 ? 4 : 5);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
};

TEST_P(TransEndCrash, EveryWriteAndFlushOfTheEndLeavesBothOldOrBothNew) {
    const bool power_loss = GetParam();
    int old_seen = 0, new_seen = 0;
    bool completed = false;
    for (int k = 1; k <= 400 && !completed; ++k) {
        SCOPED_TRACE("dies at write or flush " + std::to_string(k));
        restart();
        const int rc = run_child(k, power_loss);
        ASSERT_TRUE(rc == 0 || rc == 4) << "child " << rc;
        completed = rc == 4;
        eng().flags.fetch_or(Q7FLAG_RECOVER_NO_ASK);
        // Recovery starts from either file.
        TREECB* first = open_tree(k % 2 == 0 ? "a.tre" : "b.tre");
        TREECB* second = open_tree(k % 2 == 0 ? "b.tre" : "a.tre");
        ASSERT_TRUE(first != nullptr && second != nullptr);
        TREECB* a = k % 2 == 0 ? first : second;
        TREECB* b = k % 2 == 0 ? second : first;
        const int sa = seed_of_block2(a), sb = seed_of_block2(b);
        if (sa == 1 && sb == 1 && blocks(a) == 3 && blocks(b) == 3) {
            ++old_seen;
            EXPECT_FALSE(completed) << "a completed end was lost";
        } else if (sa == 2 && sb == 3 && blocks(a) == 4 && blocks(b) == 4) {
            ++new_seen;
        } else {
            ADD_FAILURE() << "a.tre: seed " << sa << ", " << blocks(a) << " blocks; b.tre: seed " << sb << ", "
                          << blocks(b) << " blocks";
        }
    }
    EXPECT_TRUE(completed) << "the end never got through";
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
}

INSTANTIATE_TEST_SUITE_P(Trans, TransEndCrash, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "PowerLost" : "ProcessDied"; });

}  // namespace
}  // namespace zepa::testing
