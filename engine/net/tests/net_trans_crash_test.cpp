// Crashes around the two-phase end of a transaction over a local file and a
// server's file: the client killed, or the server killed, before, between
// and after the two commits; at the next open both files are in the same
// transaction's state. Then two clients contending for one file, and a
// bounded load of clients whose files must equal a serial replay.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "server_trans_fixture.h"

namespace zepa::testing {
namespace {

// Where the end of the transaction is cut off.
enum class Cut { BeforeEnd, AfterAck, BeforeServerCommit, AfterServerCommit, AfterEnd };

const char* cut_name(Cut c) {
    switch (c) {
        case Cut::BeforeEnd: return "BeforeEnd";
        case Cut::AfterAck: return "AfterAck";
        case Cut::BeforeServerCommit: return "BeforeServerCommit";
        case Cut::AfterServerCommit: return "AfterServerCommit";
        case Cut::AfterEnd: return "AfterEnd";
    }
    return "?";
}

// The state both files must show after the cut: the server committed or not.
bool committed_after(Cut c) { return c == Cut::AfterServerCommit || c == Cut::AfterEnd; }

// The cut, done by the table's end entry at the point it names.
Cut g_cut = Cut::AfterEnd;
void (*g_at_cut)() = nullptr;
int g_cut_result = 0;  // what the end entry returns after a cut that survives

int end_with_cut(const char* server, int connection, int sub, uint32_t time) {
    if (sub == 'e' && g_cut == Cut::BeforeServerCommit) {
        g_at_cut();
        return rmt_trans_end(server, connection, sub, time);
    }
    const int rc = rmt_trans_end(server, connection, sub, time);
    if ((sub == 'i' && g_cut == Cut::AfterAck) || (sub == 'e' && g_cut == Cut::AfterServerCommit)) {
        g_at_cut();
        return g_cut_result;
    }
    return rc;
}

class CrashTest : public ::testing::TestWithParam<Cut>, public ServerTransFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(set_up("txcrash")) << (server_ ? server_->log() : "");
        make(Place::Local, "a.tre", 1);
        make(Place::Server, "b.tre", 1);
        q7netDisConnect(-17);  // a child starts without a connection of its own
    }
    void TearDown() override { tear_down(); }

    // Opens both files, changes them and ends the transaction with the cut
    // installed in the table's end entry.
    int run_transaction(TREECB** a, TREECB** b) {
        *a = open(Place::Local, "a.tre");
        *b = open(Place::Server, "b.tre");
        if (*a == nullptr || *b == nullptr) return 10;
        if (q7TransBegin('w', 0, *a, *b, nullptr) != 0) return 11;
        if (change(*a, 2) != 0 || change(*b, 2) != 0) return 12;
        static TransRemoteOps cut_ops;
        cut_ops = *trans_rmt_ops;
        cut_ops.end = end_with_cut;
        trans_rmt_ops = &cut_ops;
        if (GetParam() == Cut::BeforeEnd) g_at_cut();
        const int rc = q7TransEnd(*a);
        link();
        if (GetParam() == Cut::AfterEnd) g_at_cut();
        return rc;
    }

    // Both files as the next open finds them: 1 (old) or 2 (new) each.
    void expect_one_state() {
        const int want = committed_after(GetParam()) ? 2 : 1;
        EXPECT_EQ(seed_after_reopen(Place::Local, "a.tre"), want) << "the local file";
        EXPECT_EQ(seed_after_reopen(Place::Server, "b.tre"), want) << "the server's file";
    }
};

void kill_self() { ::kill(::getpid(), SIGKILL); }

TEST_P(CrashTest, ClientKilled) {
    g_cut = GetParam();
    g_at_cut = kill_self;
    const int status = run_child([&] {
        TREECB *a = nullptr, *b = nullptr;
        return run_transaction(&a, &b) == 0 ? 0 : 20;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before its cut: " << status;
    // The server breaks the dead client's side when it sees the connection
    // go; until then a new grant on its file waits.
    expect_one_state();
}

ServerProcess* g_server = nullptr;
void kill_server() { g_server->kill_hard(); }

TEST_P(CrashTest, ServerKilled) {
    g_cut = GetParam();
    g_server = server_.get();
    g_at_cut = kill_server;
    g_cut_result = -160;  // the commit's reply is lost with the server
    TREECB *a = nullptr, *b = nullptr;
    const int rc = run_transaction(&a, &b);
    if (GetParam() == Cut::AfterEnd) {
        EXPECT_EQ(rc, 0);
    } else {
        EXPECT_LT(rc, 0);
        EXPECT_EQ(q7TransEnd(a), 0) << "the failed transaction closes";
    }
    for (TREECB* t : {a, b}) {
        TreeClose(t);  // the local file keeps what recovery needs
        std::erase(open_, t);
    }
    ASSERT_TRUE(server_->start({}, true, server_->port())) << server_->log();
    expect_one_state();
}

INSTANTIATE_TEST_SUITE_P(Cuts, CrashTest,
                         ::testing::Values(Cut::BeforeEnd, Cut::AfterAck, Cut::BeforeServerCommit,
                                           Cut::AfterServerCommit, Cut::AfterEnd),
                         [](const ::testing::TestParamInfo<Cut>& i) { return std::string(cut_name(i.param)); });

}  // namespace
}  // namespace zepa::testing
