/*
 * Runs the timed workloads against a store through the KvStore interface and fills a RunResult
 * with rates, file sizes and checksums. Each group opens the store in a fresh directory, loads it,
 * runs its reads and then its changes, and closes and removes it. Later steps depend on the load,
 * so they are skipped when it fails and their figures stay NaN. Random choices come from fixed
 * seeds, which gives each engine the same keys in the same order and makes the checksums
 * comparable between engines.
 */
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
    // Digits are filled from the right and padded with zeros, which makes byte order equal number
    // order: Key('k', 42) is k000000000000042. A number of more than 15 digits would lose its
    // leading ones.
    Key(char letter, uint64_t n) {
        bytes[0] = letter;
        for (size_t i = kKeySize - 1; i > 0; --i, n /= 10) bytes[i] = static_cast<char>('0' + n % 10);
        bytes[kKeySize] = '\0';
    }
    // Points into this object, so a view of a temporary Key holds only until the end of the full
    // expression, such as the put() call it is passed to.
    Bytes view() const { return {bytes, kKeySize}; }
};

struct Value {
    unsigned char bytes[kValueSize];
    // The bytes are letters computed from the number, so no table of expected values is needed.
    // Value(1, 0) starts with f and m; version 1 moves each letter on by one, so an overwrite
    // really changes the data.
    Value(uint64_t n, unsigned version) {
        for (size_t j = 0; j < kValueSize; ++j) bytes[j] = static_cast<unsigned char>('a' + (n * 31 + j * 7 + version) % 26);
    }
    Bytes view() const { return {bytes, kValueSize}; }
};

// Reads the clock on entry, so callers call it before any checking they do not want to time. If no
// time has passed the rate is NaN, not infinity.
double rate(uint64_t ops, Clock::time_point start) {
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    return s > 0 ? static_cast<double>(ops) / s : kNaN;
}

// The same pseudo-random sequence for every engine.
std::vector<uint64_t> permutation(uint64_t n, uint64_t seed) {
    std::vector<uint64_t> p(n);
    for (uint64_t i = 0; i < n; ++i) p[i] = i;
    std::mt19937_64 g(seed);
    // A Fisher-Yates shuffle from the end: each place swaps with one at or before it. It is
    // written out because std::shuffle may give different orders in different standard libraries,
    // while the output of mt19937_64 is fixed. For n of 0 or 1 the loop does not run.
    for (uint64_t i = n; i > 1; --i) std::swap(p[i - 1], p[g() % i]);
    return p;
}

std::string fresh_dir(const BenchConfig& c, const char* what) {
    const std::string d = c.dir + "/" + what;
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
    // Unlike the removal above, this throws on failure, as no workload could run without the
    // directory.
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
    // The clock covers begin and commit too, so the rate includes getting the data to the disk.
    // After a failed put the transaction is left open, and the caller's close() has to end it.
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
        // Loaded keys are even, so entry 5 is read as 10 for a hit and as 11 for a miss that falls
        // between existing keys.
        if (!s.get(Key('k', 2 * e + (hits ? 0 : 1)).view(), out, &found)) return kNaN;
        found_count += found ? 1 : 0;
    }
    const double r = rate(c.reads, t);
    *check = found_count;
    // A wrong count is only reported; the rate is still returned, and the count itself goes into
    // the checksum for comparison.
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
        // Picks existing entries, so each commit overwrites a value and the number of entries
        // stays the same.
        const uint64_t e = g() % c.entries;
        if (!s.begin() || !s.put(Key('k', 2 * e).view(), Value(e, 1).view()) || !s.commit()) return kNaN;
    }
    return rate(c.commits, t);
}

