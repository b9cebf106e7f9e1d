// Nested requests for the operations on two handles, and the reading and
// comparing of whole vertex values that they share.
#include <cmath>
#include <cstring>

#include "tree_twotree.h"

namespace zepa {

// Keeps the loaded block when h is already current, unless mode is 3, which forces a reload.
// Otherwise the old handle is released before s.cur changes, and the result is that of loading h's
// top position.
int tree_make_current(TREECB* h, int mode) {
    TreeState& s = tst();
    if (s.cur == h && mode != 3 && s.blk != nullptr) return 0;
    tree_release_current();
    s.cur = h;
    return tree_load_top();
}

// Runs one request on h while another may be in progress, by building a fresh TREE_REQ and
// restoring the outer one afterwards. s.cur is not put back here, so a caller working on two
// handles must make its own current again.
int tree_sub(TREECB* h, int nav, int act, int key_type, void* key, int data_type, void* data, TREE_REQ* out) {
    TreeState& s = tst();
    // The outer request's record and per-request flags survive the nested run.
    TREE_REQ* const outer_req = s.req;
    const bool kc = s.key_converted, dc = s.data_converted, searched = s.searched;
    const int hops = s.hops;
    const uint8_t trace = h->trace, report = h->report;
    h->trace = 0;
    h->report = 0;
    TREE_REQ r{};
    r.nav = static_cast<uint8_t>(nav);
    r.act = static_cast<uint8_t>(act);
    r.key_type = static_cast<uint8_t>(key_type);
    r.key = key;
    r.data_type = static_cast<uint8_t>(data_type);
    r.data = data;
    const int rc = tree_run(h, &r);
    h->trace = trace;
    h->report = report;
    s.req = outer_req;
    s.key_converted = kc;
    s.data_converted = dc;
    s.searched = searched;
    s.hops = hops;
    // Filled on failure too, so rc must be checked before the fields are used.
    if (out != nullptr) *out = r;
    return rc;
}

int tree_read_value(TREECB* h, VertexValue& v, bool with_data) {
    TREE_REQ r{};
    int rc = tree_sub(h, 21, Rd_Key, 0, v.key, 0, nullptr, &r);
    // A cursor state is no valid answer here: -4 becomes TE_DAMAGED, while an error such as -26 is
    // passed on.
    if (rc != 0) return rc < -8 ? rc : TE_DAMAGED;
    v.key_type = r.key_type;
    v.data_type = r.data_type;
    if (!with_data) return 0;
    switch (v.data_type) {
    case TREE_T_NONE:
    case TREE_T_TREE: return 0;
    case TREE_T_BYTES:
        // Two reads: the first, without a buffer, obtains the length, the second fills v.bytes.
        // For 3000 bytes the buffer gets 3001, so it is never empty and ends in a zero byte.
        // pair.ptr points into v.bytes and is valid only as long as that storage.
        v.pair = TREE_BYTES{0, nullptr};
        rc = tree_sub(h, 21, Rd_Dat, TREE_T_BYTES, nullptr, TREE_T_BYTES, &v.pair);
        if (rc < -8) return rc;
        if (v.pair.len < 0) return TE_DAMAGED;
        v.bytes.assign(static_cast<size_t>(v.pair.len) + 1, 0);
        v.pair.ptr = v.bytes.data();
        if (v.pair.len == 0) return 0;
        rc = tree_sub(h, 21, Rd_Dat, TREE_T_BYTES, nullptr, TREE_T_BYTES, &v.pair);
        return rc < -8 ? rc : 0;
    default:
        rc = tree_sub(h, 21, Rd_Dat, 0, nullptr, v.data_type, v.data);
        return rc < -8 ? rc : 0;
    }
}

namespace {

template <class T>
int cmp_number(T a, T b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    // NaN equals NaN and sorts after every number, which keeps the order total; plain < and >
    // would make it equal to everything.
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

int tree_value_cmp(const VertexValue& a, const VertexValue& b) {
    const int ca = key_class_of_value(a.key_type), cb = key_class_of_value(b.key_type);
    // Different key classes are ordered by class alone; contents count only within one class.
    if (ca != cb) return ca < cb ? -1 : 1;
    switch (a.key_type) {
    case TREE_T_TEXT: {
        const int c = std::strncmp(reinterpret_cast<const char*>(a.key), reinterpret_cast<const char*>(b.key),
                                   sizeof a.key);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case TREE_T_INT: {
        int32_t x, y;
        std::memcpy(&x, a.key, 4);
        std::memcpy(&y, b.key, 4);
        // Compared, not subtracted, since a difference such as INT32_MIN - 1 would overflow.
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case TREE_T_FLOAT: {
        float x, y;
        std::memcpy(&x, a.key, 4);
        std::memcpy(&y, b.key, 4);
        return cmp_number(x, y);
    }
    case TREE_T_DOUBLE: {
        double x, y;
        std::memcpy(&x, a.key, 8);
        std::memcpy(&y, b.key, 8);
        return cmp_number(x, y);
    }
    default: return 0;
    }
}

// Walks the cursor stack from the top down its next links; block and offset must both match.
// Without with_top the top entry is skipped, so h->top must not be null then.
bool tree_path_passes(const TREECB* h, int32_t block, int32_t offset, bool with_top) {
    for (const STACK* n = with_top ? h->top : h->top->next; n != nullptr; n = n->next) {
        if (n->kind != NK_HOP && n->block == block && n->offset == offset) return true;
    }
    return false;
}

int tree_target_ok(const TREECB* t) {
    // Checked first, because the later tests read through the handle and its file.
    if (!tree_magic_ok(t)) return TE_HANDLE;
    const DAFILE* f = tree_file(t);
    if (dio_is_remote(f) && t->trans_mode != 'w') return TE_REMOTE;
    // A change through a read-only handle or in a read transaction is
    // refused here as the request filter refuses it for a direct request.
    if (t->read_only != 0) return TE_READ_ONLY;
    if (f->trans_access == 'r') return TE_READ_TRANS;
    return 0;
}

}  // namespace zepa
