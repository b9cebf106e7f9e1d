// The sizes and settings of one comparison, from the command line and the
// environment (ZEPA_BENCH_SCALE, ZEPA_BENCH_RUNS, ZEPA_BENCH_DIR).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct BenchConfig {
    double scale = 1.0;
    uint64_t entries = 1000000;     // the flat map
    uint64_t reads = 500000;        // random reads, each of hits and misses
    uint64_t commits = 1000;        // single-change commits
    uint64_t parents = 1000;        // the hierarchy
    uint64_t children = 1000;       // per parent
    uint64_t scanned_parents = 100; // parents whose children one scan reads
    uint64_t deleted_parents = 10;  // subtrees deleted, one commit each
    uint64_t records = 100000;      // records of `fields` fields each
    uint64_t fields = 10;
    uint64_t record_lookups = 100000;
    uint64_t scanned_records = 10000;  // records whose fields one scan reads
    uint64_t deleted_records = 100;    // one commit each
    int deep_frames = 12000;           // Dn_Root frames under the deep-cursor reads
    size_t whole_cache_bytes = size_t{512} << 20;  // a cache that holds the random load's file
    int runs = 3;
    size_t cache_bytes = size_t{64} << 20;
    int page_size = 4096;
    std::string dir;                       // where the stores live while they run
    std::vector<std::string> engines;      // the engines asked for, in order
};

// Fills the config; on a bad argument prints the usage and returns false.
bool parse_config(int argc, char** argv, BenchConfig* config);

}  // namespace bench
