// The table of the comparison: per row the median over the runs of each
// engine, then our engine's figure as a ratio of each peer's.
#pragma once

#include <string>
#include <vector>

#include "bench_config.h"
#include "workloads.h"

namespace bench {

struct EngineRuns {
    std::string engine;
    std::vector<RunResult> runs;  // the runs that completed
};

void print_report(const BenchConfig& config, const std::vector<EngineRuns>& engines);

}  // namespace bench
