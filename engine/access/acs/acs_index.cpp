// The value-index upkeep: a vertex whose description declares a value
// index (DodAttr) keeps, below the index vertex X and its key level Y, one
// entry per value: value -> reference vertex -> the keys of the record's
// path below the indexed record's top. After a write the entry of the old
// value (captured by the tree engine before the rewrite) is removed and the
// one of the new value made; before a delete the entries of the vertex and
// of every indexed vertex below it are removed.
#include <cstring>

#include "acs.h"
#include "tree_engine.h"
#include "tree_edit.h"
#include "tree_twotree.h"

namespace zepa {
namespace {

struct IndexRecord {
    int32_t level = 0, x = 0, y = 0, ref = 0;
};

int32_t le32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The index record of code 8 of v as the description file holds it: 0, or
// negative when v has none.
int load_record(DDTCB* d, int32_t v, IndexRecord* out) {
    int rc = 0;
    TREECB* c = ddt_vertex_cursor(&rc, d, &v, ATTR_INDEX);
    if (c == nullptr) return rc < 0 ? rc : -1;
    uint8_t raw[16] = {};
    TREE_BYTES b{16, raw};
    rc = acs_tree(c, 21, Rd_Dat, 0, nullptr, TREE_T_BYTES, &b);
    ddt_user_release(d, c);
    if (rc != 0 || b.len != 16) return -1;
    out->level = le32(raw);
    out->x = le32(raw + 4);
    out->y = le32(raw + 8);
    out->ref = le32(raw + 12);
    return 0;
}

// Every write of an indexed vertex needs its index record: the records
// read last are kept while no description cache was reset and no attribute
// cursor was handed out since (the description layer counts both).
struct KeptRecord {
    const TREECB* file = nullptr;  // the description's vertex handle
    int32_t v = 0;
    uint32_t epoch = 0;
    int rc = 0;
    IndexRecord rec;
};
KeptRecord g_kept[8];

int read_record(DDTCB* d, int32_t v, IndexRecord* out) {
    KeptRecord& k = g_kept[static_cast<uint32_t>(v) % 8];
    const uint32_t epoch = ddt().attr_epoch;
    if (k.file != d->vh || k.v != v || k.epoch != epoch) {
        k.rc = load_record(d, v, &k.rec);
        k.file = d->vh;
        k.v = v;
        k.epoch = ddt().attr_epoch;
        if (k.epoch != epoch) k.file = nullptr;  // the read itself reset a cache
    }
    *out = k.rec;
    return k.rc;
}

// The vertex that holds the index record for the Acs's current vertex: the
// vertex itself, or for the entry of a key level its K child. 0 when the
// vertex is not indexed.
int32_t indexed_vertex(ACSCB* a) {
    const DdtRecord* r = acs_current_record(acs_ddt_of(a));
    if (r == nullptr || (r->flags & (DF_INDEX_REQ | DF_INDEX)) == 0) return 0;
    if (a->kl == 0 || a->k != 0) return a->k != 0 && a->kl == 0 ? 0 : a->dn;
    DDTCB* d = acs_ddt_of(a);
    int32_t c = r->child;
    for (int steps = 0; c != 0 && steps < 100000; ++steps) {
        DdtRecord child;
        if (ddt_read_record(d->vh, c, &child) < 0) return 0;
        if ((child.flags & DF_K) != 0) return c;
        c = child.next;
    }
    return 0;
}

// The index vertex Y of the record, made when missing, on a duplicate of t.
int at_index(TREECB* t, const IndexRecord& rec, int level, TREECB** dup) {
    int rc = acs_tree(t, 21, Dup_Prc, 0, nullptr, 0, dup);
    if (rc < -8) return rc;
    int32_t l = level, x = rec.x, y = rec.y;
    if ((rc = acs_tree(*dup, Up_Loc, 24, 0, nullptr, TREE_T_INT, &l)) < -8) return rc;
    if ((rc = acs_tree(*dup, Dn_Key, Upd_Key, TREE_T_INT, &x)) < -8) return rc;
    return acs_tree(*dup, Dn_Key, Upd_Key, TREE_T_INT, &y);
}

void release(TREECB* t, TREECB** dup) {
    if (*dup == nullptr) return;
    if (tst().cur == *dup) tree_release_current();
    actr_c(t, dup);
}

// One mAttr on the index of record `rec` for the vertex at t's cursor.
int index_op(TREECB* t, const IndexRecord& rec, int op, const void* value, int type) {
    const int level = rec.level < 0 ? rec.level + t->global_level : rec.level;
    if (level < 0 || level >= t->global_level) return 0;
    TREECB* dup = nullptr;
    int rc = at_index(t, rec, level, &dup);
    if (rc >= -8) rc = mAttr(dup, t, op, level, rec.ref, const_cast<void*>(value), type);
    release(t, &dup);
    return rc < -8 ? rc : 0;
}

bool same_value(const void* a, const void* b, int type) {
    switch (type) {
    case TREE_T_TEXT: return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
    case TREE_T_INT: case TREE_T_FLOAT: return std::memcmp(a, b, 4) == 0;
    case TREE_T_DOUBLE: return std::memcmp(a, b, 8) == 0;
    default: return false;
    }
}

bool keyable(int type) { return type == TREE_T_TEXT || type == TREE_T_INT || type == TREE_T_FLOAT || type == TREE_T_DOUBLE; }

// Removes the entry of the current value of the Acs's current vertex.
int remove_current(ACSCB* a) {
    const int32_t v = indexed_vertex(a);
    IndexRecord rec;
    if (v == 0 || read_record(acs_ddt_of(a), v, &rec) < 0) return 0;
    TREECB* t = a->tree;
    uint8_t value[256] = {};
    const bool key = a->kl != 0;
    const int type = acs_storage_class(key ? a->key_type : a->type);
    if (!keyable(type)) return 0;
    const int rc = key ? acs_tree(t, 21, Rd_Key, type, value) : acs_tree(t, 21, Rd_Dat, 0, nullptr, type, value);
    if (rc != 0) return 0;
    return index_op(t, rec, Ers_Vrt, value, type);
}

}  // namespace

bool acs_indexed(ACSCB* a) { return a->index_upkeep != 0 && indexed_vertex(a) != 0; }

void acs_capture_begin(ACSCB* a, uint8_t* buffer) {
    TreeCapture& c = tree_capture();
    c.kind = a->kl != 0 ? 'k' : 'v';
    c.buffer = buffer;
    c.op = 0;
    c.value_type = 0;
    a->tree->capture = 1;
}

void acs_capture_end(ACSCB* a) {
    a->tree->capture = 0;
    tree_capture() = TreeCapture{};
}

int acs_index_write(ACSCB* a, const void* value, int type, const void* old_value, int old_type, int old_op) {
    const int32_t v = indexed_vertex(a);
    IndexRecord rec;
    if (v == 0 || read_record(acs_ddt_of(a), v, &rec) < 0) return 0;
    const bool had_old = old_op == Upd_Vrt && keyable(old_type);
    if (had_old && old_type == type && same_value(value, old_value, type)) return 0;
    int rc = 0;
    if (keyable(type)) rc = index_op(a->tree, rec, Upd_Vrt, value, type);
    if (rc == 0 && had_old) rc = index_op(a->tree, rec, Ers_Vrt, old_value, old_type);
    return rc;
}

int acs_index_delete(ACSCB* a) {
    int rc = remove_current(a);
    if (rc < 0 || !(a->type == DT_INNER || a->type == DT_KEY_LEVEL)) return rc;
    // The subtree's indexed vertices, walked on a copy of the Acs: the
    // leaves and inner vertices that the data tree holds, each inner one
    // after its subtree.
    ACSCB* copy = nullptr;
    if ((rc = acs_dup_prc(a, &copy)) < 0) return rc;
    int state = 0, result = 0;
    const int stop = copy->local_level;
    while ((rc = acs_walk_step(&result, copy, 0x2B, stop, &state)) > 0) {
        if ((rc = remove_current(copy)) < 0) break;
    }
    acs_rem_cpy(a, &copy);
    return rc < 0 ? rc : 0;
}

}  // namespace zepa
