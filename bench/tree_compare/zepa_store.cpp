// Our engine through its exported C interface only. The flat map is the
// first level below the root vertex; the hierarchy is native: a parent is a
// first-level vertex whose subtree holds its children. Keys are 16-character
// texts, values byte data.
//
// Durability: the file's undo journal is on (the default of a new file) and
// a commit point flushes the blocks and then the header, so a commit has
// reached the disk when TreeCP returns.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "kv_store.h"
#include "q7zepa32.h"

namespace bench {

namespace {

// A cursor state result, not an error (results -1..-8 are states).
bool is_state(int rc) { return rc <= 0 && rc >= -8; }

class ZepaStore final : public KvStore {
public:
    ~ZepaStore() override { close(); }
    const char* name() const override { return "zepa"; }

    bool open(const StoreOptions& o) override {
        path_ = o.dir + "/kv.tre";
        // Both take effect only before the cache exists, which is why every
        // engine runs in a process of its own.
        const int block = static_cast<int>(q7daPrm(DAPRM_SET_BLOCK, o.page_size));
        const int buffers = static_cast<int>(o.cache_bytes / static_cast<size_t>(o.page_size));
        const int got = static_cast<int>(q7daPrm(DAPRM_SET_CACHE, buffers));
        if (block != o.page_size || got != buffers) {
            std::fprintf(stderr, "zepa: asked for %d buffers of %d bytes, the engine has %d of %d\n", buffers,
                         o.page_size, got, block);
        }
        int err = 0;
        h_ = TreeOpen(&err, path_.c_str(), 's');
        if (h_ == nullptr) return fail("TreeOpen", err);
        return true;
    }

    void close() override {
        if (h_ != nullptr) TreeClose(h_);
        h_ = nullptr;
    }

    uint64_t file_size() override {
        std::error_code ec;
        const auto n = std::filesystem::file_size(path_, ec);
        return ec ? 0 : n;
    }

    // A period of changes begins by itself after each commit point.
    bool begin() override { return true; }

    bool commit() override {
        const int rc = TreeCP(h_);
        return rc == 0 || fail("TreeCP", rc);
    }

    bool put(Bytes key, Bytes value) override {
        TREE_BYTES v = bytes(value);
        const int rc = TreeSKD(h_, top_search(), Upd_Vrt, TREE_T_TEXT, text(key_, key), TREE_T_BYTES, &v);
        return rc == 0 || fail("insert", rc);
    }

    bool get(Bytes key, void* value_out, bool* found) override {
        TREE_BYTES v{static_cast<int32_t>(kValueSize), value_out};
        const int rc = TreeSKD(h_, top_search(), Rd_Dat, TREE_T_TEXT, text(key_, key), TREE_T_BYTES, &v);
        *found = rc == 0;
        return rc == 0 || rc == -CURSOR_G_A || fail("read", rc);
    }

    ScanResult scan(bool forward) override {
        ScanResult r;
        TreeSGLVL(h_, 0);
        r.ok = read_level(r, forward ? Dn_Frst : Dn_Last, forward ? Lvl_Nxt : Lvl_Pvs, nullptr);
        TreeSGLVL(h_, 0);
        return r;
    }

    bool put_parent(Bytes parent) override {
        const int rc = TreeSK(h_, top_search(), Upd_Key, TREE_T_TEXT, text(key_, parent));
        return rc == 0 || fail("insert parent", rc);
    }

    bool put_child(Bytes parent, Bytes child, Bytes value) override {
        TREE_BYTES v = bytes(value);
        int nav = Lvl_Key;
        // Children come in runs under one parent: stay on its level.
        if (h_->global_level != 2 || std::memcmp(parent_, parent.data, kKeySize) != 0) {
            if (!to_parent(parent)) return false;
            nav = Dn_Key;
        }
        const int rc = TreeSKD(h_, nav, Upd_Vrt, TREE_T_TEXT, text(key_, child), TREE_T_BYTES, &v);
        return rc == 0 || fail("insert child", rc);
    }

