#include "workloads.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Keys of the flat map: "k" and 15 digits of 2 * i, so that key order is
// number order and the odd numbers between them are misses.
struct Key {
    char bytes[kKeySize + 1];
    Key(char letter, uint64_t n) {
        bytes[0] = letter;
        for (size_t i = kKeySize - 1; i > 0; --i, n /= 10) bytes[i] = static_cast<char>('0' + n % 10);
        bytes[kKeySize] = '\0';
    }
    Bytes view() const { return {bytes, kKeySize}; }
};

struct Value {
    unsigned char bytes[kValueSize];
    Value(uint64_t n, unsigned version) {
        for (size_t j = 0; j < kValueSize; ++j) bytes[j] = static_cast<unsigned char>('a' + (n * 31 + j * 7 + version) % 26);
    }
    Bytes view() const { return {bytes, kValueSize}; }
};

double rate(uint64_t ops, Clock::time_point start) {
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    return s > 0 ? static_cast<double>(ops) / s : kNaN;
}

// The same pseudo-random sequence for every engine.
std::vector<uint64_t> permutation(uint64_t n, uint64_t seed) {
    std::vector<uint64_t> p(n);
    for (uint64_t i = 0; i < n; ++i) p[i] = i;
    std::mt19937_64 g(seed);
    for (uint64_t i = n; i > 1; --i) std::swap(p[i - 1], p[g() % i]);
    return p;
}

std::string fresh_dir(const BenchConfig& c, const char* what) {
    const std::string d = c.dir + "/" + what;
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
    std::filesystem::create_directories(d);
    return d;
}

void drop_dir(const std::string& d) {
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
}

StoreOptions options_for(const BenchConfig& c, const std::string& dir) { return {dir, c.cache_bytes, c.page_size}; }

// Loads entries 0..n-1 in the given order inside one commit: ops/s.
double load(KvStore& s, const std::vector<uint64_t>* order, uint64_t n) {
    const auto t = Clock::now();
    if (!s.begin()) return kNaN;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t e = order != nullptr ? (*order)[i] : i;
        if (!s.put(Key('k', 2 * e).view(), Value(e, 0).view())) return kNaN;
    }
    return s.commit() ? rate(n, t) : kNaN;
}

double reads(KvStore& s, const BenchConfig& c, bool hits, uint64_t* check) {
    std::mt19937_64 g(hits ? 7 : 8);
    unsigned char out[kValueSize];
    uint64_t found_count = 0;
    const auto t = Clock::now();
    for (uint64_t i = 0; i < c.reads; ++i) {
        const uint64_t e = g() % c.entries;
        bool found = false;
        if (!s.get(Key('k', 2 * e + (hits ? 0 : 1)).view(), out, &found)) return kNaN;
        found_count += found ? 1 : 0;
    }
    const double r = rate(c.reads, t);
    *check = found_count;
    if (found_count != (hits ? c.reads : 0)) {
        std::fprintf(stderr, "%s: %llu of %llu reads found\n", s.name(), static_cast<unsigned long long>(found_count),
                     static_cast<unsigned long long>(c.reads));
    }
    return r;
}

double scan(KvStore& s, bool forward, uint64_t* check) {
    const auto t = Clock::now();
    const ScanResult r = s.scan(forward);
    if (!r.ok) return kNaN;
    const double v = rate(r.count, t);
    *check = r.checksum ^ r.count;
    return v;
}

double single_commits(KvStore& s, const BenchConfig& c) {
    std::mt19937_64 g(9);
    const auto t = Clock::now();
    for (uint64_t i = 0; i < c.commits; ++i) {
        const uint64_t e = g() % c.entries;
        if (!s.begin() || !s.put(Key('k', 2 * e).view(), Value(e, 1).view()) || !s.commit()) return kNaN;
    }
    return rate(c.commits, t);
}

void flat_workloads(KvStore& s, const BenchConfig& c, RunResult& r) {
    std::string d = fresh_dir(c, "ordered");
    if (s.open(options_for(c, d))) {
        r.ops[kLoadOrdered] = load(s, nullptr, c.entries);
        if (!std::isnan(r.ops[kLoadOrdered])) r.bytes[kSizeOrdered] = static_cast<double>(s.file_size());
    }
    s.close();
    drop_dir(d);

    d = fresh_dir(c, "random");
    if (s.open(options_for(c, d))) {
        const std::vector<uint64_t> order = permutation(c.entries, 42);
        r.ops[kLoadRandom] = load(s, &order, c.entries);
        // Everything below reads what the random load wrote.
        if (!std::isnan(r.ops[kLoadRandom])) {
            r.bytes[kSizeRandom] = static_cast<double>(s.file_size());
            r.ops[kReadHit] = reads(s, c, true, &r.checksum[kReadHit]);
            r.ops[kReadMiss] = reads(s, c, false, &r.checksum[kReadMiss]);
            r.ops[kScanForward] = scan(s, true, &r.checksum[kScanForward]);
            r.ops[kScanBackward] = scan(s, false, &r.checksum[kScanBackward]);
            r.ops[kCommits] = single_commits(s, c);
        }
    }
    s.close();
    drop_dir(d);
}