void flat_workloads(KvStore& s, const BenchConfig& c, RunResult& r) {
    std::string d = fresh_dir(c, "ordered");
    if (s.open(options_for(c, d))) {
        // As a user loading in key order would, the loader says so.
        s.keys_in_order(true);
        r.ops[kLoadOrdered] = load(s, nullptr, c.entries);
        // Measured after the commit and only for a complete load; a partial file would give a
        // misleading size.
        if (!std::isnan(r.ops[kLoadOrdered])) r.bytes[kSizeOrdered] = static_cast<double>(s.file_size());
        s.keys_in_order(false);
    }
    // Called even when open() failed, since a store may hold resources from a partial open. The
    // directory goes only after the store has let go of its files.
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
            // The floor of a commit of four ordered flushes, measured beside
            // the commits, on the same disk at the same time.
            r.ops[kFlushFloor] = 1e6 / (4 * flush_floor_us(d, c.page_size));
            // Comes after the scans because it changes values, and the scan checksums should
            // describe the data as loaded.
            r.ops[kCommits] = single_commits(s, c);
            // The same reads under a cursor that went down from the root
            // many times, each keeping the old cursor under a new frame.
            if (s.deepen_cursor(c.deep_frames)) r.ops[kReadDeepCursor] = reads(s, c, true, &r.checksum[kReadDeepCursor]);
        }
    }
    s.close();
    drop_dir(d);
}

// Records: fields of one record are loaded together, records in random
// order, in one commit; ops are fields stored.
double record_load(KvStore& s, const BenchConfig& c) {
    const std::vector<uint64_t> order = permutation(c.records, 11);
    const auto t = Clock::now();
    if (!s.begin()) return kNaN;
    for (uint64_t i = 0; i < c.records; ++i) {
        const uint64_t p = order[i];
        for (uint64_t f = 0; f < c.fields; ++f) {
            // The value number is distinct for each field of each record: with 10 fields, record 3
            // and field 2 give 32.
            if (!s.put_field(static_cast<uint32_t>(p), static_cast<uint32_t>(f), Value(p * c.fields + f, 0).view())) {
                return kNaN;
            }
        }
    }
    return s.commit() ? rate(c.records * c.fields, t) : kNaN;
}

double record_lookups(KvStore& s, const BenchConfig& c, uint64_t* check) {
    std::mt19937_64 g(12);
    unsigned char out[kValueSize];
    uint64_t found_count = 0;
    const auto t = Clock::now();
    for (uint64_t i = 0; i < c.record_lookups; ++i) {
        bool found = false;
        if (!s.get_record(static_cast<uint32_t>(g() % c.records), out, &found)) return kNaN;
        found_count += found ? 1 : 0;
    }
    const double v = rate(c.record_lookups, t);
    *check = found_count;
    return v;
}

// The fields of random records: fields read/s.
double record_fields(KvStore& s, const BenchConfig& c, uint64_t* check) {
    std::mt19937_64 g(13);
    uint64_t seen = 0, sum = 0;
    const auto t = Clock::now();
    for (uint64_t i = 0; i < c.scanned_records; ++i) {
        const ScanResult r = s.scan_record(static_cast<uint32_t>(g() % c.records));
        if (!r.ok) return kNaN;
        seen += r.count;
        // Added rather than combined with xor, because the same record can be drawn twice and xor
        // would cancel the pair.
        sum += r.checksum;
    }
    const double v = rate(seen, t);
    *check = sum ^ seen;
    return v;
}

// Deletes random records, each in a commit of its own: records deleted/s.
double record_deletes(KvStore& s, const BenchConfig& c, uint64_t* check) {
    // A permutation rather than random draws, so no record is deleted twice. deleted_records must
    // not exceed records, or the index runs past the end.
    const std::vector<uint64_t> order = permutation(c.records, 14);
    const auto t = Clock::now();
    for (uint64_t i = 0; i < c.deleted_records; ++i) {
        if (!s.begin() || !s.delete_record(static_cast<uint32_t>(order[i])) || !s.commit()) return kNaN;
    }
    const double v = rate(c.deleted_records, t);
    // Outside the clock: the deleted records are gone, a kept one is there.
    unsigned char out[kValueSize];
    bool found = true;
    uint64_t gone = 0;
    for (uint64_t i = 0; i < c.deleted_records; ++i) {
        // A lookup that fails outright does not count as gone, so an error cannot pass for a
        // successful delete.
        if (s.get_record(static_cast<uint32_t>(order[i]), out, &found) && !found) ++gone;
    }
    *check = gone;
    if (gone != c.deleted_records) std::fprintf(stderr, "%s: %llu deleted records still there\n", s.name(),
                                                static_cast<unsigned long long>(c.deleted_records - gone));
    return v;
}