    ScanResult scan_children(Bytes parent) override {
        ScanResult r;
        r.ok = to_parent(parent) && read_level(r, Dn_Frst, Lvl_Nxt, nullptr);
        TreeSGLVL(h_, 1);
        return r;
    }

    ScanResult walk_all() override {
        ScanResult r;
        TreeSGLVL(h_, 0);
        char parent[256];
        int rc = TreeSK(h_, Dn_Frst, Rd_Key, TREE_T_TEXT, parent);
        while (rc == 0) {
            scan_add(r, parent, std::strlen(parent), "", 0);
            if (!read_level(r, Dn_Frst, Lvl_Nxt, parent)) {
                r.ok = false;
                break;
            }
            TreeS(h_, Up_Stk, 24);
            rc = TreeSK(h_, Lvl_Nxt, Rd_Key, TREE_T_TEXT, parent);
        }
        if (r.ok && rc != -CURSOR_G_E && rc != -CURSOR_LVL) r.ok = fail("walk", rc);
        TreeSGLVL(h_, 0);
        return r;
    }

    bool delete_subtree(Bytes parent) override {
        if (!to_parent(parent)) return false;
        const int rc = TreeS(h_, 21, Del_Vrt);
        return is_state(rc) || fail("delete", rc);
    }

    // Records: a record is a first-level vertex with an integer key whose
    // subtree holds its fields, integer keys with text data.
    bool put_field(uint32_t parent, uint32_t field, Bytes value) override {
        int32_t f = static_cast<int32_t>(field);
        char* v = text(value_, value);
        int nav = Lvl_Key;
        if (h_->global_level != 2 || record_ != static_cast<int64_t>(parent)) {
            if (!to_record(parent, Upd_Key)) return false;
            nav = Dn_Key;
        }
        const int rc = TreeSKD(h_, nav, Upd_Vrt, TREE_T_INT, &f, TREE_T_TEXT, v);
        return rc == 0 || fail("insert field", rc);
    }

    bool get_record(uint32_t parent, void* value_out, bool* found) override {
        *found = false;
        int32_t p = static_cast<int32_t>(parent), first = 0;
        const int nav = record_search();
        int rc = TreeSK(h_, nav, 24, TREE_T_INT, &p);
        record_ = -1;
        if (rc == -CURSOR_G_A || rc == -CURSOR_G_E || rc == -CURSOR_LVL) return true;
        if (rc != 0) return fail("find record", rc);
        rc = TreeSKD(h_, Dn_Key, Rd_Dat, TREE_T_INT, &first, TREE_T_TEXT, value_);
        if (rc == 0) {
            std::memcpy(value_out, value_, kValueSize);
            *found = true;
        }
        return rc == 0 || rc == -CURSOR_G_A || fail("read field", rc);
    }

