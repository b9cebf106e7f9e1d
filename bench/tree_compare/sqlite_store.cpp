// SQLite as a peer: one WITHOUT ROWID table, so that the key is the B-tree's
// own key as in the other engines; records in a table of their own with a
// composite primary key (parent, field), also WITHOUT ROWID. Durability: WAL
// (or, as "sqlite-rj", the rollback journal) with synchronous=FULL, so a
// commit has reached the disk when it returns.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "kv_store.h"

namespace bench {

namespace {

// Keeps one connection and a set of statements that open() prepares once and the calls then bind,
// step and reset. Each use must end in a reset, since SQLite refuses to bind new values to a
// statement that is still in the middle of a run.
class SqliteStore final : public CompositeKeyStore {
public:
    explicit SqliteStore(bool wal) : wal_(wal) {}
    ~SqliteStore() override { close(); }
    const char* name() const override { return wal_ ? "sqlite" : "sqlite-rj"; }

    bool open(const StoreOptions& o) override {
        path_ = o.dir + "/kv.sqlite";
        // SQLite normally hands back a connection even when the open fails, so fail() can read its
        // message and close() can free it.
        if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) return fail("open");
        // The page size comes first because it can no longer be changed once the database is in
        // WAL mode. A negative cache_size is a budget in KiB rather than a number of pages:
        // 67108864 bytes gives -65536.
        const std::string pragmas = "PRAGMA page_size=" + std::to_string(o.page_size) + "; PRAGMA journal_mode=" +
                                    (wal_ ? "WAL" : "DELETE") + "; PRAGMA synchronous=FULL;" +
                                    " PRAGMA cache_size=-" + std::to_string(o.cache_bytes / 1024) + ";";
        if (!exec(pragmas.c_str())) return false;
        // Without IF NOT EXISTS, a table left from an earlier run makes open() fail, so the
        // directory has to be fresh.
        if (!exec("CREATE TABLE kv(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID")) return false;
        if (!exec("CREATE TABLE rec(p INTEGER, f INTEGER, v BLOB, PRIMARY KEY(p, f)) WITHOUT ROWID")) return false;
        // The tables must exist by now, as preparing a statement checks it against the schema. The
        // chain stops at the first failure; statements after it stay null, which close() can
        // handle.
        return prepare(&rput_, "INSERT OR REPLACE INTO rec(p, f, v) VALUES(?1, ?2, ?3)") &&
               prepare(&rget_, "SELECT v FROM rec WHERE p = ?1 AND f = 0") &&
               prepare(&rscan_, "SELECT f, v FROM rec WHERE p = ?1 ORDER BY f") &&
               prepare(&rdel_, "DELETE FROM rec WHERE p = ?1") &&
               prepare(&put_, "INSERT OR REPLACE INTO kv(k, v) VALUES(?1, ?2)") &&
               prepare(&get_, "SELECT v FROM kv WHERE k = ?1") &&
               prepare(&fwd_, "SELECT k, v FROM kv ORDER BY k") &&
               prepare(&bwd_, "SELECT k, v FROM kv ORDER BY k DESC") &&
               prepare(&range_, "SELECT k, v FROM kv WHERE k >= ?1 AND k < ?2 ORDER BY k") &&
               prepare(&erase_, "DELETE FROM kv WHERE k >= ?1 AND k < ?2") &&
               prepare(&begin_, "BEGIN") && prepare(&commit_, "COMMIT");
    }

    // Statements are finalized first, because sqlite3_close refuses to close a connection that
    // still has any. Finalizing null does nothing, so this also works after a partial open() or a
    // second time.
    void close() override {
        for (sqlite3_stmt** s :
             {&put_, &get_, &fwd_, &bwd_, &range_, &erase_, &begin_, &commit_, &rput_, &rget_, &rscan_, &rdel_}) {
            sqlite3_finalize(*s);
            *s = nullptr;
        }
        if (db_ != nullptr) sqlite3_close(db_);
        db_ = nullptr;
    }

    // Only the main file is measured. In rollback mode committed pages are already there; in WAL
    // mode the checkpoint needs to run outside a transaction.
    uint64_t file_size() override {
        // The WAL holds committed pages until a checkpoint moves them home.
        if (wal_) sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        std::error_code ec;
        const auto n = std::filesystem::file_size(path_, ec);
        return ec ? 0 : n;
    }

