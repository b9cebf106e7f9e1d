// One run of one engine in a child process of its own: each engine gets a
// fresh cache (engine parameters that only take effect before the first
// open), and the child's peak resident memory is that engine's alone.
#pragma once

#include <string>

#include "bench_config.h"
#include "workloads.h"

namespace bench {

// Whether `engine` (zepa, sqlite, lmdb, bdb) was built into this program.
bool engine_built(const std::string& engine);

// False when the engine is not built in or the child failed; the result then
// holds NaN everywhere.
bool run_isolated(const std::string& engine, const BenchConfig& config, RunResult* result);

}  // namespace bench
