// DA blocks of a file on a local server over TCP beside the same work on a
// local file, in one run: loading new blocks, random reads (first from the
// server, then from the client's cache) and single-block changes each
// written out by a forced commit. Prints the figures and the ratio
// remote/local; asserts nothing.
//
// What bounds the ratio: one round trip per block moved (RdBl on a miss,
// WrBl per dirty block at a commit). A read of a block the client's cache
// holds costs no round trip.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "block_cache.h"
#include "dafile.h"
#include "q7zepa32.h"
#include "rmt_da.h"
#include "scratch_dir.h"
#include "server_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlocks = 1000;
constexpr int kChanges = 200;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Figures {
    double load = 0, cold_reads = 0, warm_reads = 0, changes = 0;
};

void in_transaction(zepa::DAFILE* f, char access) {
    if (zepa::dio_is_remote(f)) {
        f->trans_state = access;
        f->trans_access = access;
    }
}

Figures run(const char* name) {
    Figures fig;
    int err = 0;
    zepa::DAFILE* f = zepa::dio_open(&err, name, 's', nullptr, nullptr, nullptr);
    if (f == nullptr) {
        std::printf("open %s: %d\n", name, err);
        return fig;
    }
    in_transaction(f, 'w');
    const int32_t first = f->hdr.notused;  // 1 for a local file, 2 past a server's root block
    int forced = zepa::DA_COMMIT_FORCED;
    auto t = Clock::now();
    for (int i = 0; i < kBlocks; ++i) {
        int32_t b = 0;
        uint8_t* p = zepa::dio_new_block(&err, f, &b);
        if (p == nullptr) break;
        p[0] = 40;
        std::memset(p + 2, 'a' + i % 26, 40);
        zepa::dio_unpin(&err, f, &b);
    }
    forced = zepa::DA_COMMIT_FORCED;
    zepa::dio_commit(&err, f, &forced);
    fig.load = ms_since(t);
    // Drop the cache so the first reads go to the file or the server.
    zepa::dio_drop_blocks(f, zepa::DA_ALL_BLOCKS);
    std::mt19937 rng(7);
    for (double* slot : {&fig.cold_reads, &fig.warm_reads}) {
        rng.seed(7);
        t = Clock::now();
        for (int i = 0; i < kBlocks; ++i) {
            const int32_t b = first + static_cast<int32_t>(rng() % kBlocks);
            if (zepa::dio_get_block(&err, f, &b) != nullptr) zepa::dio_unpin(&err, f, &b);
        }
        *slot = ms_since(t);
    }
    t = Clock::now();
    for (int i = 0; i < kChanges; ++i) {
        const int32_t b = first + static_cast<int32_t>(rng() % kBlocks);
        uint8_t* p = zepa::dio_get_block(&err, f, &b);
        if (p == nullptr) break;
        zepa::dio_get_block_upd(&err, f, &b);
        p[5] = static_cast<uint8_t>(i);
        zepa::dio_unpin(&err, f, &b);
        forced = zepa::DA_COMMIT_FORCED;
        if (zepa::dio_is_remote(f)) zepa::dio_commit(&err, f, &forced);
        else zepa::dio_commit(&err, f, nullptr);
    }
    fig.changes = ms_since(t);
    in_transaction(f, 0);
    zepa::dio_close(&err, f, nullptr);
    return fig;
}

}  // namespace

int main() {
    zepa::testing::ScratchDir dir;
    if (!dir.enter("remote_bench")) return 1;
    ::mkdir("srv", 0700);
    zepa::testing::ServerProcess server(dir.dir() + "/srv");
    if (!server.start()) {
        std::printf("the server did not start\n");
        return 0;
    }
    q7daPrm(DAPRM_SET_NETBIOS, 0);
    q7daPrm(DAPRM_SET_LOCAL, 0);
    q7daPrm(DAPRM_SET_TCP_PORT, server.port());
    zepa::rmt_install();
    const Figures local = run("local.tre");
    const Figures remote = run("127.0.0.1:remote.tre");
    zepa::rmt_remove();
    q7netDisConnect(-17);
    server.stop();
    dir.leave();
    std::printf("DA blocks on a server over TCP (loopback) beside a local file, %d blocks of 2048 bytes\n", kBlocks);
    std::printf("%-38s %10s %10s %8s\n", "", "local ms", "TCP ms", "ratio");
    auto row = [](const char* what, double l, double r) {
        std::printf("%-38s %10.2f %10.2f %8.1f\n", what, l, r, l > 0 ? r / l : 0.0);
    };
    row("load (new blocks, one commit)", local.load, remote.load);
    row("random reads, not cached", local.cold_reads, remote.cold_reads);
    row("random reads, cached (0 round trips)", local.warm_reads, remote.warm_reads);
    row("single-block change + commit", local.changes, remote.changes);
    std::printf("(a local commit flushes the file; a server's forced commit sends the block, and the\n"
                " server flushes at the end of its commit period)\n");
    std::printf("remote: one round trip per block moved (RdBl per miss, WrBl per dirty block);\n"
                "the local transport and the Tree rows need the transaction requests.\n");
    return 0;
}
