// The user list loader on small fixture files of both forms.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "scratch_dir.h"
#include "srv_userlist.h"

namespace {

using zepa::srv::srv_userlist_load;
using zepa::srv::srv_users;

// A dBASE file with the fields Card (length card_len), Fio and Room, and the
// given records (each a full record of `rec_len` bytes).
std::string dbase(int card_len, const std::vector<std::string>& records, int rec_len = 48) {
    const int fields = 3;
    // A 32-byte file header, one 32-byte descriptor for each field and the end mark: 32 + 96 + 1 =
    // 129 bytes.
    const int header = 32 + 32 * fields + 1;
    std::string f(static_cast<size_t>(header), '\0');
    f[0] = 3;
    // Only the low byte of the record count, header length and record length is written, and the
    // higher bytes stay zero, so each must stay below 256.
    f[4] = static_cast<char>(records.size());
    f[8] = static_cast<char>(header);
    f[10] = static_cast<char>(rec_len);
    struct D {
        const char* name;
        int offset, length;
    } d[fields] = {{"CARD", 1, card_len}, {"FIO", 13, 20}, {"ROOM", 33, 3}};
    // Offsets count from the start of the record, where byte 0 is the deletion mark. They stay
    // fixed when card_len changes, so a Card of 10 leaves a gap before Fio at 13.
    for (int i = 0; i < fields; ++i) {
        char* p = f.data() + 32 + 32 * i;
        std::strncpy(p, d[i].name, 11);
        p[11] = 'C';
        p[12] = static_cast<char>(d[i].offset);
        p[16] = static_cast<char>(d[i].length);
    }
    f[static_cast<size_t>(header - 1)] = 0x0D;
    for (const std::string& r : records) {
        std::string rec = r;
        // Pads a short record with blanks, so a test may leave out trailing fields; a longer one
        // would be cut.
        rec.resize(static_cast<size_t>(rec_len), ' ');
        f += rec;
    }
    return f;
}

class UserListTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.enter("users")); }
    void TearDown() override { dir_.leave(); }
    int load(const std::string& content) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the loader opens it.
        std::ofstream("u.lst", std::ios::binary) << content;
        return srv_userlist_load("u.lst");
    }
    zepa::testing::ScratchDir dir_;
};

TEST_F(UserListTest, DbaseRecordsUntilTheFirstDeletedOne) {
    // The '*' in byte 0 marks the third record as deleted. Loading ends there, so the fourth is
    // left out although it is not deleted, and two users remain.
    ASSERT_EQ(load(dbase(12, {" 0A1B2C3D4E5FIvanov              101", " 00000000000APetrov", "*00000000000BGone",
                              " 00000000000CLater"})),
              0);
    ASSERT_EQ(srv_users().size(), 2u);
    const uint8_t card[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    EXPECT_EQ(std::memcmp(srv_users()[0].card, card, 6), 0);
    EXPECT_EQ(std::string(srv_users()[0].name, 6), "Ivanov");
    EXPECT_EQ(std::string(srv_users()[0].room, 3), "101");
    EXPECT_EQ(std::string(srv_users()[1].phone, 9), std::string(9, ' '));  // no such field: blanks
    EXPECT_EQ(zepa::srv::srv_user_index(card), 0);
}

TEST_F(UserListTest, BadFilesAreRefused) {
    EXPECT_EQ(load(dbase(10, {" 0A1B2C3D4E5F"})), -62);          // Card of 10 characters
    EXPECT_EQ(load(dbase(12, {" 0A1B2C3D4E5F"}, 30)), -62);      // record length below 40
    EXPECT_EQ(load(dbase(12, {})), -62);                         // no record
    EXPECT_EQ(load("#NRECS=0\n0A1B2C3D4E5F|X\n"), -62);
    EXPECT_EQ(load("users\n"), -62);
    // A file that is not there has its own code, apart from the -62 for bad content.
    EXPECT_EQ(srv_userlist_load("missing.lst"), -61);
    EXPECT_TRUE(srv_users().empty());
}

TEST_F(UserListTest, TextFormWithHexAndAddressCards) {
    // The comment line and the '/' line do not use up the count of 2; the third card line exceeds
    // it and is ignored.
    ASSERT_EQ(load("#NRECS=2\n# a comment\n0A1B2C3D4E5F|Sidorov\n/skipped\n10.1.2.3|Kuz|12|555-01|7|Dept|x\n"
                   "AAAAAAAAAAAA|Beyond the count\n"),
              0);
    ASSERT_EQ(srv_users().size(), 2u);
    const uint8_t hex[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    // An address card is the letters "ip" and the four address bytes, filling the same 6 bytes as
    // a hex card.
    const uint8_t ip[6] = {'i', 'p', 10, 1, 2, 3};
    EXPECT_EQ(std::memcmp(srv_users()[0].card, hex, 6), 0);
    // Texts are fixed-width and padded with blanks, hence the explicit lengths.
    EXPECT_EQ(std::string(srv_users()[0].name, 8), "Sidorov ");
    EXPECT_EQ(std::string(srv_users()[0].room, 3), "   ");
    EXPECT_EQ(std::memcmp(srv_users()[1].card, ip, 6), 0);
    EXPECT_EQ(std::string(srv_users()[1].phone, 9), "555-01   ");
    EXPECT_EQ(std::string(srv_users()[1].dep, 4), "Dept");
}

TEST_F(UserListTest, Windows1251TextsBecomeCodePage866Once) {
    // "\xC0\xE1\xA8\xF0" is A, b, Yo, r in Windows-1251.
    ASSERT_EQ(load("#NRECS=1\n0A1B2C3D4E5F|\xC0\xE1\xA8\xF0\n"), 0);
    EXPECT_EQ(std::string(srv_users()[0].name, 4), "\x80\xA1\xF0\xE0");
    // A list that already holds code-page-866 letters stays as it is.
    ASSERT_EQ(load("#NRECS=1\n0A1B2C3D4E5F|\x80\xE1\n"), 0);
    // A second conversion would have turned E1 into A1, as it did above.
    EXPECT_EQ(std::string(srv_users()[0].name, 2), "\x80\xE1");
}

}  // namespace
