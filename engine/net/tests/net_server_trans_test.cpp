// Transactions over two files with one or both of them on a real server:
// the ends of the local transaction tests again, with the two-phase end of
// a mixed transaction, its acknowledgement, the break and the server's side
// of a failed end.
#include <gtest/gtest.h>

#include <cstring>

#include "server_trans_fixture.h"

namespace zepa::testing {
namespace {

struct Placement {
    Place a, b;
};

class ServerTransTest : public ::testing::TestWithParam<Placement>, public ServerTransFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(set_up("srvtrans")) << (server_ ? server_->log() : "");
        make(GetParam().a, "a.tre", 1);
        make(GetParam().b, "b.tre", 1);
        a_ = open(GetParam().a, "a.tre");
        b_ = open(GetParam().b, "b.tre");
        ASSERT_NE(a_, nullptr);
        ASSERT_NE(b_, nullptr);
    }
    void TearDown() override { tear_down(); }

    void expect_seeds(int a, int b) {
        close(a_);
        close(b_);
        EXPECT_EQ(seed_after_reopen(GetParam().a, "a.tre"), a);
        EXPECT_EQ(seed_after_reopen(GetParam().b, "b.tre"), b);
    }
    bool mixed() const { return GetParam().a != GetParam().b; }

    TREECB* a_ = nullptr;
    TREECB* b_ = nullptr;
};

TEST_P(ServerTransTest, OneChangedFileCommitsAlone) {
    ASSERT_EQ(q7TransBegin('w', 0, a_, b_, nullptr), 0);
    ASSERT_EQ(change(a_, 2), 0);
    EXPECT_EQ(seed_of_block2(a_), 2) << "the change is seen inside the transaction";
    ASSERT_EQ(q7TransEnd(a_), 0);
    EXPECT_EQ(journal_header().state, 0) << "one changed file writes no system journal";
    expect_seeds(2, 1);
}

TEST_P(ServerTransTest, TwoChangedFilesCommitTogether) {
    ASSERT_EQ(q7TransBegin('w', 0, a_, b_, nullptr), 0);
    ASSERT_EQ(change(a_, 3), 0);
    ASSERT_EQ(change(b_, 4), 0);
    ASSERT_EQ(q7TransEnd(a_), 0);
    const SYSJ_HEADER_INFO j = journal_header();
    if (mixed()) {
        // Written with the server's name, acknowledged, committed, clean;
        // the commit took the acknowledgement away again.
        EXPECT_EQ(j.state, ' ');
        EXPECT_STREQ(j.server, kServerAddress);
        EXPECT_EQ(acknowledgements(), 0);
    } else {
        EXPECT_EQ(j.state, 0) << "no local file changed twice: no journal";
    }
    expect_seeds(3, 4);
}

TEST_P(ServerTransTest, BreakRestoresBothFiles) {
    ASSERT_EQ(q7TransBegin('w', 0, a_, b_, nullptr), 0);
    ASSERT_EQ(change(a_, 5), 0);
    ASSERT_EQ(change(b_, 6), 0);
    ASSERT_EQ(q7TransBreak(a_), 0);
    EXPECT_EQ(seed_of_block2(a_), 1) << "the cache kept nothing of the break";
    EXPECT_EQ(seed_of_block2(b_), 1);
    expect_seeds(1, 1);
}

TEST_P(ServerTransTest, ReadTransactionRefusesChangesAndEnds) {
    ASSERT_EQ(q7TransBegin('r', 0, a_, b_, nullptr), 0);
    EXPECT_EQ(seed_of_block2(b_), 1);
    if (GetParam().b == Place::Server) {
        EXPECT_EQ(change(b_, 7), -145) << "the server's file is only read";
    }
    ASSERT_EQ(q7TransEnd(a_), 0);
    // The server's read lock went with the end: a write transaction follows.
    ASSERT_EQ(q7TransBegin('w', 1, a_, b_, nullptr), 0);
    ASSERT_EQ(change(b_, 8), 0);
    ASSERT_EQ(q7TransEnd(a_), 0);
    expect_seeds(1, 8);
}

TEST_P(ServerTransTest, FailedEndLeavesNoServerLockAndNothingCommitted) {
    ASSERT_EQ(q7TransBegin('w', 0, a_, b_, nullptr), 0);
    ASSERT_EQ(change(a_, 2), 0);
    ASSERT_EQ(change(b_, 3), 0);
    int rc = 0;
    {
        // The first local write of the end fails: the system journal of a
        // mixed end, the commit of a local file otherwise.
        FaultFs fs;
        fs.fail_nth(FaultOp::Write, 1, EIO);
        rc = q7TransEnd(a_);
    }
    if (!mixed() && GetParam().a == Place::Server) {
        // Nothing local: the server's commit is not touched by the fault.
        EXPECT_EQ(rc, 0);
        expect_seeds(2, 3);
        return;
    }
    EXPECT_LT(rc, 0);
    EXPECT_EQ(q7TransBreak(a_), -144);
    EXPECT_EQ(q7TransEnd(a_), 0);
    // The server broke its side: the same files are granted again at once.
    ASSERT_EQ(q7TransBegin('w', 1, a_, b_, nullptr), 0);
    EXPECT_EQ(seed_of_block2(a_), 1);
    EXPECT_EQ(seed_of_block2(b_), 1);
    ASSERT_EQ(q7TransEnd(a_), 0);
    expect_seeds(1, 1);
}

