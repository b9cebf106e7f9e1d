// LMDB as a peer. It has no cache of its own: it maps the file and the
// kernel's page cache holds what it reads, so the cache budget cannot be
// applied to it. Durability: the default, a commit syncs the data and the
// meta page before it returns.
#include <lmdb.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "kv_store.h"

namespace bench {

namespace {

// Room for the largest load with its copy-on-write pages; the map is sparse.
constexpr size_t kMapSize = size_t{16} << 30;

// Holds at most one transaction at a time: begin() drops the shared read transaction before it
// opens a write, and reader() hands out the write transaction while there is one. LMDB by default
// allows a thread a single transaction, so breaking this rule would make a begin fail or block.
class LmdbStore final : public CompositeKeyStore {
public:
    ~LmdbStore() override { close(); }
    const char* name() const override { return "lmdb"; }

    // A step that fails leaves env_ set, and close() releases it. The map size is set before the
    // environment is opened, so the first mapping already has its full size.
    bool open(const StoreOptions& o) override {
        path_ = o.dir + "/data.mdb";
        if (!ok(mdb_env_create(&env_), "env_create")) return false;
        if (!ok(mdb_env_set_mapsize(env_, kMapSize), "set_mapsize")) return false;
        if (!ok(mdb_env_open(env_, o.dir.c_str(), 0, 0644), "env_open")) return false;
        MDB_txn* t = nullptr;
        if (!ok(mdb_txn_begin(env_, nullptr, 0, &t), "txn_begin")) return false;
        // A null name opens the unnamed main database. The handle outlives this transaction only
        // if the transaction commits; an abort would discard it, so even this empty setup has to
        // end in a commit.
        if (!ok(mdb_dbi_open(t, nullptr, 0, &dbi_), "dbi_open")) {
            mdb_txn_abort(t);
            return false;
        }
        return ok(mdb_txn_commit(t), "commit");
    }

    // Transactions end before the environment they belong to. Pointers are cleared on the way, so
    // the destructor may call this again after an explicit close.
    void close() override {
        end_read();
        if (write_ != nullptr) mdb_txn_abort(write_);
        write_ = nullptr;
        if (env_ != nullptr) mdb_env_close(env_);
        env_ = nullptr;
    }

    uint64_t file_size() override {
        std::error_code ec;
        const auto n = std::filesystem::file_size(path_, ec);
        return ec ? 0 : n;
    }

    bool begin() override {
        end_read();
        return ok(mdb_txn_begin(env_, nullptr, 0, &write_), "txn_begin");
    }

    bool commit() override {
        MDB_txn* t = write_;
        // Cleared before the commit, because LMDB frees the transaction even when the commit
        // fails; close() would otherwise abort a freed handle.
        write_ = nullptr;
        return ok(mdb_txn_commit(t), "commit");
    }

    // Needs a begin() first. The casts only satisfy the MDB_val type, and with flags 0 an existing
    // key gets the new value.
    bool put(Bytes key, Bytes value) override {
        MDB_val k{key.size, const_cast<void*>(key.data)};
        MDB_val v{value.size, const_cast<void*>(value.data)};
        return ok(mdb_put(write_, dbi_, &k, &v, 0), "put");
    }

    bool get(Bytes key, void* value_out, bool* found) override {
        MDB_txn* t = reader();
        if (t == nullptr) return false;
        MDB_val k{key.size, const_cast<void*>(key.data)};
        MDB_val v;
        const int rc = mdb_get(t, dbi_, &k, &v);
        *found = rc == 0;
        // The returned pointer leads into the map and is good only while the transaction lasts,
        // hence the copy. It is limited to kValueSize, the room the caller provides.
        if (*found) std::memcpy(value_out, v.mv_data, v.mv_size < kValueSize ? v.mv_size : kValueSize);
        // A missing key is a successful call with found false. MDB_NOTFOUND is tested before ok(),
        // so misses are not logged as errors.
        return rc == 0 || rc == MDB_NOTFOUND || ok(rc, "get");
    }

