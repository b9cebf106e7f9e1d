// Transactions over two files with one or both of them on a real server:
// the ends of the local transaction tests again, with the two-phase end of
// a mixed transaction, its acknowledgement, the break and the server's side
// of a failed end.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zepa::testing
