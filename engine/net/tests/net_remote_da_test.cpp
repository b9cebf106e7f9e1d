// DA files on a real q7servnt over loopback through the DA layer: create,
// blocks written at a forced commit and read back after a reopen, the
// transaction rules of a server's blocks, one connection and one name
// entry shared by two files, and the refusal without the remote table.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "block_cache.h"
#include "dafile.h"
#include "q7zepa32.h"
#include "rmt_da.h"
#include "rmt_tree_ops.h"
#include "scratch_dir.h"
#include "server_fixture.h"

namespace {

using zepa::DAFILE;
using zepa::testing::ScratchDir;
using zepa::testing::ServerProcess;

// Each test runs against a fresh server process rooted in srv inside a scratch directory, so a
// result can be checked both through the DA layer and directly on the server's disk. SetUp must
// start the server before it hands the port to the client, and it installs the remote table last.
// TearDown undoes this in reverse, with the client disconnected before the server is stopped.
class RemoteDaTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.enter("rmtda"));
        ASSERT_EQ(::mkdir("srv", 0700), 0);
        q7daPrm(DAPRM_SET_NETBIOS, 0);
        q7daPrm(DAPRM_SET_LOCAL, 0);
        server_ = std::make_unique<ServerProcess>(dir_.dir() + "/srv");
        ASSERT_TRUE(server_->start()) << server_->log();
        q7daPrm(DAPRM_SET_TCP_PORT, server_->port());
        zepa::rmt_install();
    }
    void TearDown() override {
        zepa::rmt_remove();
        q7netDisConnect(-17);
        // Parameters belong to the process, so this server's port must not stay set for the tests
        // that follow.
        q7daPrm(DAPRM_SET_TCP_PORT, 17770);
        // gtest runs TearDown even when SetUp failed, so there may be no server yet.
        if (server_) {
            EXPECT_EQ(server_->stop(), 0);
        }
        dir_.leave();
    }
    // The rules of a transaction, set by hand: the transaction requests
    // that grant them are not part of this layer.
    static void in_transaction(DAFILE* f, char access) {
        // Both fields change together: 'r' or 'w' enters a transaction, 0 leaves it before the
        // close.
        f->trans_state = access;
        f->trans_access = access;
    }
    std::string on_server(const std::string& name) { return zepa::testing::read_file(dir_.dir() + "/srv/" + name); }
    ScratchDir dir_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(RemoteDaTest, CreateChangeCommitReopenRead) {
    int err = 0, user = 0;
    DAFILE* f = zepa::dio_open(&err, "127.0.0.1:a.tre", 'c', &user, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << err;
    EXPECT_TRUE(zepa::dio_is_remote(f));
    EXPECT_EQ(std::string(f->name), dir_.dir() + "/srv/a.tre");
    // notused is the number the next new block gets: 2 here, so dio_new_block returns block 2
    // below and the reopened file shows 3.
    EXPECT_EQ(f->hdr.notused, 2);
    EXPECT_EQ(user, 2030);

    const int32_t first = 1;
    EXPECT_EQ(zepa::dio_get_block(&err, f, &first), nullptr);
    EXPECT_EQ(err, -146) << "a server's block outside a transaction";
    in_transaction(f, 'r');
    int32_t block = 0;
    EXPECT_EQ(zepa::dio_new_block(&err, f, &block), nullptr);
    EXPECT_EQ(err, -145) << "a change inside a read transaction";

    in_transaction(f, 'w');
    const int32_t root = 1;
    const uint8_t* r = zepa::dio_get_block(&err, f, &root);
    ASSERT_NE(r, nullptr) << err;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r) + 10, 30), "ZEPA  Version 5.72  11.02.2013");
    zepa::dio_unpin(&err, f, &root);
    uint8_t* b = zepa::dio_new_block(&err, f, &block);
    ASSERT_NE(b, nullptr) << err;
    EXPECT_EQ(block, 2);
    b[0] = 20;  // used count of the tree block
    // The 20 bytes fill offsets 2 to 21, so back[21] after the reopen checks the last one written.
    std::memset(b + 2, 'r', 20);
    zepa::dio_unpin(&err, f, &block);
    int forced = zepa::DA_COMMIT_FORCED;
    ASSERT_EQ(zepa::dio_commit(&err, f, &forced), 0);
    in_transaction(f, 0);
    ASSERT_EQ(zepa::dio_close(&err, f, nullptr), 0);
    // Blocks 0, 1 and 2 make 3 * 2048 = 6144 bytes on the server's disk.
    EXPECT_EQ(on_server("a.tre").size(), 3u * 2048);

    f = zepa::dio_open(&err, "127.0.0.1:a.tre", 'o', nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << err;
    EXPECT_EQ(f->hdr.notused, 3);
    in_transaction(f, 'r');
    const uint8_t* back = zepa::dio_get_block(&err, f, &block);
    ASSERT_NE(back, nullptr) << err;
    EXPECT_EQ(back[0], 20);
    EXPECT_EQ(back[21], 'r');
    zepa::dio_unpin(&err, f, &block);
    in_transaction(f, 0);
    EXPECT_EQ(zepa::dio_close(&err, f, nullptr), 0);
}

