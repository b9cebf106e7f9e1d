// Tree files on a real server under load, and the client's block cache.
//
// Ten client processes at once for a bounded time: eight on Tree files of
// their own, two on one shared file in key ranges of their own (the server
// queues their write transactions). Afterwards every file equals its
// model at its client's last commit; the shared one the union of both.
//
// A read of a block the client already holds makes no round trip, inside a
// transaction and in the next one when no one changed the block.
#include <gtest/gtest.h>

#include <vector>

#include "tree_worker_process.h"

namespace zepa::testing {
namespace {

class ServerTreeLoad : public ServedTreeTest {};

TEST_F(ServerTreeLoad, EveryFileEqualsItsModelAtItsLastCommit) {
    start_server("srvtreeload");
    constexpr int kOwn = 8;
    {
        // The shared file exists before its two clients start.
        TreeWorker maker;
        maker.file = remote("shared.tre");
        maker.batches = 0;
        WorkerProcess p;
        ASSERT_TRUE(p.start(maker, server_->port(), "RLMAKER"));
        p.finish();
        ASSERT_TRUE(p.done) << p.fault;
    }
    std::vector<TreeWorker> workers(kOwn + 2);
    for (size_t i = 0; i < workers.size(); ++i) {
        TreeWorker& w = workers[i];
        w.seed = 100 + static_cast<uint32_t>(i);
        w.key_span = 3000;
        w.changes = 40;
        w.big_every = 5;
        w.big_changes = 600;
        w.batches = 30;
        w.seconds = 4;
        w.file = remote(i < kOwn ? "own" + std::to_string(i) + ".tre" : "shared.tre");
        if (i == kOwn + 1) w.first_key = 100000;
    }
    std::vector<WorkerProcess> procs(workers.size());
    for (size_t i = 0; i < workers.size(); ++i)
        ASSERT_TRUE(procs[i].start(workers[i], server_->port(), "RLOAD" + std::to_string(i)));
    for (WorkerProcess& p : procs) p.finish(120000);
    for (size_t i = 0; i < workers.size(); ++i) {
        EXPECT_TRUE(procs[i].done) << workers[i].file << ": " << procs[i].fault;
        EXPECT_GE(procs[i].committed, 0) << workers[i].file;
    }
    for (size_t i = 0; i < kOwn; ++i) {
        Records got;
        ASSERT_EQ(read_back(workers[i].file, &got), "");
        EXPECT_EQ(records_diff(got, worker_model(workers[i], procs[i].committed)), "") << workers[i].file;
    }
    Records shared = worker_model(workers[kOwn], procs[kOwn].committed);
    shared.merge(worker_model(workers[kOwn + 1], procs[kOwn + 1].committed));
    Records got;
    ASSERT_EQ(read_back(remote("shared.tre"), &got), "");
    EXPECT_EQ(records_diff(got, shared), "");
}

// Requests sent while `work` runs.
template <typename F>
uint64_t requests_of(F&& work) {
    const uint64_t before = net_requests_sent();
    work();
    return net_requests_sent() - before;
}

TEST_F(ServerTreeLoad, ReadsOfHeldBlocksMakeNoRoundTrip) {
    start_server("srvtreecache");
    ASSERT_EQ(link_to_server(server_->port(), "RLCACHE"), 0);
    const std::string file = remote("cache.tre");
    int err = 0;
    TREECB* t = TreeOpen(&err, file.c_str(), 'u');
    ASSERT_NE(t, nullptr) << err;
    auto begin = [t](char mode) { return q7TransBegin(mode, 10, static_cast<void*>(t), static_cast<void*>(nullptr)); };
    ASSERT_EQ(begin('w'), 0);
    for (int32_t k = 0; k < 2000; ++k)
        ASSERT_EQ(put_record(t, k, "value " + std::to_string(k) + " ..................."), 0);
    ASSERT_EQ(q7TransEnd(t), 0);
    auto read_all = [t] {
        for (int32_t k = 0; k < 2000; k += 7) ASSERT_EQ(read_record(t, k, nullptr), 1) << k;
    };
    const uint64_t empty_transaction = requests_of([&] {
        ASSERT_EQ(begin('r'), 0);
        ASSERT_EQ(q7TransEnd(t), 0);
    });
    ASSERT_EQ(begin('r'), 0);
    read_all();
    EXPECT_EQ(requests_of(read_all), 0u) << "the same reads again in the transaction";
    ASSERT_EQ(q7TransEnd(t), 0);
    EXPECT_EQ(requests_of([&] {
                  ASSERT_EQ(begin('r'), 0);
                  read_all();
                  ASSERT_EQ(q7TransEnd(t), 0);
              }),
              empty_transaction)
        << "reads in the next transaction of blocks no one changed";
    EXPECT_EQ(TreeClose(t), 0);
}

}  // namespace
}  // namespace zepa::testing
