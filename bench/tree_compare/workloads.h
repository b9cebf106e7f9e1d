// The workloads of the comparison, run one after the other on one engine.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "bench_config.h"
#include "kv_store.h"

namespace bench {

enum Row : int {
    kLoadOrdered,
    kLoadRandom,
    kReadHit,
    kReadMiss,
    kScanForward,
    kScanBackward,
    kCommits,
    kTreeLoad,
    kTreeChildren,
    kTreeWalk,
    kTreeDelete,
    kRecordLoad,
    kRecordLookup,
    kRecordFields,
    kRecordDelete,
    kReadDeepCursor,
    kReadWholeCache,
    kFlushFloor,
    kRowCount
};

enum SizeRow : int { kSizeOrdered, kSizeRandom, kSizeTree, kSizeRecords, kSizeCount };

// One run of one engine: ops/s per row (NaN where the row did not run) and
// the file sizes after the loads; plain data, so that a child process can
// hand it over through a pipe.
struct RunResult {
    double ops[kRowCount];
    double bytes[kSizeCount];
    uint64_t checksum[kRowCount];
    double peak_rss_bytes;
};

const char* row_label(int row);
const char* size_label(int row);

// Runs every workload on fresh stores of `store` in directories
// under config.dir. A workload that fails leaves NaN in its row and in the
// rows that need its data.
RunResult run_workloads(KvStore& store, const BenchConfig& config);
// Only the random load and its random reads (the whole-file cache row),
// with config's cache.
RunResult run_whole_cache_reads(KvStore& store, const BenchConfig& config);
// Microseconds of one write and flush (fdatasync) of a page in place, in
// `dir` (flush_floor.cpp); NaN when it cannot be measured.
double flush_floor_us(const std::string& dir, int page_size);

}  // namespace bench
