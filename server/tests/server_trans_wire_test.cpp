// The transaction requests on a real server over loopback: the
// acknowledgement of a two-phase commit survives a reconnection and a
// server restart and goes with the commit; bad requests get their codes; a
// damaged acknowledgement file stops the start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "server_fixture.h"
#include "wire_trans.h"

namespace {

using zepa::testing::RawClient;
using zepa::testing::ScratchDir;
using zepa::testing::ServerProcess;
using namespace zepa::wire;

int i16_at(const std::string& m, size_t at) { return zepa::testing::reply_i16(m, at); }

std::string tend(char sub, int32_t time) {
    std::vector<uint8_t> b(64, 0);
    TEndWriter w(b.data(), b.size(), time, sub);
    const size_t n = w.finish();
    return {reinterpret_cast<const char*>(b.data()), n};
}

std::string tack(int32_t time) {
    uint8_t b[kTackSize];
    return {reinterpret_cast<const char*>(b), encode_tack(b, sizeof b, time)};
}

std::string tbeg(int remote_index = -1) {
    std::vector<uint8_t> b(64, 0);
    TBegWriter w(b.data(), b.size(), 'w', 1);
    if (remote_index >= 0) w.remote_file(1, static_cast<int16_t>(remote_index), 'w');
    const size_t n = w.finish();
    return {reinterpret_cast<const char*>(b.data()), n};
}

// A server in a scratch directory and greeted clients of it.
class ServerTransWire : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.enter("srvtrans"));
        server_ = std::make_unique<ServerProcess>(dir_.dir());
        ASSERT_TRUE(server_->start()) << server_->log();
    }
    void TearDown() override {
        const int stopped = server_ ? server_->stop() : 0;
        EXPECT_EQ(stopped, 0);
        dir_.leave();
    }
    std::unique_ptr<RawClient> client() {
        auto c = std::make_unique<RawClient>(server_->port());
        const size_t greeting = c->recv_message().size();
        EXPECT_EQ(greeting, 5u);
        return c;
    }
    // One request and its reply.
    static std::string ask(RawClient& c, const std::string& m) {
        EXPECT_TRUE(c.send_message(m));
        return c.recv_message();
    }
    ScratchDir dir_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(ServerTransWire, AcknowledgementSurvivesReconnectAndRestartUntilTheCommit) {
    {
        auto c = client();
        const std::string r = ask(*c, tend('i', 55));
        EXPECT_EQ(i16_at(r, 4), 0);
        EXPECT_EQ(r.size(), 23u);
        EXPECT_EQ(i16_at(ask(*c, tack(55)), 4), 1);
        EXPECT_EQ(i16_at(ask(*c, tack(56)), 4), 0);
    }
    // The client "crashed": it comes back from another port, and the server
    // restarts in between.
    EXPECT_EQ(server_->stop(), 0);
    EXPECT_EQ(zepa::testing::read_file(dir_.dir() + "/ZP$$$$$$.$AK").size(), 2006u);
    ASSERT_TRUE(server_->start()) << server_->log();
    auto c = client();
    const std::string a = ask(*c, tack(55));
    EXPECT_EQ(a.size(), 10u);
    EXPECT_EQ(i16_at(a, 4), 1);

    // A transaction without remote files is granted at once; the commit of
    // the connection that recorded an acknowledgement takes it away, and
    // leaves the one of the crashed connection alone.
    const std::string g = ask(*c, tbeg());
    EXPECT_EQ(i16_at(g, 4), 0);
    EXPECT_EQ(g.size(), 14u);
    EXPECT_EQ(static_cast<uint8_t>(g[13]), 17);
    EXPECT_EQ(i16_at(ask(*c, tend('i', 60)), 4), 0);
    EXPECT_EQ(i16_at(ask(*c, tack(60)), 4), 1);
    const std::string e = ask(*c, tend('e', 60));
    EXPECT_EQ(i16_at(e, 4), 0);
    EXPECT_EQ(e.size(), 11u);
    EXPECT_EQ(i16_at(ask(*c, tack(60)), 4), 0);
    EXPECT_EQ(i16_at(ask(*c, tack(55)), 4), 1);
    EXPECT_EQ(static_cast<uint8_t>(zepa::testing::read_file(dir_.dir() + "/ZP$$$$$$.$AK")[4]), 1);
}

