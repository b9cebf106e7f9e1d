// DodAttr: the description structures of a value index for the current
// vertex V. Below the path vertex A: the inner vertex X, the key level Y,
// the entry named after the path vertex B below A, in it a reference to B
// (code 7: its path) and a key vertex "KEY" of V's type; V's code 8 gets the
// index record (level, X, Y, reference), its code 9 the path from A to V.
// Every step stops the whole at its first failure.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ddt_write.h"
#include "tree_engine.h"

namespace zepa {
namespace {

struct Element {
    int32_t key;
    bool is_long;
    int32_t number;
    std::string text;
    std::vector<Element> group;  // an element with a subtree
};

Element long_element(int32_t key, int32_t v) { return Element{key, true, v, {}, {}}; }
Element text_element(int32_t key, const std::string& t) { return Element{key, false, 0, t, {}}; }

int write_level(TREECB* h, const std::vector<Element>& elements) {
    bool first = true;
    for (const Element& e : elements) {
        int32_t key = e.key;
        const int nav = first ? Dn_Key : Lvl_Key;
        first = false;
        int rc = 0;
        if (!e.group.empty()) {
            rc = ddt_tree(h, nav, Upd_Key, TREE_T_INT, &key, 0, nullptr, 1);
            if (rc < -8) return rc;
            if ((rc = write_level(h, e.group)) < 0) return rc;
            continue;
        }
        if (e.is_long) {
            int32_t v = e.number;
            rc = ddt_tree(h, nav, Upd_Vrt, TREE_T_INT, &key, TREE_T_INT, &v, 3);
        } else {
            char text[DDT_NAME_MAX + 1];
            std::snprintf(text, sizeof text, "%s", e.text.c_str());
            rc = ddt_tree(h, nav, Upd_Vrt, TREE_T_INT, &key, TREE_T_TEXT, text, 3);
        }
        if (rc < -8) return rc;
    }
    const int rc = ddt_tree(h, Up_Stk, 24, 0, nullptr, 0, nullptr, 0);
    return rc < -8 ? rc : 0;
}

// Replaces the content of attribute code `code` of v with `elements` (or,
// with bytes, with that byte string as the code's own data).
int rewrite_code(DDTCB* d, int32_t v, int32_t code, const std::vector<Element>& elements,
                 const uint8_t* bytes = nullptr, int nbytes = 0) {
    int rc = 0;
    TREECB* c = ddt_vertex_cursor(&rc, d, &v, code);
    if (c == nullptr) return rc;
    // The old content goes with the code key, which is made again empty.
    rc = ddt_tree(c, 21, Del_Vrt, 0, nullptr, 0, nullptr, 0);
    ddt_user_release(d, c);
    if (rc < -8) return rc;
    c = ddt_vertex_cursor(&rc, d, &v, code);
    if (c == nullptr) return rc;
    if (bytes != nullptr) {
        TREE_BYTES b{nbytes, const_cast<uint8_t*>(bytes)};
        rc = ddt_tree(c, 21, Upd_Dat, 0, nullptr, TREE_T_BYTES, &b, 2);
        rc = rc < -8 ? rc : 0;
    } else {
        rc = write_level(c, elements);
    }
    ddt_user_release(d, c);
    return rc;
}

int last_child(DDTCB* d, int32_t parent, int32_t* out) {
    DdtRecord p;
    int rc = ddt_read_record(d->vh, parent, &p);
    if (rc < 0) return rc;
    int32_t c = p.child;
    *out = 0;
    for (int steps = 0; c != 0 && steps < 1 << 24; ++steps) {
        *out = c;
        DdtRecord r;
        if ((rc = ddt_read_record(d->vh, c, &r)) < 0) return rc;
        c = r.next;
    }
    return 0;
}

// The vertex `name` below parent: the existing one, or a new one appended
// after the parent's last child.
int ensure(DDTCB* d, int32_t parent, const char* name, const DdtRecord& rec, int32_t* out) {
    int rc = ddt_name_lookup(d, name, parent, out);
    if (rc != DE_NOT_FOUND) return rc;
    int32_t after = 0;
    if ((rc = last_child(d, parent, &after)) < 0) return rc;
    return ddt_create_vertex(d, parent, after, name, rec, nullptr, out);
}

DdtRecord of_type(uint8_t type, uint8_t flags = 0, int32_t target = 0) {
    DdtRecord r;
    r.type = type;
    r.flags = flags;
    r.child = target;
    return r;
}

// A type move (Dn_Typ) leaves only the vertex it reached on the path, so
// the nodes need not be V's ancestors: then the path is made again from the
// records' parent fields, up to the root. Otherwise the index structures
// would be placed for the wrong levels and name the wrong record.
int true_path(DDTCB* d, std::vector<int32_t>* path) {
    bool agrees = true;
    for (size_t k = 1; k < path->size() && agrees; ++k) {
        DdtRecord r;
        const int rc = ddt_read_record(d->vh, (*path)[k], &r);
        if (rc < 0) return rc;
        agrees = r.parent == (*path)[k - 1];
    }
    if (agrees) return 0;
    std::vector<int32_t> chain;
    const int rc = ddt_ancestors(d, path->back(), &chain);
    if (rc < 0) return rc;
    *path = std::move(chain);
    return 0;
}

int build(DDTCB* d, int level, const char* index_name, const char* key_level_name) {
    // The current frame's path, root first: path[k] is the vertex at local
    // level k.
    std::vector<int32_t> path;
    for (const DDT_PATH* n = d->top; n != nullptr && n->vertex != 0; n = n->next) path.insert(path.begin(), n->vertex);
    if (d->top->state != PS_ON) return DE_NOT_VERTEX;
    int rc = true_path(d, &path);
    if (rc < 0) return rc;
    const int l = static_cast<int>(path.size()) - 1;
    const int32_t v = path.back();
    DdtRecord vr;
    rc = ddt_read_record(d->vh, v, &vr);
    if (rc < 0) return rc;
    if ((vr.flags & DF_INDEX_REQ) == 0) return DE_NOT_INDEXED;
    int a = level < 0 ? level + l : level;
    if (a < 0) a = 0;
    if (a + 1 > l) return DE_LEVEL;
    const int32_t va = path[static_cast<size_t>(a)];
    const int32_t vb = path[static_cast<size_t>(a) + 1];
    char s[DDT_NAME_MAX + 1], n[DDT_NAME_MAX + 1];
    if ((rc = ddt_vertex_name(d, vb, s)) < 0) return rc;
    if ((rc = ddt_vertex_name(d, va, n)) < 0) return rc;

    int32_t x = 0, y = 0, entry = 0, ref = 0, key = 0;
    if ((rc = ensure(d, va, index_name, of_type(DT_INNER), &x)) < 0) return rc;
    if ((rc = ensure(d, x, key_level_name, of_type(DT_KEY_LEVEL), &y)) < 0) return rc;
    if ((rc = ensure(d, y, s, of_type(DT_INNER), &entry)) < 0) return rc;
    if ((rc = ensure(d, entry, s, of_type(DT_REF, 0, vb), &ref)) < 0) return rc;
    if ((rc = ensure(d, entry, "KEY", of_type(vr.type, DF_K), &key)) < 0) return rc;

    if ((rc = rewrite_code(d, ref, ATTR_DATA, {long_element(5, 4), text_element(6, n), text_element(8, s)})) < 0) {
        return rc;
    }
    uint8_t record[16];
    const int32_t fields[4] = {a, x, y, ref};
    for (int i = 0; i < 4; ++i) {
        for (int b = 0; b < 4; ++b) record[4 * i + b] = static_cast<uint8_t>(static_cast<uint32_t>(fields[i]) >> (8 * b));
    }
    if ((rc = rewrite_code(d, v, ATTR_INDEX, {}, record, 16)) < 0) return rc;

    std::vector<Element> p9 = {long_element(5, l - a), text_element(6, n), text_element(8, s)};
    int32_t next_key = 10;
    for (int k = a + 2; k <= l; ++k) {
        const int32_t pk = path[static_cast<size_t>(k)];
        char name[DDT_NAME_MAX + 1];
        if ((rc = ddt_vertex_name(d, pk, name)) < 0) return rc;
        p9.push_back(text_element(next_key++, name));
        DdtRecord r;
        if ((rc = ddt_read_record(d->vh, pk, &r)) < 0) return rc;
        if (r.type == DT_KEY_LEVEL && k + 1 <= l) {
            // The entry of a key level is named in a group, not on its own.
            char entry_name[DDT_NAME_MAX + 1];
            if ((rc = ddt_vertex_name(d, path[static_cast<size_t>(k) + 1], entry_name)) < 0) return rc;
            Element g{next_key++, false, 0, {}, {long_element(5, l - (k + 1)), text_element(6, entry_name)}};
            p9.push_back(g);
            ++k;
        }
    }
    return rewrite_code(d, v, ATTR_INDEX_PATH, p9);
}

}  // namespace

int ddt_attr(DDTCB* d, int level, const char* index_name, const char* key_level_name, int flags) {
    (void)flags;  // accepted and without effect
    DdtModule& m = ddt();
    m.cur = d;
    if (d->read_only != 0 || d->vh->read_only != 0) return DE_READ_ONLY;
    const int rc = build(d, level, index_name, key_level_name);
    ddt_invalidate(d, 0);
    if (rc < 0) ddt_report(1, rc, d);
    return rc;
}

}  // namespace zepa
