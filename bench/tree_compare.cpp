// The tree engine against SQLite, LMDB and Berkeley DB: the same workloads
// on every engine in one run, and the ratios. Each peer is built in only
// when its development package was found; see tree_compare/ for the parts
// and `tree_compare --help` for the sizes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tree_compare/bench_config.h"
#include "tree_compare/isolated_run.h"
#include "tree_compare/report_table.h"

namespace {

// The engine finds its message library along its search path; it is built
// into build/bin, beside the other programs, not into build/bench.
void point_at_message_library() {
    if (std::getenv("ZEPA") != nullptr) return;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    const auto bin = exe.parent_path().parent_path() / "bin";
    if (std::filesystem::is_directory(bin, ec)) setenv("ZEPA", bin.c_str(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    point_at_message_library();
    bench::BenchConfig config;
    if (!bench::parse_config(argc, argv, &config)) return 2;
    std::filesystem::create_directories(config.dir);

    std::vector<bench::EngineRuns> engines;
    for (const std::string& name : config.engines) {
        if (bench::engine_built(name)) {
            engines.push_back({name, {}});
        } else {
            std::printf("%s: not built into this program (its development package was not found)\n", name.c_str());
        }
    }
    // Runs alternate between the engines, so that a slow spell of the
    // machine does not fall on one engine only.
    for (int run = 1; run <= config.runs; ++run) {
        for (bench::EngineRuns& e : engines) {
            std::fprintf(stderr, "run %d of %d: %s\n", run, config.runs, e.engine.c_str());
            bench::RunResult r;
            if (bench::run_isolated(e.engine, config, &r)) e.runs.push_back(r);
        }
    }
    // The random reads once more with a cache that holds the whole file,
    // each engine in a process of its own.
    for (bench::EngineRuns& e : engines) {
        std::fprintf(stderr, "whole-file cache: %s\n", e.engine.c_str());
        bench::RunResult r;
        if (!bench::run_isolated(e.engine, config, &r, true)) continue;
        for (bench::RunResult& run : e.runs) {
            run.ops[bench::kReadWholeCache] = r.ops[bench::kReadWholeCache];
            run.checksum[bench::kReadWholeCache] = r.checksum[bench::kReadWholeCache];
        }
    }
    bench::print_report(config, engines);

    std::error_code ec;
    std::filesystem::remove_all(config.dir, ec);
    return 0;
}
