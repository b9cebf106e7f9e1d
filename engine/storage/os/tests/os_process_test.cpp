// Drives, the environment, detail messages and time of the OS layer.
#include <ctime>
#include <thread>
#include <cstring>
#include <string>

#include "os_temp_dir.h"
#include "os_layer.h"

namespace {

using namespace zepa;

// Checks the drive, disk, environment, message and clock calls against exact results or, where the
// machine decides, against bounds. The detail-message tests first make a call fail and then ask
// for its message, so the order of their lines matters. The clock test replaces a process-wide
// function and has to put it back. In the drive list, "<C:\>" takes 5 bytes, its NUL and the
// closing NUL one each, so 7 bytes suffice and 6 give -2.
TEST(OsDrives, DriveListBounds) {
    struct Case {
        int size, flags, rc;
        std::string text;  // what the call wrote, through the closing NUL
    } cases[] = {
        {1, 0, -1, ""},
        {0, 1, -1, ""},
        {2, 0, 1, std::string("C\0", 2)},
        {6, 1, -2, ""},
        {7, 1, 1, std::string("<C:\\>\0\0", 7)},
        {13, 3, -2, ""},  // " Fixed " makes the entry 13 bytes with its NUL
        {14, 3, 1, std::string("<C:\\> Fixed \0\0", 14)},
    };
    for (const Case& c : cases) {
        char buf[32];
        std::memset(buf, '#', sizeof buf);
        int rc = os_drive_list(buf, c.size, c.flags);
        EXPECT_EQ(rc, c.rc) << c.size << "/" << c.flags;
        EXPECT_EQ(std::string(buf, c.text.size()), c.text) << c.size << "/" << c.flags;
        for (int i = c.size; i < static_cast<int>(sizeof buf); ++i) ASSERT_EQ(buf[i], '#') << "overrun at " << i;
    }
    EXPECT_EQ(os_drive_list(nullptr, 10, 0), -1);
}

TEST(OsDrives, PseudoDriveC) {
    // Two numberings meet here: the current drive is reported as 2, counted from 0, while
    // os_drive_type accepts 3 for C, counted from 1, and 0 for the current drive.
    EXPECT_EQ(os_get_drive(), 2);
    EXPECT_EQ(os_set_drive(5), 26);
    EXPECT_EQ(os_get_drive(), 2);
    EXPECT_EQ(os_drive_type(0), 0);
    EXPECT_EQ(os_drive_type(3), 0);
    EXPECT_EQ(os_drive_type(1), -1);
    EXPECT_GT(os_disk_free_bytes(0), 0);
    EXPECT_EQ(os_disk_free_bytes(4), -1);
    char cwd[4096], buf[OS_PATH_BUF];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // A deep working directory might not fit OS_PATH_BUF, so these checks run only for a short
    // one.
    if (std::strlen(cwd) < 200) {
        EXPECT_EQ(os_cwd(0, buf), 0);
        EXPECT_EQ(std::string(buf), std::string(cwd + 1));
        EXPECT_EQ(os_drive_cwd(buf, sizeof buf), 0);
        EXPECT_EQ(std::string(buf), "C:" + std::string(cwd));
        // Even the root needs 4 bytes, "C:/" and the NUL, so 3 are too few for any directory.
        EXPECT_EQ(os_drive_cwd(buf, 3), -1);
    }
    EXPECT_EQ(os_cwd(1, buf), -1);
    EXPECT_GT(os_disk_free("/", 1024), 0);
    EXPECT_GT(os_disk_free("/surely/not/here/x.dat", 65536), 0);  // the nearest existing parent
    EXPECT_EQ(os_disk_free(std::string(300, 'x').c_str(), 1), -1);
    EXPECT_GT(os_mem_budget(), 0);
}

using OsProcessFiles = os_test::TempDirTest;

TEST_F(OsProcessFiles, FitsDiskAndDetailMessages) {
    write_file("f.dat", std::string(70000, 'x'));
    EXPECT_EQ(os_fits_disk("f.dat"), 0);
    EXPECT_EQ(os_fits_disk("missing.dat"), -1);

    // The detail message follows the errno of the call that failed.
    EXPECT_EQ(os_open("missing.dat", OS_READ), OS_EOPEN);  // ENOENT (2)
    // One errno gives different messages by kind: ENOENT is 81 for kind 4, 82 for kind 3 and 2 for
    // kind 2.
    EXPECT_EQ(os_errno_msg(4), 81);
    EXPECT_EQ(os_errno_msg(3), 82);
    EXPECT_EQ(os_errno_msg(2), 2);
    // 9 is no valid seek origin, so this failure replaces the recorded ENOENT, and kind 4 changes
    // from 81 to 87.
    EXPECT_EQ(os_seek(0, 0, 9), OS_ESEEK);  // EINVAL (22)
    EXPECT_EQ(os_errno_msg(5), 87);
    EXPECT_EQ(os_errno_msg(4), 87);
}

// Each thread keeps the errno of its own last failure.
TEST_F(OsProcessFiles, DetailMessageIsPerThread) {
    EXPECT_EQ(os_seek(0, 0, 9), OS_ESEEK);  // EINVAL here
    std::thread other([] {
        write_file("a", "A");
        write_file("b", "B");
        EXPECT_EQ(os_rename("a", "b"), -109);  // EEXIST there
        EXPECT_EQ(os_errno_msg(8), 9);
    });
    // After the join the other thread's EEXIST is the later failure; an errno shared by the
    // threads would give 9 below instead of 87.
    other.join();
    EXPECT_EQ(os_errno_msg(8), 87);
}

TEST(OsProcess, ProgramNameAndEnvironment) {
    char dir[OS_PATH_BUF];
    std::string name = os_progname(dir);
    ASSERT_FALSE(name.empty());
    // The directory comes back without a final slash, and exactly one name part may follow it.
    EXPECT_EQ(name.substr(0, std::strlen(dir) + 1), std::string(dir) + "/");
    EXPECT_EQ(name.find('/', std::strlen(dir) + 1), std::string::npos);

    ::setenv("ZEPA_OS_TEST_VAR", "value", 1);
    char buf[16];
    EXPECT_STREQ(os_getenv("ZEPA_OS_TEST_VAR", buf, sizeof buf), "value");
    // "value" needs 6 bytes with its NUL, so a 5-byte buffer gives null.
    EXPECT_EQ(os_getenv("ZEPA_OS_TEST_VAR", buf, 5), nullptr);  // never cut
    ::unsetenv("ZEPA_OS_TEST_VAR");
    EXPECT_EQ(os_getenv("ZEPA_OS_TEST_VAR", buf, sizeof buf), nullptr);
}

int64_t fixed_clock() { return 1766322896; }  // some instant in December 2025

TEST(OsTime, SettableClockAndTicks) {
    OsClock previous = os_set_clock(fixed_clock);
    OS_TIME t;
    os_time(&t);
    time_t when = 1766322896;
    struct tm tm {};
    localtime_r(&when, &tm);
    // struct tm counts years from 1900 and months from 0, while OS_TIME holds the calendar values.
    EXPECT_EQ(t.year, tm.tm_year + 1900);
    EXPECT_EQ(t.month, tm.tm_mon + 1);
    EXPECT_EQ(t.day, tm.tm_mday);
    EXPECT_EQ(t.hour, tm.tm_hour);
    EXPECT_EQ(t.minute, tm.tm_min);
    EXPECT_EQ(t.second, tm.tm_sec);
    EXPECT_EQ(os_now(), 1766322896);
    os_set_clock(previous);
    os_set_clock(nullptr);  // back to the system clock
    // The two clock reads may fall on either side of a second, hence the tolerance of 1.
    EXPECT_LE(std::llabs(os_now() - static_cast<int64_t>(::time(nullptr))), 1);

    uint32_t before = os_ticks();
    os_sleep(0.12);
    uint32_t after = os_ticks();
    // The unsigned difference stays right even if the tick counter wraps between the two reads.
    EXPECT_GE(after - before, 2u);  // 120 ms are two 55 ms ticks or more
    os_sleep(-1);  // no wait, no hang
}

}  // namespace