double tree_load(KvStore& s, const BenchConfig& c) {
    const auto t = Clock::now();
    if (!s.begin()) return kNaN;
    for (uint64_t p = 0; p < c.parents; ++p) {
        const Key parent('p', p);
        if (!s.put_parent(parent.view())) return kNaN;
        for (uint64_t ch = 0; ch < c.children; ++ch) {
            if (!s.put_child(parent.view(), Key('c', ch).view(), Value(p * c.children + ch, 0).view())) return kNaN;
        }
    }
    return s.commit() ? rate(c.parents * c.children, t) : kNaN;
}

double tree_children(KvStore& s, const BenchConfig& c, uint64_t* check) {
    std::mt19937_64 g(10);
    uint64_t seen = 0;
    uint64_t sum = 0;
    const auto t = Clock::now();
    for (uint64_t i = 0; i < c.scanned_parents; ++i) {
        const ScanResult r = s.scan_children(Key('p', g() % c.parents).view());
        if (!r.ok) return kNaN;
        seen += r.count;
        sum += r.checksum;
    }
    const double v = rate(seen, t);
    *check = sum ^ seen;
    return v;
}

double tree_walk(KvStore& s, uint64_t* check) {
    const auto t = Clock::now();
    const ScanResult r = s.walk_all();
    if (!r.ok) return kNaN;
    const double v = rate(r.count, t);
    *check = r.checksum ^ r.count;
    return v;
}

// Deletes whole subtrees, each in a commit of its own: children removed/s.
double tree_delete(KvStore& s, const BenchConfig& c, uint64_t* check) {
    const auto t = Clock::now();
    for (uint64_t i = 0; i < c.deleted_parents; ++i) {
        // Parents spread over the whole set, not one corner of it.
        const uint64_t p = i * (c.parents / c.deleted_parents);
        if (!s.begin() || !s.delete_subtree(Key('p', p).view()) || !s.commit()) return kNaN;
    }
    const double v = rate(c.deleted_parents * c.children, t);
    // Outside the clock: what is left must be the set less those subtrees.
    const ScanResult left = s.walk_all();
    *check = left.checksum ^ left.count;
    const uint64_t expected = (c.parents - c.deleted_parents) * (c.children + 1);
    if (!left.ok || left.count != expected) {
        std::fprintf(stderr, "%s: %llu entries left after the deletes, %llu expected\n", s.name(),
                     static_cast<unsigned long long>(left.count), static_cast<unsigned long long>(expected));
    }
    return v;
}

void tree_workloads(KvStore& s, const BenchConfig& c, RunResult& r) {
    const std::string d = fresh_dir(c, "tree");
    if (s.open(options_for(c, d))) {
        r.ops[kTreeLoad] = tree_load(s, c);
        if (!std::isnan(r.ops[kTreeLoad])) {
            r.bytes[kSizeTree] = static_cast<double>(s.file_size());
            r.ops[kTreeChildren] = tree_children(s, c, &r.checksum[kTreeChildren]);
            r.ops[kTreeWalk] = tree_walk(s, &r.checksum[kTreeWalk]);
            r.ops[kTreeDelete] = tree_delete(s, c, &r.checksum[kTreeDelete]);
        }
    }
    s.close();
    drop_dir(d);
}

}  // namespace

const char* row_label(int row) {
    static const char* const labels[kRowCount] = {
        "load, key order, 1 commit", "load, random order, 1 commit", "random reads, hits", "random reads, misses",
        "scan forward",              "scan backward",                "single-change commits", "tree: load children",
        "tree: scan one parent",     "tree: depth-first walk",       "tree: delete subtrees",
    };
    return labels[row];
}

const char* size_label(int row) {
    static const char* const labels[kSizeCount] = {"file after key-order load", "file after random load",
                                                   "file after tree load"};
    return labels[row];
}

RunResult run_workloads(KvStore& store, const BenchConfig& config) {
    RunResult r;
    for (double& v : r.ops) v = kNaN;
    for (double& v : r.bytes) v = kNaN;
    for (uint64_t& v : r.checksum) v = 0;
    r.peak_rss_bytes = kNaN;
    flat_workloads(store, config, r);
    tree_workloads(store, config, r);
    return r;
}

}  // namespace bench
