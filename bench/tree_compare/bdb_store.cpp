// Berkeley DB as a peer: a B-tree in a transactional environment with its
// own page cache of the common budget. Durability: write-ahead log, flushed
// at every commit (the default of DB_TXN->commit). The benchmark is one
// thread, so the environment runs without the lock subsystem.
#include <db.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "kv_store.h"

namespace bench {

namespace {

// After a successful open, reads and writes run under txn_ while begin has set it, and outside a
// transaction when it is null. Scans and prefix deletes go through cursors; CompositeKeyStore
// builds the hierarchy and the records on put, get, scan and the two prefix methods.
class BdbStore final : public CompositeKeyStore {
public:
    ~BdbStore() override { close(); }
    const char* name() const override { return "bdb"; }

    bool open(const StoreOptions& o) override {
        path_ = o.dir + "/kv.db";
        if (!ok(db_env_create(&env_, 0), "env_create")) return false;
        // The library takes the cache size as whole gigabytes plus a remainder, each in 32 bits.
        // 1.5 GiB becomes gb 1 and bytes 536870912; the default 64 MiB becomes 0 and 67108864.
        const auto gb = static_cast<u_int32_t>(o.cache_bytes >> 30);
        const auto bytes = static_cast<u_int32_t>(o.cache_bytes & ((size_t{1} << 30) - 1));
        if (!ok(env_->set_cachesize(env_, gb, bytes, 1), "set_cachesize")) return false;
        // A bigger log buffer than the default, so a large commit is not a
        // string of small log writes.
        if (!ok(env_->set_lg_bsize(env_, 8u << 20), "set_lg_bsize")) return false;
        // DB_PRIVATE keeps the environment's shared regions in this process's own memory, so only
        // one process may use it at a time.
        const u_int32_t flags = DB_CREATE | DB_INIT_MPOOL | DB_INIT_TXN | DB_INIT_LOG | DB_PRIVATE;
        if (!ok(env_->open(env_, o.dir.c_str(), flags, 0), "env_open")) return false;
        if (!ok(db_create(&db_, env_, 0), "db_create")) return false;
        if (!ok(db_->set_pagesize(db_, static_cast<u_int32_t>(o.page_size)), "set_pagesize")) return false;
        // The file name is relative to the environment's directory, which is why path_ joins the
        // two. DB_AUTO_COMMIT opens the database inside a transaction, which later transactional
        // use of the handle requires.
        return ok(db_->open(db_, nullptr, "kv.db", nullptr, DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, 0644), "open");
    }

    void close() override {
        // The order matters: the open transaction goes first, then the database, then the
        // environment that holds both. Each handle is nulled, so a second call, such as the
        // destructor's, does nothing.
        if (txn_ != nullptr) txn_->abort(txn_);
        txn_ = nullptr;
        if (db_ != nullptr) db_->close(db_, 0);
        db_ = nullptr;
        if (env_ != nullptr) env_->close(env_, 0);
        env_ = nullptr;
    }

    uint64_t file_size() override {
        // Committed pages may still sit in the cache (the log makes them
        // durable): write them home before measuring.
        db_->sync(db_, 0);
        std::error_code ec;
        const auto n = std::filesystem::file_size(path_, ec);
        return ec ? 0 : n;
    }

    bool begin() override { return ok(env_->txn_begin(env_, nullptr, &txn_, 0), "txn_begin"); }

    bool commit() override {
        // The handle is dead after commit even when commit fails, so txn_ is cleared first and
        // close cannot abort it again.
        DB_TXN* t = txn_;
        txn_ = nullptr;
        return ok(t->commit(t, 0), "commit");
    }

    bool put(Bytes key, Bytes value) override {
        DBT k = dbt(key.data, key.size);
        DBT v = dbt(value.data, value.size);
        return ok(db_->put(db_, txn_, &k, &v, 0), "put");
    }

    bool get(Bytes key, void* value_out, bool* found) override {
        DBT k = dbt(key.data, key.size);
        DBT v = user_buffer(value_out, kValueSize);
        const int rc = db_->get(db_, txn_, &k, &v, 0);
        *found = rc == 0;
        // An absent key is a normal answer: *found is false and the call still succeeds. A value
        // longer than kValueSize does not fit the buffer and counts as an error.
        return rc == 0 || rc == DB_NOTFOUND || ok(rc, "get");
    }

