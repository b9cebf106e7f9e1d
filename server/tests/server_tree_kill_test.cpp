// A Tree file on a real server while its client works batch after batch,
// one write transaction each, some of them large: the server or the client
// process is killed with SIGKILL, either while the client holds a large
// batch of uncommitted changes (with small caches on both sides some of its
// blocks are already on the server's disk, and some of those were changed
// again after they got there) or at a random moment. After
// the server is started again, or after the client's connection has ended,
// the file must equal the client's model at its last commit (or at the
// commit that was under way), and nothing committed may be lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "tree_worker_process.h"

namespace zepa::testing {
namespace {

// 512 buffers of 2048 bytes: the least cache a server starts with, so that a
// large batch pushes changed blocks to the disk before its commit.
constexpr long long kSmallServerCache = 512LL * 2048;

struct KillCase {
    const char* name;
    bool kill_server;  // else the client process
    bool mid_batch;    // while the client holds a large uncommitted batch; else at a random moment
    unsigned seed;
};

class ServerTreeKill : public ServedTreeTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(ServerTreeKill, TheFileHoldsItsLastCommit) {
    const KillCase& c = GetParam();
    start_server("srvtreekill", kSmallServerCache);
    TreeWorker w;
    w.file = remote("kill.tre");
    w.seed = c.seed;
    w.key_span = 60000;
    w.changes = 60;
    w.big_every = 3;  // batches 2, 5, 8 ... are large
    w.big_changes = 16000;
    if (c.mid_batch) w.pause_in_batch = 5;
    w.client_cache = 128;
    WorkerProcess p;
    ASSERT_TRUE(p.start(w, server_->port(), "RLKILL"));
    if (c.mid_batch) {
        ASSERT_TRUE(p.read_until([&] { return p.paused; })) << p.fault;
        // Blocks of the batch reached the server: the undo journal holds
        // before-images behind its 167-byte header.
        EXPECT_GT(std::filesystem::file_size(dir_.dir() + "/kill.tSJ"), 167u);
    } else {
        ASSERT_TRUE(p.read_until([&] { return p.committed >= 1; })) << p.fault;
        std::mt19937 rng(c.seed);
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 400));
    }
    if (c.kill_server) {
        server_->kill_hard();
        if (c.mid_batch) {
            p.kill();
            // With the small caches some changed blocks are on the disk: the
            // header says so (UNCOMPLETE, 0x40 of the flags at 16), and the
            // next open must roll them back from the journal.
            const std::string disk = read_file(dir_.dir() + "/kill.tre");
            ASSERT_GT(disk.size(), 17u);
            if (p.small_cache) {
                EXPECT_NE(static_cast<uint8_t>(disk[16]) & 0x40, 0);
            }
        }
        // The client fails at its next request; one that goes on changing
        // blocks it holds is ended after a while.
        p.finish(2000);
        ASSERT_TRUE(server_->start()) << server_->log();
    } else {
        p.kill();
        p.finish(1000);  // the reports it wrote before it died
    }
    ASSERT_GE(p.committed, 1);
    Records got;
    ASSERT_EQ(read_back(w.file, &got), "");
    std::string diff = records_diff(got, worker_model(w, p.committed));
    if (!diff.empty() && p.committing > p.committed && records_diff(got, worker_model(w, p.committing)).empty())
        diff.clear();
    EXPECT_EQ(diff, "") << "last commit " << p.committed << ", under way " << p.committing;
}

INSTANTIATE_TEST_SUITE_P(Kills, ServerTreeKill,
                         ::testing::Values(KillCase{"ServerMidBatch", true, true, 11},
                                           KillCase{"ServerAtRandom", true, false, 12},
                                           KillCase{"ClientMidBatch", false, true, 13},
                                           KillCase{"ClientAtRandom", false, false, 14}),
                         [](const ::testing::TestParamInfo<KillCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zepa::testing
