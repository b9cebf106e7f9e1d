// The branches of a transaction for files on a server, seen through a fake
// of the network client's transaction operations (a local file marked as a
// server's stands in for one: no block of it is read).
#include <cstring>
#include <vector>

#include "rmt_ops.h"
#include "transaction.h"
#include "trans_fixture.h"

namespace zepa::testing {
namespace {

struct RemoteCall {
    char op;            // 'B' begin, 'E' end
    int sub;            // end: 'e', 'i', 'b'
    char journal_state; // the system journal's state at the call
    uint32_t time;
};
std::vector<RemoteCall> g_calls;
std::string g_journal_path;
int g_begin_files = 0;

char journal_state_now() {
    const Bytes j = read_file(g_journal_path);
    return j.size() > 3 ? static_cast<char>(j[3]) : 0;
}

int fake_begin(const char*, int, int, int, int count, DAFILE* const*) {
    g_begin_files = count;
    g_calls.push_back({'B', 0, journal_state_now(), 0});
    return 0;
}
int fake_end(const char*, int, int sub, uint32_t time) {
    g_calls.push_back({'E', sub, journal_state_now(), time});
    return 0;
}
// The server's commit whose reply is lost, and its answer to the question
// that follows.
int lost_commit(const char* server, int connection, int sub, uint32_t time) {
    fake_end(server, connection, sub, time);
    return sub == 'e' ? -160 : 0;
}
int g_ack_answer = 0;
int fake_ack(const char*, uint32_t) { return g_ack_answer; }

class TransRemoteTest : public TransTest {
protected:
    void SetUp() override {
        TransTest::SetUp();
        for (const char* n : {"a.tre", "b.tre", "c.tre"}) make_tree(n);
        a_ = open_tree("a.tre");
        b_ = open_tree("b.tre");
        c_ = open_tree("c.tre");
        DAFILE* f = tree_file(b_);
        f->hdr.flags |= DA_REMOTE;
        std::memcpy(f->server, "SRV            ", 16);
        g_calls.clear();
        g_journal_path = path(kJournal);
    }
    void TearDown() override {
        trans_rmt_ops = nullptr;
        if (q7TransList(nullptr, nullptr) > 0) q7TransBreak(a_);
        DAFILE* f = tree_file(b_);
        f->hdr.flags &= static_cast<uint16_t>(~DA_REMOTE);
        f->server[0] = '\0';
        TransTest::TearDown();
    }
    // The fake operations, with `end` in the end's slot.
    void use_fakes(int (*end)(const char*, int, int, uint32_t) = fake_end) {
        ops_ = TransRemoteOps{};
        ops_.begin = fake_begin;
        ops_.end = end;
        trans_rmt_ops = &ops_;
    }
    TREECB* a_ = nullptr;
    TREECB* b_ = nullptr;
    TREECB* c_ = nullptr;
    TransRemoteOps ops_{};
};

TEST_F(TransRemoteTest, ServerFilesNeedTheNetworkLayer) {
    EXPECT_EQ(q7TransBegin('w', 0, a_, b_, nullptr), -124);
    EXPECT_EQ(q7TransList(nullptr, nullptr), 0);
    EXPECT_EQ(tree_file(a_)->trans_state, 0) << "a failed begin leaves its files";
    EXPECT_EQ(trans_hook_cursor(b_, nullptr, 0), -124);
    EXPECT_EQ(trans_hook_release(b_), -124);
    EXPECT_EQ(trans_hook_batch(1, b_, nullptr), -124);
    EXPECT_EQ(trans_hook_cursor(a_, nullptr, 0), 0) << "local files need no server";
    EXPECT_EQ(trans_hook_release(a_), 0);
    EXPECT_EQ(trans_hook_batch(1, a_, nullptr), 0);
}

TEST_F(TransRemoteTest, LocalAndServerChangesEndInTwoPhases) {
    use_fakes();
    ASSERT_EQ(q7TransBegin('w', 0, a_, b_, c_, nullptr), 0);
    EXPECT_EQ(g_begin_files, 1);
    ASSERT_EQ(change(a_, 2), 0);
    ASSERT_EQ(change(c_, 3), 0);
    dio_trans_hooks.mark_changed(tree_file(b_));  // the server's file changed
    ASSERT_EQ(q7TransEnd(a_), 0);

    // Acknowledged while the journal says '+', committed on the server
    // while it says '=', then clean.
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[1].sub, 'i');
    EXPECT_EQ(g_calls[1].journal_state, '+');
    EXPECT_EQ(g_calls[2].sub, 'e');
    EXPECT_EQ(g_calls[2].journal_state, '=');
    const Bytes j = journal();
    SYSJ_HEADER_INFO info;
    ASSERT_EQ(sysj_parse_header(j.data(), info), 0);
    EXPECT_EQ(info.state, ' ');
    EXPECT_STREQ(info.server, "SRV");
    EXPECT_EQ(g_calls[1].time, info.time);
    const char kinds[3] = {static_cast<char>(j[40]), static_cast<char>(j[120]), static_cast<char>(j[200])};
    EXPECT_EQ(std::string(kinds, 3), "+=+");
    EXPECT_EQ(seed_of_block2(a_), 2);
    EXPECT_EQ(seed_of_block2(c_), 3);
}

TEST_F(TransRemoteTest, BreakAndReadEndGoToTheServer) {
    use_fakes();
    ASSERT_EQ(q7TransBegin('w', 0, a_, b_, nullptr), 0);
    ASSERT_EQ(q7TransBreak(a_), 0);
    ASSERT_EQ(q7TransBegin('r', 0, a_, b_, nullptr), 0);
    ASSERT_EQ(q7TransEnd(a_), 0);
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[1].sub, 'b');
    EXPECT_EQ(g_calls[3].sub, 'e');
    EXPECT_FALSE(journal_exists()) << "no local change, no journal";
}