TEST_F(RemoteDaTest, OpenRulesOnTheServer) {
    int err = 0;
    EXPECT_EQ(zepa::dio_open(&err, "127.0.0.1:none.tre", 'o', nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(err, -104) << "the code of a local open of a missing file";
    EXPECT_EQ(zepa::dio_open(&err, "127.0.0.1:../out.tre", 'c', nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(err, -116);
    DAFILE* f = zepa::dio_open(&err, "127.0.0.1:u.tre", 'u', nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << "mode u creates a missing file: " << err;
    // The same create is tried twice: while f is open it gives -127, and after the close -101,
    // because the file exists.
    EXPECT_EQ(zepa::dio_open(&err, "127.0.0.1:u.tre", 'c', nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(err, -127);
    EXPECT_EQ(zepa::dio_close(&err, f, nullptr), 0);
    EXPECT_EQ(zepa::dio_open(&err, "127.0.0.1:u.tre", 'c', nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(err, -101);
}

TEST_F(RemoteDaTest, TwoFilesShareOneConnectionAndOneNameEntry) {
    int err = 0;
    DAFILE* a = zepa::dio_open(&err, "127.0.0.1:a.tre", 's', nullptr, nullptr, nullptr);
    DAFILE* b = zepa::dio_open(&err, "127.0.0.1:b.tre", 's', nullptr, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Only the low four bits are compared; the rest of the field is left out.
    EXPECT_EQ(a->connection & 0x0F, b->connection & 0x0F);
    EXPECT_EQ(zepa::rmt_server_refs(a->server), 2);
    EXPECT_EQ(zepa::dio_close(&err, a, nullptr), 0);
    EXPECT_EQ(zepa::rmt_server_refs(b->server), 1);
    EXPECT_EQ(zepa::dio_close(&err, b, nullptr), 0);
    // Both files are closed, so the name is spelled out here, padded with blanks to 15 characters.
    EXPECT_EQ(zepa::rmt_server_refs("127.0.0.1      "), 0);
}

TEST_F(RemoteDaTest, LinkAndUnlinkTheRemoteFiles) {
    // SetUp installed the table; the test needs to start without it.
    zepa::rmt_remove();
    int err = 0;
    EXPECT_EQ(zepa::dio_open(&err, "127.0.0.1:a.tre", 'c', nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(err, -124) << "before q7NetLink";

    // The buffer is writable because q7NetLink(2, ...) puts the name it made back into it: "ab$"
    // and 12 characters of the 64 allowed, 15 in all.
    char name[80] = "ab.cdefghijklmnopq";
    ASSERT_EQ(q7NetLink(2, name), 0);
    ASSERT_EQ(std::strlen(name), 15u);
    EXPECT_EQ(std::string(name, 3), "ab$") << "the copy stops at a dot; '$' fills";
    EXPECT_EQ(std::strspn(name + 3, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@#"), 12u);
    DAFILE* f = zepa::dio_open(&err, "127.0.0.1:a.tre", 'c', nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << err;
    EXPECT_EQ(zepa::dio_close(&err, f, nullptr), 0);

    q7NetOff(0);
    EXPECT_EQ(zepa::dio_open(&err, "127.0.0.1:a.tre", 'o', nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(err, -124) << "after q7NetOff";
    // A literal is passed here, which holds only while q7NetLink(1, ...) leaves the name
    // unwritten.
    ASSERT_EQ(q7NetLink(1, const_cast<char*>("RMTCLIENT")), 0);
    f = zepa::dio_open(&err, "127.0.0.1:a.tre", 'o', nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << err;
    EXPECT_EQ(zepa::dio_close(&err, f, nullptr), 0);
    q7NetOff(0);
}

TEST_F(RemoteDaTest, TreeOpenWithoutTheTransactionRequestsClosesTheFile) {
    int err = 0;
    zepa::rmt_tree_remove();  // the DA layer's remote table alone
    EXPECT_EQ(TreeOpen(&err, "127.0.0.1:t.tre", 'c'), nullptr);
    EXPECT_EQ(err, -124) << "a new tree on a server's file begins a transaction on the server";
    // Mode 'o' does not create, so success also shows that the failed TreeOpen left the file on
    // the server. An open_count of 1 means that this open is the only one.
    DAFILE* f = zepa::dio_open(&err, "127.0.0.1:t.tre", 'o', nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << "the failed tree open closed the file again: " << err;
    EXPECT_EQ(f->open_count, 1);
    EXPECT_EQ(zepa::dio_close(&err, f, nullptr), 0);
}

}  // namespace
