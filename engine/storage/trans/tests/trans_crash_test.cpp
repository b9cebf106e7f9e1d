// A process that dies between the commits of a two-file transaction end: the
// system journal makes the next open roll both files back as one.
#include <sys/types.h>
#include <unistd.h>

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

}  // namespace
}  // namespace zepa::testing
