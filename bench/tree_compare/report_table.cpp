/*
 * Turns the completed runs of each engine into a printed table, with the first engine as the
 * numerator of the ratio columns. print_report writes the heading and then calls print_line per
 * row with a pick function, which selects the figure that median() reduces to one number. NaN
 * stands for a missing figure all the way: median() drops it, a ratio with it stays NaN, and
 * print_cell shows it as n/a. At the end check_agreement compares the checksums, since speeds are
 * comparable only if the engines read the same data.
 */
#include "report_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace bench {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The median of the runs that produced the figure; NaN when none did.
double median(const EngineRuns& e, double (*pick)(const RunResult&, int), int row) {
    std::vector<double> v;
    for (const RunResult& r : e.runs) {
        const double x = pick(r, row);
        // NaN must go before the sort, because it compares false with everything and would break
        // the ordering std::sort relies on.
        if (!std::isnan(x)) v.push_back(x);
    }
    if (v.empty()) return kNaN;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    // An odd count takes the middle value, an even one the mean of the middle two: 5, 7, 9 gives
    // 7, and 2, 4, 6, 10 gives 5.
    return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

double pick_ops(const RunResult& r, int row) { return r.ops[row]; }
double pick_bytes(const RunResult& r, int row) { return r.bytes[row] / (1024.0 * 1024.0); }
// The row is ignored, as a run has one peak; the parameter is there so that the function fits the
// pointer type print_line takes.
double pick_rss(const RunResult& r, int) { return r.peak_rss_bytes / (1024.0 * 1024.0); }

// The format must hold exactly one conversion for a double and be as wide as the n/a cell, or the
// columns shift.
void print_cell(double v, const char* format) {
    if (std::isnan(v)) {
        std::printf(" %11s", "n/a");
    } else {
        std::printf(format, v);
    }
}

// One line: the label, each engine's figure, then the first engine's figure
// over each other engine's.
void print_line(const char* label, const std::vector<EngineRuns>& engines, double (*pick)(const RunResult&, int),
                int row, const char* format) {
    std::printf("%-30s", label);
    std::vector<double> v;
    for (const EngineRuns& e : engines) v.push_back(median(e, pick, row));
    for (double x : v) print_cell(x, format);
    // With figures 200 and 100 this prints 2.00. Starting at 1 means a single engine gets no
    // ratio, and an empty list never touches v[0].
    for (size_t i = 1; i < v.size(); ++i) print_cell(v[0] / v[i], " %11.2f");
    std::printf("\n");
}

// The engines must have read the same data: rows whose checksums differ
// between engines (in their first completed run) are named.
void check_agreement(const std::vector<EngineRuns>& engines) {
    int mismatches = 0;
    for (int row = 0; row < kRowCount; ++row) {
        const RunResult* first = nullptr;
        const char* first_name = nullptr;
        for (const EngineRuns& e : engines) {
            // A row the engine did not complete has no checksum to compare, so it must not count
            // as a difference.
            if (e.runs.empty() || std::isnan(e.runs[0].ops[row])) continue;
            if (first == nullptr) {
                first = &e.runs[0];
                first_name = e.engine.c_str();
            } else if (e.runs[0].checksum[row] != first->checksum[row]) {
                std::printf("warning: %s and %s read different data in \"%s\"\n", first_name, e.engine.c_str(),
                            row_label(row));
                ++mismatches;
            }
        }
    }
    if (mismatches == 0 && engines.size() > 1) std::printf("\nEvery engine read the same entries in every row.\n");
}

}  // namespace

// The arguments follow the order of the conversions in the text, so the two must be changed
// together. Shifting by 20 turns bytes into MiB: 67108864 becomes 64.
void print_report(const BenchConfig& c, const std::vector<EngineRuns>& engines) {
    std::printf("\nTree engine against its peers: %llu entries of 16-byte keys and 100-byte values; a hierarchy of\n"
                "%llu parents x %llu children (peers: composite keys); %llu random reads of each kind; cache budget\n"
                "%zu MiB (LMDB: the kernel's page cache), %d-byte pages; every commit flushed to the disk.\n"
                "Median of %d runs. Tree rows: one scan reads the children of %llu parents; %llu subtrees are\n"
                "deleted, one commit each (ops = children removed). Records: %llu records of %llu fields\n"
                "(integer keys, peers: a composite key), loaded in one commit (ops = fields), %llu lookups,\n"
                "the fields of %llu records (ops = fields), %llu records deleted, one commit each. The deep\n"
                "cursor reads run under %d Dn_Root frames; the whole-file cache reads with a %zu MiB cache.\n"
                "The floor row: 4 ordered writes and flushes of a page per second, beside each engine's commits.\n\n",
                static_cast<unsigned long long>(c.entries), static_cast<unsigned long long>(c.parents),
                static_cast<unsigned long long>(c.children), static_cast<unsigned long long>(c.reads),
                c.cache_bytes >> 20, c.page_size, c.runs, static_cast<unsigned long long>(c.scanned_parents),
                static_cast<unsigned long long>(c.deleted_parents), static_cast<unsigned long long>(c.records),
                static_cast<unsigned long long>(c.fields), static_cast<unsigned long long>(c.record_lookups),
                static_cast<unsigned long long>(c.scanned_records), static_cast<unsigned long long>(c.deleted_records),
                c.deep_frames, c.whole_cache_bytes >> 20);
    std::printf("%-30s", "ops/s");
    for (const EngineRuns& e : engines) std::printf(" %11s", e.engine.c_str());
    // Ratio headings come in the same order as the ratios of print_line, which keeps them above
    // their columns.
    for (size_t i = 1; i < engines.size(); ++i) {
        const std::string ratio = engines[0].engine + "/" + engines[i].engine;
        std::printf(" %11s", ratio.c_str());
    }
    std::printf("\n");
    for (int row = 0; row < kRowCount; ++row) print_line(row_label(row), engines, pick_ops, row, " %11.0f");
    std::printf("\nMiB (lower is better)\n");
    for (int row = 0; row < kSizeCount; ++row) print_line(size_label(row), engines, pick_bytes, row, " %11.1f");
    print_line("peak resident memory", engines, pick_rss, 0, " %11.1f");
    check_agreement(engines);
    std::printf("\n");
}

}  // namespace bench