    ScanResult scan_record(uint32_t parent) override {
        ScanResult r;
        if (!to_record(parent, 24)) {
            r.ok = false;
            return r;
        }
        int32_t f = 0;
        int rc = TreeSKD(h_, Dn_Frst, Rd_Vrt, TREE_T_INT, &f, TREE_T_TEXT, value_);
        while (rc == 0) {
            const auto u = static_cast<uint32_t>(f);
            const unsigned char key[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                                          static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
            scan_add(r, key, 4, value_, std::strlen(value_));
            rc = TreeSKD(h_, Lvl_Nxt, Rd_Vrt, TREE_T_INT, &f, TREE_T_TEXT, value_);
        }
        r.ok = rc == -CURSOR_G_E || fail("scan record", rc);
        return r;
    }

    bool delete_record(uint32_t parent) override {
        if (!to_record(parent, 24)) return false;
        const int rc = TreeS(h_, 21, Del_Vrt);
        record_ = -1;
        return is_state(rc) || fail("delete record", rc);
    }

    void keys_in_order(bool on) override {
        if (h_ != nullptr) h_->append = on ? 1 : 0;
    }

    bool deepen_cursor(int frames) override {
        for (int i = 0; i < frames; ++i) {
            if (!is_state(TreeS(h_, Dn_Root, 24))) return false;
        }
        return true;
    }

private:
    // The search on the record level: along it when the cursor stands
    // there or on a field, else down from the root.
    int record_search() {
        if (h_->global_level > 1) TreeSGLVL(h_, 1);
        if (h_->global_level == 1) return Lvl_Key;
        TreeSGLVL(h_, 0);
        return Dn_Key;
    }

    // To the record `parent`: found (act 24) or inserted (Upd_Key).
    bool to_record(uint32_t parent, int act) {
        int32_t p = static_cast<int32_t>(parent);
        const int nav = record_search();
        const int rc = TreeSK(h_, nav, act, TREE_T_INT, &p);
        record_ = rc == 0 ? static_cast<int64_t>(parent) : -1;
        return rc == 0 || fail("find record", rc);
    }

    static TREE_BYTES bytes(Bytes b) { return {static_cast<int32_t>(b.size), const_cast<void*>(b.data)}; }

    // Keys are texts at the interface: NUL-terminated.
    static char* text(char* buf, Bytes b) {
        std::memcpy(buf, b.data, b.size);
        buf[b.size] = '\0';
        return buf;
    }

    // The navigation that searches a key on the first level: a search along
    // it when the cursor stands there, else down from the root. Levels are
    // local ones: under Dn_Root frames (the deep-cursor reads) the search
    // stays in the newest frame.
    int top_search() {
        if (h_->local_level == 1) return Lvl_Key;
        TreeSLVL(h_, 0);
        return Dn_Key;
    }

    bool to_parent(Bytes parent) {
        if (h_->global_level > 1) TreeSGLVL(h_, 1);
        std::memcpy(parent_, parent.data, kKeySize);
        const int rc = TreeSK(h_, top_search(), 24, TREE_T_TEXT, text(key_, parent));
        return rc == 0 || fail("find parent", rc);
    }

    // Reads the level below the cursor's vertex from `first` on, moving with
    // `step`, and stays on that level. With `prefix`, each key is summed as
    // prefix || key (the peers' composite key).
    bool read_level(ScanResult& r, int first, int step, const char* prefix) {
        char key[256];
        unsigned char value[kValueSize];
        char composite[2 * kKeySize + 1];
        const size_t prefix_len = prefix != nullptr ? std::strlen(prefix) : 0;
        if (prefix != nullptr) std::memcpy(composite, prefix, prefix_len);
        const int end = step == Lvl_Nxt ? -CURSOR_G_E : -CURSOR_G_B;
        TREE_BYTES v{static_cast<int32_t>(kValueSize), value};
        int rc = TreeSKD(h_, first, Rd_Vrt, TREE_T_TEXT, key, TREE_T_BYTES, &v);
        while (rc == 0) {
            const size_t n = std::strlen(key);
            if (prefix != nullptr && prefix_len + n <= 2 * kKeySize) {
                std::memcpy(composite + prefix_len, key, n);
                scan_add(r, composite, prefix_len + n, value, static_cast<size_t>(v.len));
            } else {
                scan_add(r, key, n, value, static_cast<size_t>(v.len));
            }
            v.len = static_cast<int32_t>(kValueSize);
            rc = TreeSKD(h_, step, Rd_Vrt, TREE_T_TEXT, key, TREE_T_BYTES, &v);
        }
        return rc == end || rc == -CURSOR_LVL || fail("scan", rc);
    }

    static bool fail(const char* what, int rc) {
        std::fprintf(stderr, "zepa: %s: %d\n", what, rc);
        return false;
    }

    std::string path_;
    TREECB* h_ = nullptr;
    char key_[256];
    unsigned char parent_[kKeySize] = {};
    char value_[256];
    int64_t record_ = -1;  // the record whose fields the cursor stands among
};

}  // namespace

std::unique_ptr<KvStore> make_zepa_store() { return std::make_unique<ZepaStore>(); }

}  // namespace bench