// A mixed end that fails before the server was asked to commit breaks the
// server's side, so that its locks do not outlive the transaction.
TEST_F(TransRemoteTest, FailedLocalStepBreaksTheServersSide) {
    use_fakes();
    ASSERT_EQ(q7TransBegin('w', 0, a_, b_, c_, nullptr), 0);
    ASSERT_EQ(change(a_, 2), 0);
    ASSERT_EQ(change(c_, 3), 0);
    dio_trans_hooks.mark_changed(tree_file(b_));
    {
        FaultFs fs;
        fs.fail_nth(FaultOp::Write, 1);  // the system journal
        EXPECT_EQ(q7TransEnd(a_), -149);
    }
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].op, 'E');
    EXPECT_EQ(g_calls[1].sub, 'b');
    EXPECT_EQ(q7TransEnd(a_), 0);
    EXPECT_EQ(g_calls.size(), 2u) << "the failed transaction's end asks the server nothing";
    EXPECT_EQ(seed_of_block2(a_), 1);
    EXPECT_EQ(seed_of_block2(c_), 1);
}

// The commit's reply lost after the acknowledgement: the server's answer to
// the question decides at once. Gone: it committed, and so does the end.
// Still held: it did not, and the local files go back. No answer: the local
// files refuse access until their next open asks through the journal.
TEST_F(TransRemoteTest, LostCommitReplyIsDecidedByTheServersAnswer) {
    const struct {
        int answer, end, seed;
    } cases[] = {{0, 0, 2}, {1, -160, 1}, {-160, -160, -160}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        use_fakes(lost_commit);
        RMT_OPS net{};
        net.trans_ack = fake_ack;
        g_ack_answer = c.answer;
        ASSERT_EQ(q7TransBegin('w', 0, a_, b_, c_, nullptr), 0);
        ASSERT_EQ(change(a_, 2), 0);
        ASSERT_EQ(change(c_, 2), 0);
        dio_trans_hooks.mark_changed(tree_file(b_));
        dio_rmt_ops = &net;
        EXPECT_EQ(q7TransEnd(a_), c.end);
        dio_rmt_ops = nullptr;
        if (c.end < 0) {
            EXPECT_EQ(q7TransEnd(a_), 0);
        }
        const int seed = seed_of_block2(a_);
        EXPECT_EQ(seed, c.seed);
        EXPECT_EQ(seed_of_block2(c_), c.seed);
        if (c.answer >= 0) {
            SYSJ_HEADER_INFO info;
            ASSERT_EQ(sysj_parse_header(journal().data(), info), 0);
            EXPECT_EQ(info.state, ' ');
        }
        if (seed == 2) {
            // Back to the first state for the next case.
            ASSERT_EQ(q7TransBegin('w', 0, a_, c_, nullptr), 0);
            ASSERT_EQ(change(a_, 1), 0);
            ASSERT_EQ(change(c_, 1), 0);
            ASSERT_EQ(q7TransEnd(a_), 0);
        }
    }
}

}  // namespace
}  // namespace zepa::testing
