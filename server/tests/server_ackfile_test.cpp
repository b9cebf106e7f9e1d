// The acknowledgement file: its stored bytes, the 100-record window, the
// stable client identity across reconnections and a damaged file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "srv_ackfile.h"
#include "srv_config.h"
#include "srv_screen_views.h"
#include "srv_trans_requests.h"

namespace {

using zepa::srv::kAckFileSize;
using zepa::srv::srv_ack_same_client;
using zepa::srv::SrvAckFile;

// A 16-byte client name as the client table holds it: blank-padded, NUL last.
std::string client(const char* text) {
    // The text may have at most 15 characters; a sixteenth would overwrite the NUL. "SHORT" is
    // followed by ten blanks and the NUL.
    std::string n(16, ' ');
    n[15] = 0;
    std::memcpy(n.data(), text, std::strlen(text));
    return n;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, which the size checks then catch.
    return {std::istreambuf_iterator<char>(f), {}};
}

class AckFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.enter("ack")); }
    zepa::testing::ScratchDir dir_;
    const std::string path_ = "ZP$$$$$$.$AK";
};

TEST_F(AckFileTest, FirstAddCreatesTheFileInItsStoredForm) {
    SrvAckFile ack;
    std::string err;
    ASSERT_EQ(ack.load(path_, &err), 0);
    // Loading without a file succeeds but creates nothing; the first add does that.
    EXPECT_FALSE(ack.is_open());
    const std::string a = client("0a000001:4000");
    ASSERT_EQ(ack.add(a.c_str(), 0x01020304), 0);
    const std::vector<uint8_t> b = file_bytes(path_);
    ASSERT_EQ(b.size(), kAckFileSize);
    // Four fixed bytes are followed by the record count in two bytes, low byte first.
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 6), (std::vector<uint8_t> {0x17, 0x41, 0x4B, 0x17, 1, 0}));
    EXPECT_EQ(std::memcmp(b.data() + 6, a.data(), 16), 0);
    // The time is stored low byte first after the 16-byte name, so a record takes 20 bytes and the
    // first one ends at 6 + 20 = 26.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 22, b.begin() + 26), (std::vector<uint8_t> {4, 3, 2, 1}));
    for (size_t i = 26; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << i;
    // Closed first, so that the second object gets its record from the disk.
    ack.close();

    // It reads back after a restart.
    SrvAckFile again;
    ASSERT_EQ(again.load(path_, &err), 0);
    EXPECT_EQ(again.find(a.c_str(), 0x01020304), 1);
    EXPECT_EQ(again.find(a.c_str(), 0x01020305), 0);
}

TEST_F(AckFileTest, TheHundredAndFirstDropsTheOldest) {
    SrvAckFile ack;
    ASSERT_EQ(ack.load(path_, nullptr), 0);
    const std::string a = client("0a000001:4000");
    // Times 1 to 101 are one more than the window holds: time 1 must go, while 2 and 101 stay.
    for (int t = 1; t <= 101; ++t) ASSERT_EQ(ack.add(a.c_str(), t), 0);
    EXPECT_EQ(ack.count(), 100);
    EXPECT_EQ(ack.find(a.c_str(), 1), 0);
    EXPECT_EQ(ack.find(a.c_str(), 2), 1);
    EXPECT_EQ(ack.find(a.c_str(), 101), 1);
    EXPECT_EQ(file_bytes(path_).size(), kAckFileSize);
}

TEST_F(AckFileTest, RemoveTakesOnlyThatClientAndTimeAndZeroesTheTail) {
    SrvAckFile ack;
    ASSERT_EQ(ack.load(path_, nullptr), 0);
    const std::string a = client("0a000001:4000"), b = client("0a000002:4000");
    ASSERT_EQ(ack.add(a.c_str(), 7), 0);
    ASSERT_EQ(ack.add(b.c_str(), 7), 0);
    ASSERT_EQ(ack.add(a.c_str(), 8), 0);
    // Another process of the same host with the same time keeps its record.
    const std::string a2 = client("0a000001:4001");
    // Removal compares the full name including the port, unlike srv_ack_same_client, which accepts
    // a changed port.
    EXPECT_EQ(ack.remove(a2.c_str(), 7), 0);
    EXPECT_EQ(ack.remove(a.c_str(), 7), 1);
    EXPECT_EQ(ack.remove(a.c_str(), 7), 0);  // a committed time answers 0
    EXPECT_EQ(ack.find(a.c_str(), 7), 0);
    EXPECT_EQ(ack.find(b.c_str(), 7), 1);
    EXPECT_EQ(ack.find(a.c_str(), 8), 1);
    const std::vector<uint8_t> bytes = file_bytes(path_);
    EXPECT_EQ(bytes[4], 2);
    // Two records of 20 bytes remain, so everything from byte 46 must be zero. A leftover copy of
    // the third record would be found here.
    for (size_t i = 6 + 2 * 20; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(AckIdentity, ReconnectedClientsMatchOthersDoNot) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"0a000001:4000", "0a000001:51234", true},   // new TCP port
        {"0a000001:4000", "0a000002:4000", false},   // another host
        {"LOCAL_PIPE_03", "LOCAL_PIPE_41", true},    // new pipe number
        {"Abc0123DEFGhijk", "Abc####DEFGhijk", true},  // other process part
        {"Abc0123DEFGhijk", "Abd0123DEFGhijk", false},
        {"Abc0123DEFGhijk", "Abc0123DEFGhijx", false},  // another station
        {"SHORT", "SHORT", true},
        {"SHORT", "SHORTER", false},
    };
    // Both names go through client(), so the comparison sees the padded 16-byte form. That is why
    // "SHORT" and "SHORTER" differ: a blank stands against 'E'.
    for (const Case& c : cases) {
        const std::string a = client(c.a), b = client(c.b);
        EXPECT_EQ(srv_ack_same_client(a.c_str(), b.c_str()), c.same) << c.a << " / " << c.b;
    }
}