void record_workloads(KvStore& s, const BenchConfig& c, RunResult& r) {
    const std::string d = fresh_dir(c, "records");
    if (s.open(options_for(c, d))) {
        r.ops[kRecordLoad] = record_load(s, c);
        if (!std::isnan(r.ops[kRecordLoad])) {
            r.bytes[kSizeRecords] = static_cast<double>(s.file_size());
            r.ops[kRecordLookup] = record_lookups(s, c, &r.checksum[kRecordLookup]);
            r.ops[kRecordFields] = record_fields(s, c, &r.checksum[kRecordFields]);
            // Deletes run last, since the lookups and field scans expect the full set of records.
            r.ops[kRecordDelete] = record_deletes(s, c, &r.checksum[kRecordDelete]);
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
            // Child keys start again from 0 under each parent, so the parent is what tells them
            // apart. The parent itself is stored before its children.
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
        // Counts the children returned, not the scans, so the rate is in children per second.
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
    // The walk counts a parent as an entry beside its children, hence the + 1: 900 parents left
    // with 50 children each make 45900 entries.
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
            // Has to come last, as it removes subtrees that the scans above draw from.
            r.ops[kTreeDelete] = tree_delete(s, c, &r.checksum[kTreeDelete]);
        }
    }
    s.close();
    drop_dir(d);
}

}  // namespace

// The labels stand in the order of the row constants, so a new row needs its label at the same
// position. The index is not checked.
const char* row_label(int row) {
    static const char* const labels[kRowCount] = {
        "load, key order, 1 commit", "load, random order, 1 commit", "random reads, hits", "random reads, misses",
        "scan forward",              "scan backward",                "single-change commits", "tree: load children",
        "tree: scan one parent",     "tree: depth-first walk",       "tree: delete subtrees",
        "records: load",             "records: lookups",             "records: fields of one",
        "records: deletes",          "reads, deep cursor stack",     "reads, cache holds the file",
        "floor: 4 write+flush per s",
    };
    return labels[row];
}

const char* size_label(int row) {
    static const char* const labels[kSizeCount] = {"file after key-order load", "file after random load",
                                                   "file after tree load", "file after records load"};
    return labels[row];
}

// Figures start as NaN so that a workload that did not run is told apart from a slow one.
// Checksums start at 0, and the report ignores them where the rate is NaN.
RunResult empty_result() {
    RunResult r;
    for (double& v : r.ops) v = kNaN;
    for (double& v : r.bytes) v = kNaN;
    for (uint64_t& v : r.checksum) v = 0;
    r.peak_rss_bytes = kNaN;
    return r;
}

// The same store object is opened and closed several times, so a store must be able to open again
// after close(). The peak memory is left as NaN here.
RunResult run_workloads(KvStore& store, const BenchConfig& config) {
    RunResult r = empty_result();
    flat_workloads(store, config, r);
    tree_workloads(store, config, r);
    record_workloads(store, config, r);
    return r;
}

// The cache budget comes from config.cache_bytes, as in the other workloads, so the caller has to
// pass a config in which that field already holds the larger size.
RunResult run_whole_cache_reads(KvStore& store, const BenchConfig& config) {
    RunResult r = empty_result();
    const std::string d = fresh_dir(config, "whole");
    if (store.open(options_for(config, d))) {
        const std::vector<uint64_t> order = permutation(config.entries, 42);
        if (!std::isnan(load(store, &order, config.entries))) {
            uint64_t ignored = 0;
            reads(store, config, true, &ignored);  // brings the file into the cache
            // Both passes use the same seed, so the timed one reads exactly the keys that the
            // untimed one has just touched.
            r.ops[kReadWholeCache] = reads(store, config, true, &r.checksum[kReadWholeCache]);
        }
    }
    store.close();
    drop_dir(d);
    return r;
}

}  // namespace bench