    ScanResult scan(bool forward) override { return walk(nullptr, forward ? DB_FIRST : DB_LAST, forward ? DB_NEXT : DB_PREV, 0); }

protected:
    ScanResult scan_prefix(Bytes prefix) override { return walk(&prefix, DB_SET_RANGE, DB_NEXT, prefix.size); }

    bool erase_prefix(Bytes prefix) override {
        DBC* c = nullptr;
        if (!ok(db_->cursor(db_, txn_, &c, 0), "cursor")) return false;
        unsigned char key[2 * kKeySize];
        unsigned char value[kValueSize];
        std::memcpy(key, prefix.data, prefix.size);
        DBT k = user_buffer(key, sizeof key);
        // On the way in, size is the length of the search key; each get then overwrites both the
        // buffer and size with the key it found.
        k.size = static_cast<u_int32_t>(prefix.size);
        DBT v = user_buffer(value, sizeof value);
        int rc = c->get(c, &k, &v, DB_SET_RANGE);
        // The length test comes first, because a key shorter than the prefix leaves old bytes in
        // the buffer that could still match.
        while (rc == 0 && k.size >= prefix.size && std::memcmp(key, prefix.data, prefix.size) == 0) {
            // The cursor keeps its place after a delete, so DB_NEXT then moves to the following
            // entry.
            rc = c->del(c, 0);
            if (rc != 0) break;
            rc = c->get(c, &k, &v, DB_NEXT);
        }
        c->close(c);
        return rc == 0 || rc == DB_NOTFOUND || ok(rc, "cursor del");
    }

private:
    static DBT dbt(const void* data, size_t size) {
        DBT d;
        // The library requires unused DBT fields to be zero.
        std::memset(&d, 0, sizeof d);
        d.data = const_cast<void*>(data);
        d.size = static_cast<u_int32_t>(size);
        return d;
    }

    // A DBT that the library fills in our buffer, not in its own memory.
    static DBT user_buffer(void* buf, size_t capacity) {
        DBT d = dbt(buf, 0);
        d.ulen = static_cast<u_int32_t>(capacity);
        d.flags = DB_DBT_USERMEM;
        return d;
    }

    ScanResult walk(const Bytes* prefix, u_int32_t first, u_int32_t step, size_t skip) {
        ScanResult r;
        DBC* c = nullptr;
        if (!ok(db_->cursor(db_, txn_, &c, 0), "cursor")) {
            r.ok = false;
            return r;
        }
        unsigned char key[2 * kKeySize];
        unsigned char value[kValueSize];
        DBT k = user_buffer(key, sizeof key);
        if (prefix != nullptr) {
            std::memcpy(key, prefix->data, prefix->size);
            k.size = static_cast<u_int32_t>(prefix->size);
        }
        DBT v = user_buffer(value, sizeof value);
        int rc = c->get(c, &k, &v, first);
        while (rc == 0) {
            if (prefix != nullptr && (k.size < prefix->size || std::memcmp(key, prefix->data, prefix->size) != 0)) break;
            // Keeps the unsigned k.size - skip from wrapping. For a child, a 32-byte key with skip
            // 16 leaves the child's own 16 bytes for the checksum; for a record's field, 9 - 5
            // leaves the 4-byte number.
            if (k.size < skip) break;
            scan_add(r, key + skip, k.size - skip, value, v.size);
            rc = c->get(c, &k, &v, step);
        }
        // The cursor must be closed before its transaction ends, so this comes before the result
        // is judged.
        c->close(c);
        r.ok = rc == 0 || rc == DB_NOTFOUND || ok(rc, "cursor get");
        return r;
    }

    static bool ok(int rc, const char* what) {
        if (rc == 0) return true;
        std::fprintf(stderr, "bdb: %s: %s\n", what, db_strerror(rc));
        return false;
    }

    std::string path_;
    DB_ENV* env_ = nullptr;
    DB* db_ = nullptr;
    DB_TXN* txn_ = nullptr;
};

}  // namespace

std::unique_ptr<KvStore> make_bdb_store() { return std::make_unique<BdbStore>(); }

}  // namespace bench