TEST_F(AckFileTest, DamagedFilesStopTheStart) {
    const auto write = [&](std::vector<uint8_t> bytes) {
        // Truncation matters because the loop reuses one path: without it, the tail of a longer
        // file would survive a shorter write.
        std::ofstream f(path_, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    // The fixed bytes with a count of zero make a valid empty file; each variant below spoils one
    // property of it.
    std::vector<uint8_t> good(kAckFileSize, 0);
    good[0] = 0x17, good[1] = 0x41, good[2] = 0x4B, good[3] = 0x17;
    std::vector<uint8_t> short_file(good.begin(), good.end() - 1), long_file = good, bad_magic = good,
        bad_count = good, negative = good;
    long_file.push_back(0);
    bad_magic[2] = 'X';
    // One more than the 100 records of the window.
    bad_count[4] = 101;
    // Sets the high byte of the count, giving 0x8000, which is -32768 as a signed 16-bit number.
    negative[5] = 0x80;
    for (const auto& bytes : {short_file, long_file, bad_magic, bad_count, negative}) {
        write(bytes);
        SrvAckFile ack;
        std::string err;
        EXPECT_EQ(ack.load(path_, &err), -1);
        EXPECT_FALSE(ack.is_open());
    }
    write(good);
    SrvAckFile ack;
    EXPECT_EQ(ack.load(path_, nullptr), 0);
    // An existing valid file is opened by the load itself, in contrast to a missing one.
    EXPECT_TRUE(ack.is_open());
}

TEST_F(AckFileTest, NoRoomToOpenKeepsTheRecordInMemory) {
    SrvAckFile ack;
    int open = 0;
    // The first callback asks for permission to open a file and counts it, the second gives it
    // back. A negative `open` makes the first refuse.
    ack.set_open_budget([&] { return open < 0 ? false : (++open, true); }, [&] { --open; });
    ASSERT_EQ(ack.load(path_, nullptr), 0);
    open = -1;  // at the limit
    const std::string a = client("0a000001:4000");
    // The add reports an error, yet the record counts in memory.
    EXPECT_EQ(ack.add(a.c_str(), 5), -178);
    EXPECT_EQ(ack.count(), 1);
    open = 0;
    EXPECT_EQ(ack.add(a.c_str(), 6), 0);
    EXPECT_EQ(open, 1);
    // The file holds two records: the later add also wrote the one that had been kept only in
    // memory.
    EXPECT_EQ(file_bytes(path_)[4], 2);
    ack.close();
    // Closing must return the permission, or the count would stay at 1.
    EXPECT_EQ(open, 0);
}

}  // namespace

namespace {

TEST(AckScreen, UnfinishedTransactionsPanelListsTheRecords) {
    zepa::testing::ScratchDir dir;
    ASSERT_TRUE(dir.enter("ackscr"));
    zepa::srv::cfg().ack_file = "ZP$$$$$$.$AK";
    ASSERT_EQ(zepa::srv::srv_trans_tables_init(), 0);
    const zepa::srv::ScrViews& v = zepa::srv::srv_screen_views();
    EXPECT_FALSE(v.ack_open());  // created by the first acknowledgement
    const std::string a = client("0a000001:4000");
    ASSERT_EQ(zepa::srv::srv_ack_add(a.c_str(), 42), 0);
    EXPECT_TRUE(v.ack_open());
    const auto rows = v.acks();
    ASSERT_EQ(rows.size(), 1u);
    // Only the 13 characters of the name are compared, which leaves its blank padding out of the
    // test.
    EXPECT_EQ(rows[0].client.substr(0, 13), "0a000001:4000");
    EXPECT_EQ(rows[0].time, 42u);
    // Freeing the tables also closes the file, and this happens before the scratch directory is
    // left.
    zepa::srv::srv_trans_tables_free();
    EXPECT_FALSE(v.ack_open());
    dir.leave();
}

}  // namespace
