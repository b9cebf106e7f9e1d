// Ten raw clients at once for a bounded number of steps: eight on files of
// their own, two on one shared file in block ranges of their own. Each
// client closes and reopens its file now and then (the end of a commit
// period); at the end every file on disk equals its model at the last close.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>
#include <vector>

#include "da_wire.h"
#include "scratch_dir.h"
#include "server_fixture.h"

namespace {

using zepa::testing::DaWire;
using zepa::testing::tree_block;

constexpr int kBlockSize = 2048;

struct Worker {
    std::string file;
    int first_block = 2, last_block = 20;
    bool creates = true;
    std::map<int, char> committed;  // block -> fill at the last close
    std::string failure;
};

void run(int port, Worker& w, unsigned seed, int steps) {
    DaWire c(port);
    if (!c.ok()) {
        w.failure = "no connection";
        return;
    }
    int h = w.creates ? c.create(w.file, kBlockSize) : c.open(w.file);
    if (h < 0) {
        w.failure = "open " + std::to_string(h);
        return;
    }
    std::mt19937 rng(seed);
    std::map<int, char> pending = w.committed;
    for (int step = 0; step < steps; ++step) {
        const int block = w.first_block + static_cast<int>(rng() % static_cast<unsigned>(w.last_block - w.first_block + 1));
        const char fill = static_cast<char>('a' + rng() % 26);
        const int rc = c.write(h, block, tree_block(kBlockSize, 40, fill));
        if (rc != 0) {
            w.failure = "write " + std::to_string(rc);
            return;
        }
        pending[block] = fill;
        if (rng() % 8 == 0) {
            if (c.close(h) != 0 || (h = c.open(w.file)) < 0) {
                w.failure = "reopen";
                return;
            }
            w.committed = pending;
        }
    }
    if (c.close(h) != 0) w.failure = "close";
    w.committed = pending;
}

TEST(ServerDaLoad, EveryFileEqualsItsModelAtItsLastClose) {
    zepa::testing::ScratchDir dir;
    ASSERT_TRUE(dir.enter("srvload"));
    {
        zepa::testing::ServerProcess server(dir.dir());
        ASSERT_TRUE(server.start()) << server.log();
        std::vector<Worker> workers(10);
        for (int i = 0; i < 8; ++i) workers[static_cast<size_t>(i)].file = "own" + std::to_string(i) + ".tre";
        // The shared file exists before its two clients start.
        {
            DaWire maker(server.port());
            const int h = maker.create("shared.tre", kBlockSize);
            ASSERT_GE(h, 0);
            for (int b = 2; b <= 21; ++b) ASSERT_EQ(maker.write(h, b, tree_block(kBlockSize, 40, '-')), 0);
            ASSERT_EQ(maker.close(h), 0);
        }
        for (int i = 8; i < 10; ++i) {
            Worker& w = workers[static_cast<size_t>(i)];
            w.file = "shared.tre";
            w.creates = false;
            w.first_block = i == 8 ? 2 : 12;
            w.last_block = i == 8 ? 11 : 21;
            for (int b = w.first_block; b <= w.last_block; ++b) w.committed[b] = '-';
        }
        std::vector<std::thread> threads;
        for (size_t i = 0; i < workers.size(); ++i)
            threads.emplace_back(run, server.port(), std::ref(workers[i]), static_cast<unsigned>(1000 + i), 150);
        for (auto& t : threads) t.join();
        for (const Worker& w : workers) EXPECT_EQ(w.failure, "") << w.file;
        EXPECT_EQ(server.stop(), 0);
        for (const Worker& w : workers) {
            const std::string disk = zepa::testing::read_file(dir.dir() + "/" + w.file);
            for (const auto& [block, fill] : w.committed) {
                const size_t at = static_cast<size_t>(block) * kBlockSize + 30;
                ASSERT_LT(at, disk.size()) << w.file;
                EXPECT_EQ(disk[at], fill) << w.file << " block " << block;
            }
        }
    }
    dir.leave();
}

}  // namespace