    bool begin() override { return run(begin_, "begin"); }
    bool commit() override { return run(commit_, "commit"); }

    bool put(Bytes key, Bytes value) override {
        // SQLITE_STATIC makes SQLite use the caller's bytes in place. They are needed only until
        // run() has stepped the statement, and the next put binds new ones.
        sqlite3_bind_blob(put_, 1, key.data, static_cast<int>(key.size), SQLITE_STATIC);
        sqlite3_bind_blob(put_, 2, value.data, static_cast<int>(value.size), SQLITE_STATIC);
        return run(put_, "insert");
    }

    bool get(Bytes key, void* value_out, bool* found) override {
        sqlite3_bind_blob(get_, 1, key.data, static_cast<int>(key.size), SQLITE_STATIC);
        // The key is unique, so one step decides: SQLITE_ROW is a hit and SQLITE_DONE a miss,
        // which is still a successful call.
        const int rc = sqlite3_step(get_);
        *found = rc == SQLITE_ROW;
        if (*found) {
            const int n = sqlite3_column_bytes(get_, 0);
            // The blob pointer dies with the reset below, so the copy comes first, cut to the room
            // the caller provides.
            std::memcpy(value_out, sqlite3_column_blob(get_, 0), static_cast<size_t>(n) < kValueSize ? n : kValueSize);
        }
        sqlite3_reset(get_);
        return rc == SQLITE_ROW || rc == SQLITE_DONE || fail("select");
    }

    ScanResult scan(bool forward) override { return rows(forward ? fwd_ : bwd_, 0); }

    bool put_field(uint32_t parent, uint32_t field, Bytes value) override {
        // Bound as 64-bit integers, so numbers above 2^31 stay positive and keep their order.
        sqlite3_bind_int64(rput_, 1, parent);
        sqlite3_bind_int64(rput_, 2, field);
        sqlite3_bind_blob(rput_, 3, value.data, static_cast<int>(value.size), SQLITE_STATIC);
        return run(rput_, "insert field");
    }

    // Reads field 0 alone, so a record that lacks this field is reported as not found.
    bool get_record(uint32_t parent, void* value_out, bool* found) override {
        sqlite3_bind_int64(rget_, 1, parent);
        const int rc = sqlite3_step(rget_);
        *found = rc == SQLITE_ROW;
        if (*found) {
            const int n = sqlite3_column_bytes(rget_, 0);
            std::memcpy(value_out, sqlite3_column_blob(rget_, 0), static_cast<size_t>(n) < kValueSize ? n : kValueSize);
        }
        sqlite3_reset(rget_);
        return rc == SQLITE_ROW || rc == SQLITE_DONE || fail("select record");
    }

    ScanResult scan_record(uint32_t parent) override {
        ScanResult r;
        sqlite3_bind_int64(rscan_, 1, parent);
        unsigned char value[kValueSize];
        int rc;
        while ((rc = sqlite3_step(rscan_)) == SQLITE_ROW) {
            const auto f = static_cast<uint32_t>(sqlite3_column_int64(rscan_, 0));
            // The field number becomes four bytes, highest first, so scan_add receives a byte key
            // here as in the other scans: field 258 is 00 00 01 02.
            const unsigned char key[4] = {static_cast<unsigned char>(f >> 24), static_cast<unsigned char>(f >> 16),
                                          static_cast<unsigned char>(f >> 8), static_cast<unsigned char>(f)};
            const size_t vn = static_cast<size_t>(sqlite3_column_bytes(rscan_, 1));
            // Stopping here leaves rc at SQLITE_ROW, so the result is marked as failed rather than
            // passed off as a short record.
            if (vn > sizeof value) break;
            // SQLite returns a null pointer for an empty blob, which must not reach memcpy.
            if (vn > 0) std::memcpy(value, sqlite3_column_blob(rscan_, 1), vn);
            scan_add(r, key, 4, value, vn);
        }
        r.ok = rc == SQLITE_DONE || fail("scan record");
        sqlite3_reset(rscan_);
        return r;
    }

