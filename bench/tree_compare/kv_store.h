// The face that every engine of the comparison shows to the workloads: a flat
// ordered map of byte keys to byte values, plus a two-level hierarchy of
// parents and their children.
//
// Our engine keeps the hierarchy natively (a child is a vertex in its
// parent's subtree); the peers have no hierarchy and keep it in composite
// keys (CompositeKeyStore below). Every operation returns false on a failure
// that makes the rest of the workload meaningless, after printing why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace bench {

constexpr size_t kKeySize = 16;
constexpr size_t kValueSize = 100;

struct Bytes {
    const void* data;
    size_t size;
};

// What a scan saw: how many entries, and a checksum over their keys and
// values, so that the engines can be checked against each other.
struct ScanResult {
    uint64_t count = 0;
    uint64_t checksum = 0;
    bool ok = true;
};

// Order-independent mix of one entry into a checksum: forward and backward
// scans of the same data give the same sum.
void scan_add(ScanResult& r, const void* key, size_t key_size, const void* value, size_t value_size);

struct StoreOptions {
    std::string dir;          // an empty directory that the store owns
    size_t cache_bytes;       // the page or block cache budget
    int page_size;            // block or page size where the engine lets us choose
};

class KvStore {
public:
    virtual ~KvStore() = default;
    virtual const char* name() const = 0;

    // Creates an empty store in options.dir.
    virtual bool open(const StoreOptions& options) = 0;
    virtual void close() = 0;
    // Bytes of the store's data file(s) as they stand after the last commit.
    virtual uint64_t file_size() = 0;

    // Changes happen between begin and commit; commit makes them durable
    // (flushed to the disk) before it returns.
    virtual bool begin() = 0;
    virtual bool commit() = 0;

    // Inserts or replaces.
    virtual bool put(Bytes key, Bytes value) = 0;
    // Sets *found; the value goes into value_out (kValueSize bytes).
    virtual bool get(Bytes key, void* value_out, bool* found) = 0;
    virtual ScanResult scan(bool forward) = 0;

    // The hierarchy: parents with no value, children with values.
    virtual bool put_parent(Bytes parent) = 0;
    virtual bool put_child(Bytes parent, Bytes child, Bytes value) = 0;
    // A parent's children; the checksum covers each child's own key and
    // value.
    virtual ScanResult scan_children(Bytes parent) = 0;
    // Every parent and, after each, its children in order; the checksum
    // covers (parent, empty value) and (parent || child, value).
    virtual ScanResult walk_all() = 0;
    // Removes the parent and all its children.
    virtual bool delete_subtree(Bytes parent) = 0;

    // Records: parents with integer keys, each with a few fields (children
    // with integer keys and 100-byte values). A record comes into being with
    // its first field; a lookup reads the value of field 0.
    virtual bool put_field(uint32_t parent, uint32_t field, Bytes value) = 0;
    virtual bool get_record(uint32_t parent, void* value_out, bool* found) = 0;
    // The fields of a record; the checksum covers each field's number (4
    // bytes, big-endian) and value.
    virtual ScanResult scan_record(uint32_t parent) = 0;
    virtual bool delete_record(uint32_t parent) = 0;

    // A loader that is about to insert keys in ascending order says so (our
    // engine then fills its blocks instead of splitting them in halves).
    virtual void keys_in_order(bool) {}
    // Reads under a cursor that has gone down from the root `frames` times,
    // each keeping the old cursor: false where the engine has no such cursor.
    virtual bool deepen_cursor(int) { return false; }
};

// The peers' hierarchy: a parent is the entry `parent` with an empty value,
// a child the entry `parent || child`, so a parent's children follow it in
// key order and a full scan is the depth-first walk.
class CompositeKeyStore : public KvStore {
public:
    bool put_parent(Bytes parent) override;
    bool put_child(Bytes parent, Bytes child, Bytes value) override;
    ScanResult scan_children(Bytes parent) override;
    ScanResult walk_all() override;
    bool delete_subtree(Bytes parent) override;

    // Records over composite keys: "r", the parent and the field, each
    // big-endian (the parent shifted left by one, so that a parent's prefix
    // never ends in 0xFF).
    bool put_field(uint32_t parent, uint32_t field, Bytes value) override;
    bool get_record(uint32_t parent, void* value_out, bool* found) override;
    ScanResult scan_record(uint32_t parent) override;
    bool delete_record(uint32_t parent) override;

protected:
    // The entries whose key starts with `prefix`, in key order; the
    // checksum leaves out the prefix, so that it covers what our engine's
    // scan of the parent's subtree covers.
    virtual ScanResult scan_prefix(Bytes prefix) = 0;
    // Removes every entry whose key starts with `prefix`.
    virtual bool erase_prefix(Bytes prefix) = 0;
};

// Each factory returns null when that engine was not built in.
std::unique_ptr<KvStore> make_zepa_store();
std::unique_ptr<KvStore> make_sqlite_store();
// SQLite in its rollback-journal mode (the WAL store's schema and statements).
std::unique_ptr<KvStore> make_sqlite_rollback_store();
std::unique_ptr<KvStore> make_lmdb_store();
std::unique_ptr<KvStore> make_bdb_store();

}  // namespace bench
