// The file functions of the OS layer through their public declarations.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "os_temp_dir.h"
#include "os_layer.h"

namespace {

using namespace zepa;
using OsFiles = os_test::TempDirTest;

TEST_F(OsFiles, OpenFlags) {
    // 0x102 makes a new, empty file for reading and writing.
    int h = os_open("new.dat", OS_CREATE | OS_READWRITE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(os_size(h), 0);
    EXPECT_EQ(os_write(h, "abcdef", 6), 6);
    EXPECT_EQ(os_seek(h, 0, OS_SEEK_BEGIN), 0);
    char buf[8] = {};
    EXPECT_EQ(os_read(h, buf, 8), 6);
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(os_close(h), 0);

    // 2 on a missing file: -104; a create in a missing directory: -103.
    EXPECT_EQ(os_open("missing.dat", OS_READWRITE), OS_EOPEN);
    EXPECT_EQ(os_open("no/such/dir/x", OS_CREATE | OS_READWRITE), OS_ECREATE);
    EXPECT_EQ(os_open(nullptr, OS_READ), OS_EOPEN);

    // 8 positions at the end.
    h = os_open("new.dat", OS_READWRITE | OS_APPEND_POS);
    ASSERT_GE(h, 0);
    EXPECT_EQ(os_seek(h, 0, OS_SEEK_CURRENT), 6);
    EXPECT_EQ(os_write(h, "gh", 2), 2);

    // A zero-length write cuts the file at the position.
    EXPECT_EQ(os_seek(h, 3, OS_SEEK_BEGIN), 3);
    EXPECT_EQ(os_write(h, buf, 0), 0);
    EXPECT_EQ(os_size(h), 3);
    EXPECT_EQ(os_close(h), 0);
    EXPECT_EQ(read_file("new.dat"), "abc");

    // Creating an existing file empties it.
    h = os_create("new.dat", 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(os_size(h), 0);
    EXPECT_EQ(os_close(h), 0);
}

TEST_F(OsFiles, BothSeparatorsAndTheDriveName) {
    ASSERT_EQ(::mkdir("sub", 0777), 0);
    int h = os_create("sub\\a.dat", 0);
    ASSERT_GE(h, 0);
    os_close(h);
    EXPECT_EQ(os_exist("sub/a.dat"), 0);
    std::string with_drive = "C:" + dir_ + "\\sub\\a.dat";
    EXPECT_EQ(os_exist(with_drive.c_str()), 0);
    EXPECT_EQ(os_exist("sub/b.dat"), OS_ENOEXIST);
    EXPECT_EQ(os_exist("sub"), OS_ENOEXIST);  // a directory is not a file
}

TEST_F(OsFiles, MissingExactNameRetriesWithoutCase) {
    write_file("Tree.TRE", "x");
    int h = os_open("tree.tre", OS_READ);
    ASSERT_GE(h, 0);
    os_close(h);
    EXPECT_EQ(os_exist("TREE.tre"), 0);
    // A creating open keeps its own spelling.
    h = os_open("TREE.TRE", OS_CREATE | OS_READWRITE);
    ASSERT_GE(h, 0);
    os_close(h);
    EXPECT_EQ(read_file("Tree.TRE"), "x");
    EXPECT_EQ(os_exist("TREE.TRE"), 0);
    // With several matches the first in sorted order wins.
    write_file("TREE.TRE", "upper");
    h = os_open("tree.TRE", OS_READ);
    ASSERT_GE(h, 0);
    char buf[8] = {};
    EXPECT_EQ(os_read(h, buf, 7), 5);
    EXPECT_STREQ(buf, "upper");
    os_close(h);
    EXPECT_EQ(os_open("sub/tree.tre", OS_READ), OS_EOPEN);  // only the last component
}

TEST_F(OsFiles, LongNamesAreRefusedNeverCut) {
    std::string name255(255, 'n');
    std::string name256(256, 'n');
    std::string name300(300, 'n');
    EXPECT_EQ(os_open(name256.c_str(), OS_CREATE | OS_READWRITE), OS_ECREATE);
    EXPECT_EQ(os_open(name300.c_str(), OS_CREATE | OS_READWRITE), OS_ECREATE);
    EXPECT_EQ(os_exist(name255.c_str()), OS_ENOEXIST);  // nothing was made under a cut name
    EXPECT_EQ(os_open(name256.c_str(), OS_READ), OS_EOPEN);
    EXPECT_EQ(os_exist(name256.c_str()), OS_ENOEXIST);
    // 255 characters are a legal name (the system itself allows 255 too).
    int h = os_create(name255.c_str(), 0);
    ASSERT_GE(h, 0);
    os_close(h);
    EXPECT_EQ(os_exist(name255.c_str()), 0);
}

// Every open shares reading only: readers share, a writer excludes all.
TEST_F(OsFiles, ShareModesWithinOneProcess) {
    write_file("s.dat", "data");
    int w = os_open("s.dat", OS_READWRITE);
    ASSERT_GE(w, 0);
    EXPECT_EQ(os_open("s.dat", OS_READWRITE), OS_EOPEN);
    EXPECT_EQ(os_open("s.dat", OS_READ), OS_EOPEN);
    EXPECT_EQ(os_open("s.dat", OS_CREATE | OS_READWRITE), OS_ECREATE);
    EXPECT_EQ(read_file("s.dat"), "data");  // the refused create cut nothing
    EXPECT_EQ(os_close(w), 0);

    int r1 = os_open("s.dat", OS_READ);
    int r2 = os_open("s.dat", OS_READ);
    EXPECT_GE(r1, 0);
    EXPECT_GE(r2, 0);
    EXPECT_EQ(os_open("s.dat", OS_WRITE), OS_EOPEN);
    os_close(r1);
    os_close(r2);
    int again = os_open("s.dat", OS_WRITE);
    EXPECT_GE(again, 0);
    os_close(again);
}

// The child's results: its rw open, its read open, both as exit bits.
int child_opens(const char* name) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int rw = os_open(name, OS_READWRITE);
        if (rw >= 0) os_close(rw);
        int ro = os_open(name, OS_READ);
        _exit((rw == OS_EOPEN ? 1 : 0) | (ro == OS_EOPEN ? 2 : 0) | (ro >= 0 ? 4 : 0));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(OsFiles, ShareModesBetweenProcesses) {
    write_file("p.dat", "data");
    int w = os_open("p.dat", OS_READWRITE);
    ASSERT_GE(w, 0);
    EXPECT_EQ(child_opens("p.dat"), 1 | 2);  // the writer excludes both
    os_close(w);

    int r = os_open("p.dat", OS_READ);
    ASSERT_GE(r, 0);
    EXPECT_EQ(child_opens("p.dat"), 1 | 4);  // a reader lets readers in
    os_close(r);
    EXPECT_EQ(child_opens("p.dat"), 4);  // alone, the child may do both
}

TEST_F(OsFiles, SparseBlocksFarBeyondTwoGiB) {
    int h = os_create("big.dat", 0);
    ASSERT_GE(h, 0);
    std::vector<char> block(2048), back(2048);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 1);
    const int64_t far_block = 1100000;  // 2,252,800,000 bytes in
    ASSERT_EQ(os_write_block(h, block.data(), far_block, 2048), 0);
    EXPECT_EQ(os_size(h), (far_block + 1) * 2048);
    EXPECT_EQ(os_size_units(h, 2048), far_block + 1);
    ASSERT_EQ(os_read_block(h, back.data(), far_block, 2048), 0);
    EXPECT_EQ(back, block);
    // The position follows the transfer: block < 0 reads on from there.
    ASSERT_EQ(os_seek_block(h, far_block, 2048), 0);
    ASSERT_EQ(os_read_block(h, back.data(), -1, 2048), 0);
    EXPECT_EQ(back, block);
    // A block before the far one reads back as zeros (a hole).
    ASSERT_EQ(os_read_at(h, back.data(), 1LL << 30, 16), 0);
    EXPECT_EQ(std::string(back.data(), 16), std::string(16, '\0'));
    os_close(h);
}

TEST_F(OsFiles, ExactTransfersAndTheirErrors) {
    int h = os_create("e.dat", 0);
    ASSERT_GE(h, 0);
    ASSERT_EQ(os_write_at(h, "0123456789", 0, 10), 0);
    char buf[16] = {};
    EXPECT_EQ(os_read_at(h, buf, 4, 6), 0);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(os_read_at(h, buf, 8, 6), OS_EREAD);     // the file ends early
    EXPECT_EQ(os_read_block(h, buf, 2, 4), OS_EREAD);  // bytes 8..11 of 10
    EXPECT_EQ(os_read_block(h, buf, 1, 4), 0);
    EXPECT_EQ(std::string(buf, 4), "4567");
    EXPECT_EQ(os_seek_block(h, -1, 4), OS_ESEEK);
    EXPECT_EQ(os_seek_block(h, INT64_MAX, 4), OS_ESEEK);  // a × b overflows
    EXPECT_EQ(os_seek(h, 0, 7), OS_ESEEK);
    EXPECT_EQ(os_truncate(h, 2, 3), 0);
    EXPECT_EQ(os_size(h), 6);
    EXPECT_EQ(os_seek(h, 0, OS_SEEK_CURRENT), 6);
    EXPECT_EQ(os_seek(h, 2, OS_SEEK_BEGIN), 2);
    EXPECT_EQ(os_truncate(h, -1, 0), 0);  // a = -1: cut where it stands
    EXPECT_EQ(os_size(h), 2);
    EXPECT_EQ(os_flush(h), 0);
    EXPECT_EQ(os_close(h), 0);
    EXPECT_EQ(os_close(h), OS_ECLOSE);
    EXPECT_EQ(os_read(h, buf, 1), -1);
    EXPECT_EQ(os_size(h), OS_ESEEK);
    EXPECT_EQ(os_write_at(h, buf, 0, 1), OS_ESEEK);  // the move comes first
    EXPECT_EQ(os_write_block(h, buf, -1, 1), OS_ESEEK);
}

// The positional pair reads and writes where asked and leaves the position
// where it stood, so a later relative transfer is unaffected.
TEST_F(OsFiles, PositionalTransfersKeepThePosition) {
    int h = os_create("p.dat", 0);
    ASSERT_GE(h, 0);
    ASSERT_EQ(os_write(h, "abc", 3), 3);
    ASSERT_EQ(os_pwrite_at(h, "0123456789", 10, 10), 0);
    EXPECT_EQ(os_seek(h, 0, OS_SEEK_CURRENT), 3);
    EXPECT_EQ(os_size(h), 20);
    char buf[16] = {};
    ASSERT_EQ(os_pread_at(h, buf, 14, 6), 0);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(os_seek(h, 0, OS_SEEK_CURRENT), 3);
    EXPECT_EQ(os_pread_at(h, buf, 16, 6), OS_EREAD);  // the file ends early
    EXPECT_EQ(os_pread_at(h, buf, -1, 1), OS_ESEEK);
    EXPECT_EQ(os_pwrite_at(h, buf, -1, 1), OS_ESEEK);
    EXPECT_EQ(os_seek(h, 0, OS_SEEK_CURRENT), 3);
    EXPECT_EQ(os_close(h), 0);
    EXPECT_EQ(os_pwrite_at(h, "x", 0, 1), OS_EWRITE);
    EXPECT_EQ(os_pread_at(h, buf, 0, 1), OS_EREAD);
}

TEST_F(OsFiles, SizeUnitsRoundUp) {
    int h = os_create("u.dat", 0);
    ASSERT_GE(h, 0);
    ASSERT_EQ(os_truncate(h, 65537, 1), 0);
    struct Case {
        int unit, expected;
    } cases[] = {{65536, 2}, {0, 65537}, {1, 65537}, {65537, 1}, {2, 32769}};
    for (const Case& c : cases) EXPECT_EQ(os_size_units(h, c.unit), c.expected) << c.unit;
    ASSERT_EQ(os_truncate(h, 3, 1LL << 30), 0);  // 3 GiB, sparse
    EXPECT_EQ(os_size_units(h, 1), 2147483647);  // saturated
    EXPECT_EQ(os_size_units(h, 1024), 3 * 1024 * 1024);
    os_close(h);
    EXPECT_EQ(os_size_units(h, 1), -1);
}

TEST_F(OsFiles, AttributesAndFileTime) {
    int h = os_create("ro.dat", OS_ATTR_READONLY);
    ASSERT_GE(h, 0);
    EXPECT_EQ(os_write(h, "x", 1), 1);  // the creating handle keeps writing
    uint16_t date = 0, time = 0;
    // 21 Dec 2026 13:14:16 local time.
    uint16_t set_date = (46 << 9) | (12 << 5) | 21, set_time = (13 << 11) | (14 << 5) | 8;
    EXPECT_EQ(os_ftime(h, &set_date, &set_time, true), 0);
    EXPECT_EQ(os_ftime(h, &date, &time, false), 0);
    EXPECT_EQ(date, set_date);
    EXPECT_EQ(time, set_time);
    os_close(h);
    int mask = 0;
    EXPECT_EQ(os_attrib("ro.dat", &mask, false), 0);
    EXPECT_EQ(mask, OS_ATTR_READONLY | OS_ATTR_ARCHIVE);
    mask = 0;
    EXPECT_EQ(os_attrib("ro.dat", &mask, true), 0);
    EXPECT_EQ(os_attrib("ro.dat", &mask, false), 0);
    EXPECT_EQ(mask, OS_ATTR_ARCHIVE);
    EXPECT_EQ(os_attrib("gone.dat", &mask, false), -1);
    EXPECT_EQ(os_ftime_name("ro.dat", &date, &time, false), 0);
    EXPECT_EQ(date, set_date);
    EXPECT_EQ(os_ftime_name("gone.dat", &date, &time, false), -6);
}

}  // namespace
