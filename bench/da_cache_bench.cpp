// Block traffic of DA files: reads through the cache (hits, and misses with a
// cache smaller than the file), updates with a commit every N blocks, and
// the flushes that each commit costs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "q7zepa32.h"
#include "attach.h"
#include "block_cache.h"
#include "dafile.h"
#include "engine_params.h"
#include "fault_fs.h"

namespace {

using Clock = std::chrono::steady_clock;
// Blocks are numbered from 1, and read_all expects all of 1 to kBlocks to exist.
constexpr int kBlocks = 4000;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Ends the program on failure, so callers use the result without a null check.
zepa::DAFILE* open_file(const std::string& name, int mode) {
    int e = 0;
    zepa::DAFILE* f = zepa::dio_open(&e, name.c_str(), mode, nullptr, nullptr, nullptr);
    if (f == nullptr) {
        std::fprintf(stderr, "open %s: %d\n", name.c_str(), e);
        std::exit(1);
    }
    return f;
}

// Leaves the new blocks uncommitted; the caller commits them all at once.
void fill(zepa::DAFILE* f, int n) {
    for (int i = 0; i < n; ++i) {
        int e = 0;
        int32_t b = 0;
        uint8_t* u = zepa::dio_new_block(&e, f, &b);
        u[0] = 200;
        u[1] = 0;
        // The sum is cut to a byte: block 300 holds 46 at k = 2, since 302 wraps at 256.
        for (int k = 2; k < 209; ++k) u[k] = static_cast<uint8_t>(b + k);
        zepa::dio_unpin(&e, f, &b);
    }
}

// Each round asks for a block once, in rising order, so only blocks already held when the round
// starts can be hits: with 64 buffers at most 64 of 4000.
double read_all(zepa::DAFILE* f, int rounds) {
    const auto t = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (int32_t b = 1; b <= kBlocks; ++b) {
            int e = 0;
            if (zepa::dio_get_block(&e, f, &b) == nullptr) std::exit(2);
            zepa::dio_unpin(&e, f, &b);
        }
    }
    return rounds * kBlocks / seconds_since(t);
}

// Updates kUpdates blocks once each, committing every `every` blocks.
constexpr int kUpdates = 1024;
double update_all(zepa::DAFILE* f, int every) {
    const auto t = Clock::now();
    for (int32_t b = 1; b <= kUpdates; ++b) {
        int e = 0;
        uint8_t* u = zepa::dio_get_block(&e, f, &b);
        // The update is announced before the byte changes, and the pin is kept until after the
        // write so that u stays valid.
        zepa::dio_get_block_upd(&e, f, &b);
        u[5] = static_cast<uint8_t>(u[5] + 1);
        zepa::dio_unpin(&e, f, &b);
        if (b % every == 0) zepa::dio_commit(&e, f, nullptr);
    }
    int e = 0;
    // Covers the blocks after the last full group: with every = 300 these would be 901 to 1024.
    // Its time counts in the result.
    zepa::dio_commit(&e, f, nullptr);
    return kUpdates / seconds_since(t);
}

}  // namespace

int main() {
    zepa::dll_attach();
    zepa::eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB);
    // An array and not a pointer to a literal, because mkdtemp writes the real name over the X
    // characters.
    char tmpl[] = "/tmp/zepa-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;
    const std::string name = dir + "/bench.tre";
    std::filesystem::current_path(dir);

    // More buffers than blocks, so the whole file fits and the first figure measures hits.
    zepa::eng().cache_buffers.store(8192);
    zepa::DAFILE* f = open_file(name, 's');
    fill(f, kBlocks);
    int e = 0;
    zepa::dio_commit(&e, f, nullptr);
    std::printf("da_cache_bench: %d blocks of %d bytes\n", kBlocks, f->hdr.block_size);
    std::printf("  reads, cache hits:             %12.0f blocks/s\n", read_all(f, 20));
    zepa::dio_close(&e, f, nullptr);
    // The file is closed and the cache cleaned up before the new size is set; the reopen with 'o'
    // then finds the blocks written above.
    zepa::dio_cleanup();

    zepa::eng().cache_buffers.store(64);  // a cache much smaller than the file
    f = open_file(name, 'o');
    std::printf("  reads, cache of 64 (misses):   %12.0f blocks/s\n", read_all(f, 3));
    for (int every : {1, 16, 256}) {
        std::printf("  updates, commit every %4d:    %12.0f blocks/s\n", every, update_all(f, every));
    }
    for (int every : {1, 16, 256}) {
        // A new FaultFs for each setting keeps the flush counts apart, and the timed loop above
        // runs without it.
        zepa::testing::FaultFs fs;
        update_all(f, every);
        // Rounds up so that a last partial group counts as a commit; for 256 this is 1279 / 256 =
        // 4.
        const int commits = (kUpdates + every - 1) / every;
        std::printf("  flushes per commit (every %3d): %10.1f\n", every,
                    static_cast<double>(fs.count(zepa::testing::FaultOp::Flush)) / commits);
    }
    zepa::dio_close(&e, f, nullptr);
    zepa::dio_cleanup();
    zepa::dll_detach();
    // Steps out of the scratch directory before deleting it.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
