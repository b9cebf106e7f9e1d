/*
 * Builds the configuration in layers: the struct's defaults, then the environment, then the
 * command line, so a later source wins. Once the scale, run count and cache size pass their check,
 * the workload sizes are derived from the scale, with lower bounds that keep small runs
 * meaningful.
 */
#include "bench_config.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace bench {

namespace {

const char* const kUsage =
    "usage: tree_compare [--scale=F] [--runs=N] [--cache-mb=N] [--page=N] [--dir=PATH]\n"
    "                    [--engines=zepa,sqlite,sqlite-rj,lmdb,bdb]\n"
    "  --scale  multiplies the sizes (1 = 1,000,000 entries and 1,000 x 1,000 children);\n"
    "           also ZEPA_BENCH_SCALE. --runs also ZEPA_BENCH_RUNS, --dir ZEPA_BENCH_DIR.\n";

// The '=' must follow the name directly, so a longer option sharing the same start does not match.
// The value points into arg and may be empty.
bool value_of(const char* arg, const char* name, const char** value) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    *value = arg + n + 1;
    return true;
}

// Empty items are dropped: "zepa,,bdb" gives "zepa" and "bdb". A missing comma is clamped to the
// end of the list, which puts start past the end and stops the loop.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) out.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

uint64_t scaled(double base, double factor, uint64_t floor) {
    return std::max<uint64_t>(floor, static_cast<uint64_t>(std::llround(base * factor)));
}

}  // namespace

bool parse_config(int argc, char** argv, BenchConfig* c) {
    std::string engines = "zepa,sqlite,sqlite-rj,lmdb,bdb";
    if (const char* s = std::getenv("ZEPA_BENCH_SCALE")) c->scale = std::atof(s);
    if (const char* s = std::getenv("ZEPA_BENCH_RUNS")) c->runs = std::atoi(s);
    if (const char* s = std::getenv("ZEPA_BENCH_DIR")) c->dir = s;
    long cache_mb = static_cast<long>(c->cache_bytes >> 20);
    for (int i = 1; i < argc; ++i) {
        const char* v = nullptr;
        if (value_of(argv[i], "--scale", &v)) {
            c->scale = std::atof(v);
        } else if (value_of(argv[i], "--runs", &v)) {
            c->runs = std::atoi(v);
        } else if (value_of(argv[i], "--cache-mb", &v)) {
            cache_mb = std::atol(v);
        } else if (value_of(argv[i], "--page", &v)) {
            c->page_size = std::atoi(v);
        } else if (value_of(argv[i], "--dir", &v)) {
            c->dir = v;
        } else if (value_of(argv[i], "--engines", &v)) {
            engines = v;
        } else {
            std::fputs(kUsage, stderr);
            return false;
        }
    }
    // Written as !(scale > 0) so that NaN is refused too. Text that is not a number parses as 0
    // and is refused here as well.
    if (!(c->scale > 0) || c->runs < 1 || cache_mb < 1) {
        std::fputs(kUsage, stderr);
        return false;
    }
    c->cache_bytes = static_cast<size_t>(cache_mb) << 20;
    c->entries = scaled(1e6, c->scale, 100);
    c->reads = c->entries / 2;
    c->commits = scaled(1000, c->scale, 10);
    // The hierarchy keeps its square shape as it shrinks.
    c->parents = c->children = scaled(1000, std::sqrt(c->scale), 10);
    // Parents and children each scale by the square root, so their product follows the scale: 0.25
    // gives 500 x 500. At 0.001 there are 32 parents, and the scan is capped at those 32.
    c->scanned_parents = std::min<uint64_t>(c->parents, 100);
    c->deleted_parents = std::min<uint64_t>(c->parents, 10);
    c->records = scaled(100000, c->scale, 100);
    c->record_lookups = c->records;
    c->scanned_records = std::min<uint64_t>(c->records, scaled(10000, c->scale, 10));
    c->deleted_records = std::min<uint64_t>(c->records, scaled(100, c->scale, 10));
    // Names are not checked here; main reports the ones that engine_built does not accept.
    c->engines = split(engines);
    // The process id keeps simultaneous runs out of each other's default directory.
    if (c->dir.empty()) {
        c->dir = (std::filesystem::temp_directory_path() / ("zepa-bench-" + std::to_string(getpid()))).string();
    }
    return true;
}

}  // namespace bench