INSTANTIATE_TEST_SUITE_P(Placements, ServerTransTest,
                         ::testing::Values(Placement{Place::Local, Place::Server},
                                           Placement{Place::Server, Place::Local},
                                           Placement{Place::Server, Place::Server}),
                         [](const ::testing::TestParamInfo<Placement>& i) {
                             return std::string(place_name(i.param.a)) + place_name(i.param.b);
                         });

class ServerTreeTest : public ::testing::Test, public ServerTransFixture {
protected:
    void SetUp() override { ASSERT_TRUE(set_up("srvtree")) << (server_ ? server_->log() : ""); }
    void TearDown() override { tear_down(); }
    static int32_t key_at(TREECB* t) {
        int32_t k = -1;
        return TreeSK(t, 21, Rd_Key, TREE_T_INT, &k) == 0 ? k : -1;
    }
};

// Keys written on the server in one transaction, with the splits their
// blocks need, are there after the end; the cursor that the end left is
// the one the next transaction starts from.
TEST_F(ServerTreeTest, KeysAndTheCursorOutliveTheEnd) {
    TREECB* t = open(Place::Server, "k.tre", 's');
    ASSERT_NE(t, nullptr);
    constexpr int kKeys = 400;
    ASSERT_EQ(q7TransBegin('w', 0, t, nullptr), 0);
    ASSERT_EQ(TreeS(t, Dn_Frst, 24), -CURSOR_LVL);
    for (int32_t k = 1; k <= kKeys; ++k) ASSERT_GE(TreeSK(t, Lvl_Key, Upd_Key, TREE_T_INT, &k), -8) << k;
    int32_t at = 150;
    ASSERT_EQ(TreeSK(t, Lvl_Key, 24, TREE_T_INT, &at), 0);
    ASSERT_EQ(q7TransEnd(t), 0);

    ASSERT_EQ(q7TransBegin('r', 0, t, nullptr), 0);
    EXPECT_EQ(key_at(t), 150);
    ASSERT_EQ(TreeS(t, Lvl_Nxt, 24), 0);
    EXPECT_EQ(key_at(t), 151);
    ASSERT_EQ(q7TransEnd(t), 0);
    close(t);

    t = open(Place::Server, "k.tre");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(q7TransBegin('r', 0, t, nullptr), 0);
    ASSERT_EQ(TreeS(t, Dn_Frst, 24), 0);
    int count = 1;
    while (TreeS(t, Lvl_Nxt, 24) == 0) ++count;
    EXPECT_EQ(count, kKeys);
    ASSERT_EQ(q7TransEnd(t), 0);
}

// A cache holding more blocks of a server than the server keeps in its list
// of this client's blocks lists as many as it keeps and lets the others go,
// so the commit is accepted and nothing stale stays cached.
TEST_F(ServerTreeTest, ManyCachedBlocksOfAServerCommit) {
    dll_detach();
    eng().cache_buffers.store(1024);
    dll_attach();
    link();
    TREECB* t = open(Place::Server, "many.tre", 's');
    ASSERT_NE(t, nullptr);
    constexpr int kBlocks = 2 * kRmtMaxListedBlocks;
    ASSERT_EQ(q7TransBegin('w', 0, t, nullptr), 0);
    for (int i = 0; i < kBlocks; ++i) {
        int e = 0;
        int32_t b = 0;
        uint8_t* u = dio_new_block(&e, tree_file(t), &b);
        ASSERT_NE(u, nullptr) << e;
        put_pattern(u, b, 5);
        ASSERT_EQ(dio_unpin(&e, tree_file(t), &b), 0);
    }
    ASSERT_EQ(q7TransEnd(t), 0);
    EXPECT_LE(dio_cache_buffer_count(), 1024);
    ASSERT_EQ(q7TransBegin('r', 0, t, nullptr), 0);
    for (int32_t b = 2; b < 2 + kBlocks; ++b) {
        int e = 0;
        const uint8_t* u = dio_get_block(&e, tree_file(t), &b);
        ASSERT_NE(u, nullptr) << e;
        EXPECT_EQ(seed_of(u, b), 5) << b;
        dio_unpin(&e, tree_file(t), &b);
    }
    ASSERT_EQ(q7TransEnd(t), 0);
}

// A traced transaction over a server's file shows the server's serial of
// transactions and counts it on: the serial lives in the server's resource
// "ZPTRACE", shared by its clients.
TEST_F(ServerTreeTest, TracedTransactionsCountTheServersSerial) {
    TREECB* t = open(Place::Server, "s.tre", 's');
    ASSERT_NE(t, nullptr);
    std::strcpy(t->trace_name, "Srv");
    t->trace = 0x10;
    ui_->pass_trace = false;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(q7TransBegin('r', 0, t, nullptr), 0);
        ASSERT_EQ(q7TransEnd(t), 0);
    }
    EXPECT_EQ(ui_->printed("TRACE"),
              "TREE: Srv         Tr_Beg  r:Srv     #:0\n"
              "TREE: Srv         Tr_End\n"
              "TREE: Srv         Tr_Beg  r:Srv     #:1\n"
              "TREE: Srv         Tr_End\n");
    const int r = q7ResourceOpen(kServerAddress, "ZPTRACE");
    ASSERT_GE(r, 0);
    int32_t serial = -1;
    EXPECT_EQ(q7ResourceRead(r, 'l', &serial), 0);
    EXPECT_EQ(serial, 2);
    EXPECT_EQ(q7ResourceClose(r), 0);
}

}  // namespace
}  // namespace zepa::testing