TEST_F(ServerTransWire, BadRequestsGetTheirCodes) {
    auto c = client();
    EXPECT_EQ(i16_at(ask(*c, tbeg(3)), 4), -180);  // no such DA file
    std::string bad = tend('e', 1);
    bad[10] = 'x';
    const std::string r = ask(*c, bad);
    EXPECT_EQ(i16_at(r, 4), -139);
    EXPECT_EQ(r.size(), 11u);
    EXPECT_EQ(i16_at(ask(*c, tend('e', 1)), 4), -183);  // no transaction to commit
    // A tBeg cut before its end item.
    std::string cut = tbeg();
    cut.pop_back();
    cut[2] = static_cast<char>(cut.size());
    EXPECT_EQ(i16_at(ask(*c, cut), 4), -183);
}

TEST_F(ServerTransWire, EightClientsAcknowledgeAndCommitConcurrently) {
    // Every client runs two-phase ends; all use the same journal times, and
    // each commit takes only its own connection's acknowledgement.
    constexpr int kClients = 8, kRounds = 25;
    std::atomic<int> faults {0};
    std::vector<std::thread> threads;
    for (int k = 0; k < kClients; ++k) {
        threads.emplace_back([&, k] {
            RawClient c(server_->port());
            if (c.recv_message().size() != 5) {
                ++faults;
                return;
            }
            const auto q = [&](const std::string& m) {
                if (!c.send_message(m)) ++faults;
                return c.recv_message();
            };
            for (int r = 0; r < kRounds; ++r) {
                const int32_t t = 1000 + r;
                if (i16_at(q(tbeg()), 4) != 0) ++faults;
                if (i16_at(q(tend('i', t)), 4) != 0) ++faults;
                if (i16_at(q(tack(t)), 4) != 1) ++faults;
                if (i16_at(q(tend('e', t)), 4) != 0) ++faults;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(faults.load(), 0);
    RawClient c(server_->port());
    ASSERT_EQ(c.recv_message().size(), 5u);
    for (int r = 0; r < kRounds; ++r) EXPECT_EQ(i16_at(ask(c, tack(1000 + r)), 4), 0) << r;
    const std::string ack = zepa::testing::read_file(dir_.dir() + "/ZP$$$$$$.$AK");
    ASSERT_EQ(ack.size(), 2006u);
    EXPECT_EQ(ack[4], 0);
}

TEST(ServerTransIdle, HolderThatOnlyAsksInfoIsAbortedAndItsAcknowledgementStays) {
    ScratchDir dir;
    ASSERT_TRUE(dir.enter("srvidle"));
    ServerProcess server(dir.dir(), "TRANSACTIONIDLE=5\n");
    ASSERT_TRUE(server.start()) << server.log();
    RawClient holder(server.port()), idle(server.port());
    ASSERT_EQ(holder.recv_message().size(), 5u);
    ASSERT_EQ(idle.recv_message().size(), 5u);
    // `idle` has no transaction and is never aborted for idleness.
    ASSERT_TRUE(holder.send_message(tbeg()));
    ASSERT_EQ(i16_at(holder.recv_message(), 4), 0);
    ASSERT_TRUE(holder.send_message(tend('i', 9)));
    ASSERT_EQ(i16_at(holder.recv_message(), 4), 0);
    const std::string info("\x17\x43\x08\x00\x00\x00\x00\x00", 8);
    bool closed = false;
    for (int i = 0; i < 12 && !closed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        if (!holder.send_message(info)) break;
        holder.recv_message(2000, &closed);
    }
    EXPECT_TRUE(closed);
    EXPECT_NE(server.log().find(" abort-idle 7f000001:"), std::string::npos) << server.log();
    ASSERT_TRUE(idle.send_message(tack(9)));
    EXPECT_EQ(i16_at(idle.recv_message(), 4), 1);  // the remote commit never happened
    EXPECT_EQ(server.stop(), 0);
    dir.leave();
}

TEST(ServerTransStart, DamagedAcknowledgementFileStopsTheStart) {
    ScratchDir dir;
    ASSERT_TRUE(dir.enter("srvack"));
    std::ofstream(dir.dir() + "/ZP$$$$$$.$AK") << "not an acknowledgement file";
    ServerProcess server(dir.dir());
    ASSERT_TRUE(server.start({}, false));
    const int status = server.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    EXPECT_NE(server.log().find("Bad ACK file: ZP$$$$$$.$AK"), std::string::npos) << server.log();
    dir.leave();
}

}  // namespace
