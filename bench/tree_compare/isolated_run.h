// One run of one engine in a child process of its own: each engine gets a
// fresh cache (engine parameters that only take effect before the first
// open), and the child's peak resident memory is that engine's alone.
#pragma once

#include <string>

#include "bench_config.h"
#include "workloads.h"

namespace bench {

// Whether `engine` (zepa, sqlite, sqlite-rj, lmdb, bdb) was built into this program.
bool engine_built(const std::string& engine);

// False when the engine is not built in or the child failed; the result then
// holds NaN everywhere.
// With whole_cache, the child runs only the whole-file cache reads, with a
// cache of config.whole_cache_bytes.
bool run_isolated(const std::string& engine, const BenchConfig& config, RunResult* result, bool whole_cache = false);

}  // namespace bench