    // Matches on the first column of the primary key, so the fields of the record go in one
    // statement. Deleting a record that does not exist succeeds.
    bool delete_record(uint32_t parent) override {
        sqlite3_bind_int64(rdel_, 1, parent);
        return run(rdel_, "delete record");
    }

protected:
    ScanResult scan_prefix(Bytes prefix) override {
        // The bound is stored in end_, which the statement reads in place, so prefix_end() must
        // not be called again until the scan is over.
        const Bytes end = prefix_end(prefix);
        sqlite3_bind_blob(range_, 1, prefix.data, static_cast<int>(prefix.size), SQLITE_STATIC);
        sqlite3_bind_blob(range_, 2, end.data, static_cast<int>(end.size), SQLITE_STATIC);
        return rows(range_, prefix.size);
    }

    bool erase_prefix(Bytes prefix) override {
        const Bytes end = prefix_end(prefix);
        sqlite3_bind_blob(erase_, 1, prefix.data, static_cast<int>(prefix.size), SQLITE_STATIC);
        sqlite3_bind_blob(erase_, 2, end.data, static_cast<int>(end.size), SQLITE_STATIC);
        if (!run(erase_, "delete")) return false;
        return true;
    }

private:
    // The smallest key above every key that starts with `prefix` (the
    // prefixes here never end in 0xFF).
    Bytes prefix_end(Bytes prefix) {
        std::memcpy(end_, prefix.data, prefix.size);
        // Raising the last byte gives an exclusive upper bound: for prefix 41 42 it is 41 43, and
        // even 41 42 FF sorts below that. The prefix needs at least one byte and at most the size
        // of end_.
        end_[prefix.size - 1] += 1;
        return {end_, prefix.size};
    }

    // Expects the key in column 0 and the value in column 1, with parameters already bound. The
    // first `skip` bytes are left out of what scan_add sees, so a prefix scan reports keys without
    // their prefix.
    ScanResult rows(sqlite3_stmt* s, size_t skip) {
        ScanResult r;
        unsigned char key[2 * kKeySize];
        unsigned char value[kValueSize];
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const size_t kn = static_cast<size_t>(sqlite3_column_bytes(s, 0));
            const size_t vn = static_cast<size_t>(sqlite3_column_bytes(s, 1));
            // Guards both buffers and keeps kn - skip from wrapping around. As in scan_record,
            // breaking off here makes the scan count as failed.
            if (kn > sizeof key || vn > sizeof value || kn < skip) break;
            std::memcpy(key, sqlite3_column_blob(s, 0), kn);
            if (vn > 0) std::memcpy(value, sqlite3_column_blob(s, 1), vn);
            scan_add(r, key + skip, kn - skip, value, vn);
        }
        r.ok = rc == SQLITE_DONE || fail("scan");
        // Also needed after an early stop, since an unfinished SELECT would keep its read
        // transaction open.
        sqlite3_reset(s);
        return r;
    }

    bool prepare(sqlite3_stmt** s, const char* sql) {
        return sqlite3_prepare_v2(db_, sql, -1, s, nullptr) == SQLITE_OK || fail(sql);
    }

    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || fail(sql); }

    // For statements that return no rows: anything but SQLITE_DONE is an error. The reset comes
    // before the check, so a failed statement can be used again too.
    bool run(sqlite3_stmt* s, const char* what) {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        return rc == SQLITE_DONE || fail(what);
    }

    // Returns false in each case, so that callers can write `condition || fail(...)` as their
    // result.
    bool fail(const char* what) {
        std::fprintf(stderr, "sqlite: %s: %s\n", what, db_ != nullptr ? sqlite3_errmsg(db_) : "no database");
        return false;
    }

    bool wal_;
    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt *rput_ = nullptr, *rget_ = nullptr, *rscan_ = nullptr, *rdel_ = nullptr;
    sqlite3_stmt *put_ = nullptr, *get_ = nullptr, *fwd_ = nullptr, *bwd_ = nullptr;
    sqlite3_stmt *range_ = nullptr, *erase_ = nullptr, *begin_ = nullptr, *commit_ = nullptr;
    unsigned char end_[2 * kKeySize];
};

}  // namespace

std::unique_ptr<KvStore> make_sqlite_store() { return std::make_unique<SqliteStore>(true); }
std::unique_ptr<KvStore> make_sqlite_rollback_store() { return std::make_unique<SqliteStore>(false); }

}  // namespace bench
