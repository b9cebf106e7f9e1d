// Loading vertex records of the current description and the lookups that
// the moves build on: a child by name or number, a name anywhere in the
// description, and the tree cursor on a vertex's attribute code.
#include <cstdio>
#include <cstring>

#include "ddt.h"
#include "tree_engine.h"

namespace zepa {

int ddt_load_vertex(int32_t v) {
    DdtModule& m = ddt();
    DDTCB* d = m.cur;
    DdtRecord rec;
    int rc = ddt_read_record(d->vh, v, &rec);
    if (rc < 0) return rc;
    m.rec_target = 0;
    if (rec.type == DT_REF) {
        rec.via_ref = 1;
        m.rec_target = rec.child;
        if (d->follow_refs != 0) {
            // The target is described in the place of the reference, which
            // keeps its own place among its siblings.
            DdtRecord target;
            rc = ddt_read_record(d->vh, rec.child, &target);
            if (rc < 0) return rc;
            target.parent = rec.parent;
            target.next = rec.next;
            target.via_ref = 1;
            rec = target;
        }
    }
    m.rec = rec;
    m.cur_vertex = v;
    return 0;
}

int ddt_find_child_by_name(DDTCB* d, int32_t parent, const char* name, int32_t* out) {
    return ddt_name_lookup(d, name, parent, out);
}

int ddt_find_child_by_number(DDTCB* d, int32_t parent, int32_t v) {
    DdtRecord p;
    int rc = ddt_read_record(d->vh, parent, &p);
    if (rc < 0) return rc;
    int32_t c = ddt_type_has_children(p.type) ? p.child : 0;
    // The sibling chain of a damaged file may cycle: it is followed at most
    // as many steps as numbers were given out.
    for (int steps = 0; c != 0 && steps < 1 << 24; ++steps) {
        if (c == v) return 0;
        DdtRecord r;
        rc = ddt_read_record(d->vh, c, &r);
        if (rc < 0) return rc;
        c = r.next;
    }
    return DE_NOT_FOUND;
}

int ddt_find_name_anywhere(DDTCB* d, const char* name, int32_t* out) {
    TREECB* n = d->nh;
    if (ddt_at_top(n) != 0) return DE_STRUCT;
    int32_t sec = SEC_NAMES;
    if (ddt_tree(n, Dn_Key, 24, TREE_T_INT, &sec, 0, nullptr, 1) != 0) return DE_STRUCT;
    char key[DDT_NAME_MAX + 1];
    std::snprintf(key, sizeof key, "%s", name);
    int rc = ddt_tree(n, Dn_Key, 24, TREE_T_TEXT, key, 0, nullptr, 1);
    if (rc < -8) return rc;
    if (rc != 0) return DE_NOT_FOUND;
    rc = ddt_tree(n, Dn_Frst, 24, 0, nullptr, 0, nullptr, 0);
    if (rc < -8) return rc;
    if (rc != 0) return DE_NOT_FOUND;
    rc = ddt_read_long(n, out);
    if (rc < 0) return rc;
    rc = ddt_tree(n, Lvl_Nxt, 24, 0, nullptr, 0, nullptr, 0);
    if (rc < -8) return rc;
    return rc == -CURSOR_G_E ? 0 : DE_NOT_UNIQUE;
}

TREECB* ddt_vertex_cursor(int* err, DDTCB* d, const int32_t* v, int code) {
    int dummy = 0;
    if (err == nullptr) err = &dummy;
    // Only a vertex that exists gets attributes.
    DdtRecord rec;
    int rc = ddt_read_record(d->vh, *v, &rec);
    if (rc < 0) {
        *err = rc;
        return nullptr;
    }
    TREECB* dup = nullptr;
    rc = ddt_tree(d->vh, 21, Dup_Prc, 0, nullptr, 0, &dup, 2);
    if (rc < -8 || dup == nullptr) {
        *err = rc < -8 ? rc : DE_MEMORY;
        return nullptr;
    }
    dup->report = 0;
    // The vertex's key and the code key are created when missing, unless
    // the file may not change.
    const int act = d->read_only != 0 || d->vh->read_only != 0 ? 24 : Upd_Key;
    int32_t sec = SEC_ATTRS, number = *v, c = code;
    rc = ddt_at_top(dup);
    if (rc == 0) rc = ddt_tree(dup, Dn_Key, 24, TREE_T_INT, &sec, 0, nullptr, 1);
    if (rc == 0) rc = ddt_tree(dup, Dn_Key, act, TREE_T_INT, &number, 0, nullptr, 1);
    if (rc == 0) {
        rc = ddt_tree(dup, Dn_Key, act, TREE_T_INT, &c, 0, nullptr, 1);
    } else if (rc >= -8) {
        rc = DE_NO_RECORD;
    }
    if (rc != 0 && rc != -CURSOR_G_A) {
        ddt_tree(d->vh, 21, Rem_Cpy, 0, nullptr, 0, &dup, 2);
        *err = rc;
        return nullptr;
    }
    *err = rc;
    return dup;
}

int ddt_user_release(DDTCB* d, TREECB* cursor) {
    TREECB* slot = cursor;
    return ddt_tree(d->vh, 21, Rem_Cpy, 0, nullptr, 0, &slot, 2);
}

}  // namespace zepa