    ScanResult scan(bool forward) override {
        return walk(nullptr, forward ? MDB_FIRST : MDB_LAST, forward ? MDB_NEXT : MDB_PREV, 0);
    }

protected:
    // MDB_SET_RANGE lands on the first key at or above the prefix, and walk() then steps until a
    // key no longer starts with it.
    ScanResult scan_prefix(Bytes prefix) override { return walk(&prefix, MDB_SET_RANGE, MDB_NEXT, prefix.size); }

    bool erase_prefix(Bytes prefix) override {
        MDB_cursor* c = nullptr;
        if (!ok(mdb_cursor_open(write_, dbi_, &c), "cursor_open")) return false;
        MDB_val k{prefix.size, const_cast<void*>(prefix.data)};
        MDB_val v;
        int rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
        while (rc == 0 && starts_with(k, prefix)) {
            rc = mdb_cursor_del(c, 0);
            if (rc != 0) break;
            // After a delete the loop asks for the entry now under the cursor instead of stepping,
            // and the prefix test decides whether it goes too. Running off the end gives
            // MDB_NOTFOUND, which counts as success, as does a prefix that matches nothing.
            rc = mdb_cursor_get(c, &k, &v, MDB_GET_CURRENT);
        }
        mdb_cursor_close(c);
        return rc == 0 || rc == MDB_NOTFOUND || ok(rc, "cursor_del");
    }

private:
    static bool starts_with(const MDB_val& k, Bytes prefix) {
        return k.mv_size >= prefix.size && std::memcmp(k.mv_data, prefix.data, prefix.size) == 0;
    }

    ScanResult walk(const Bytes* prefix, MDB_cursor_op first, MDB_cursor_op step, size_t skip) {
        ScanResult r;
        MDB_txn* t = reader();
        MDB_cursor* c = nullptr;
        if (t == nullptr || !ok(mdb_cursor_open(t, dbi_, &c), "cursor_open")) {
            r.ok = false;
            return r;
        }
        unsigned char key[2 * kKeySize];
        unsigned char value[kValueSize];
        MDB_val k{prefix != nullptr ? prefix->size : 0, prefix != nullptr ? const_cast<void*>(prefix->data) : nullptr};
        MDB_val v;
        int rc = mdb_cursor_get(c, &k, &v, first);
        while (rc == 0) {
            // Leaving the prefix range keeps rc at 0, so it is a normal end, just as MDB_NOTFOUND
            // is at the end of the map.
            if (prefix != nullptr && !starts_with(k, *prefix)) break;
            if (k.mv_size > sizeof key || v.mv_size > sizeof value || k.mv_size < skip) break;
            std::memcpy(key, k.mv_data, k.mv_size);
            std::memcpy(value, v.mv_data, v.mv_size);
            scan_add(r, key + skip, k.mv_size - skip, value, v.mv_size);
            rc = mdb_cursor_get(c, &k, &v, step);
        }
        mdb_cursor_close(c);
        r.ok = rc == 0 || rc == MDB_NOTFOUND || ok(rc, "cursor_get");
        return r;
    }

    // Reads outside a write transaction share one read transaction, as a
    // reader of LMDB would hold one for a burst of lookups.
    MDB_txn* reader() {
        // Inside a write transaction, reads go through it and so see its uncommitted changes.
        if (write_ != nullptr) return write_;
        if (read_ == nullptr && !ok(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &read_), "read txn")) return nullptr;
        return read_;
    }

    void end_read() {
        if (read_ != nullptr) mdb_txn_abort(read_);
        read_ = nullptr;
    }

    static bool ok(int rc, const char* what) {
        if (rc == 0) return true;
        std::fprintf(stderr, "lmdb: %s: %s\n", what, mdb_strerror(rc));
        return false;
    }

    std::string path_;
    MDB_env* env_ = nullptr;
    MDB_dbi dbi_ = 0;
    MDB_txn* write_ = nullptr;
    MDB_txn* read_ = nullptr;
};

}  // namespace

std::unique_ptr<KvStore> make_lmdb_store() { return std::make_unique<LmdbStore>(); }

}  // namespace bench
