// Deleting a vertex with its whole subtree (Del_Vrt, Ers_Vrt): its records,
// attributes and name index entries, and the key-level bits it declared.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ddt_write.h"
#include "tree_engine.h"

namespace zepa {
namespace {

constexpr size_t kSubtreeMax = 1u << 20;  // vertices of one delete or copy

int collect(DDTCB* d, int32_t v, std::vector<int32_t>& out, int depth) {
    if (depth > 4096 || out.size() > kSubtreeMax) return DE_STRUCT;
    DdtRecord r;
    int rc = ddt_read_record(d->vh, v, &r);
    if (rc < 0) return rc;
    // Any vertex with a first child has a subtree, whatever its type; the
    // first-child field of a reference is its target.
    int32_t c = r.type == DT_REF ? 0 : r.child;
    while (c != 0) {
        if (std::find(out.begin(), out.end(), c) != out.end() || c == v) return DE_STRUCT;
        rc = collect(d, c, out, depth + 1);
        if (rc < 0) return rc;
        DdtRecord cr;
        if ((rc = ddt_read_record(d->vh, c, &cr)) < 0) return rc;
        out.push_back(c);
        c = cr.next;
        if (out.size() > kSubtreeMax) return DE_STRUCT;
    }
    return 0;
}

// Removes the parts of one vertex other than its link: attributes (with the
// name), the name index entry, the record, and the key bits it declared
// outside the deleted subtree.
int remove_parts(DDTCB* d, int32_t v, const std::vector<int32_t>& gone) {
    DdtRecord r;
    int rc = ddt_read_record(d->vh, v, &r);
    if (rc < 0) return rc;
    char name[DDT_NAME_MAX + 1] = {};
    if ((rc = ddt_attr_text(d, v, 'D', 0, nullptr, name)) < 0) return rc;
    if (name[0] != '\0' && (rc = ddt_index_remove(d, name, r.parent)) < 0) return rc;
    auto is_gone = [&](int32_t x) { return std::find(gone.begin(), gone.end(), x) != gone.end(); };
    DdtRecord p;
    if ((r.flags & DF_K) != 0 && ddt_read_record(d->vh, r.parent, &p) == 0) {
        KeyEffects fx;
        ddt_key_removed(d, r.parent, p, fx);
        if (fx.write_p && is_gone(fx.pn)) fx.write_p = false;
        if (fx.write_g && is_gone(fx.gn)) fx.write_g = false;
        if ((rc = ddt_apply_effects(d, fx)) < 0) return rc;
    }
    return ddt_record_remove(d, v);
}

}  // namespace

int ddt_collect_subtree(DDTCB* d, int32_t v, std::vector<int32_t>& out) { return collect(d, v, out, 0); }

int ddt_unlink(DDTCB* d, int32_t v, const DdtRecord& rec) {
    DdtRecord p;
    int rc = ddt_read_record(d->vh, rec.parent, &p);
    if (rc < 0) return rc;
    if (p.child == v) {
        p.child = rec.next;
        return ddt_write_record(d, rec.parent, p);
    }
    int32_t c = p.child;
    for (size_t steps = 0; c != 0 && steps < kSubtreeMax; ++steps) {
        DdtRecord s;
        if ((rc = ddt_read_record(d->vh, c, &s)) < 0) return rc;
        if (s.next == v) {
            s.next = rec.next;
            return ddt_write_record(d, c, s);
        }
        c = s.next;
    }
    return DE_STRUCT;
}

int ddt_delete_subtree(DDTCB* d, int32_t v) {
    std::vector<int32_t> below;
    int rc = ddt_collect_subtree(d, v, below);
    if (rc < 0) return rc;
    std::vector<int32_t> gone = below;
    gone.push_back(v);
    DdtRecord r;
    if ((rc = ddt_read_record(d->vh, v, &r)) < 0) return rc;
    if (r.type != DT_REF && r.child != 0) {
        r.child = 0;
        if ((rc = ddt_write_record(d, v, r)) < 0) return rc;
    }
    for (int32_t u : below) {
        if ((rc = remove_parts(d, u, gone)) < 0) return rc;
    }
    return 0;
}

int ddt_del_vrt(DDTCB* d) {
    DDT_PATH* t = d->top;
    if (t->state != PS_ON) return DE_NOT_VERTEX;
    const int32_t v = t->vertex;
    if (v == DDT_ROOT) return DE_ROOT;
    DdtRecord r;
    int rc = ddt_read_record(d->vh, v, &r);
    if (rc < 0) return rc;
    // Where the top goes: the next sibling, else the previous one, else the
    // parent. Found before the vertex goes away.
    int32_t place = r.next;
    if (place == 0) {
        DdtRecord p;
        if ((rc = ddt_read_record(d->vh, r.parent, &p)) < 0) return rc;
        place = r.parent;
        for (int32_t c = p.child; c != 0 && c != v;) {
            place = c;
            DdtRecord s;
            if ((rc = ddt_read_record(d->vh, c, &s)) < 0) return rc;
            c = s.next;
        }
    }
    std::vector<int32_t> below;
    if ((rc = ddt_collect_subtree(d, v, below)) < 0) return rc;
    // First unlinked, so that a failure afterwards leaves only unreachable
    // pieces, never a link to a vertex that is gone.
    if ((rc = ddt_unlink(d, v, r)) < 0) return rc;
    std::vector<int32_t> gone = below;
    gone.push_back(v);
    for (int32_t u : gone) {
        if ((rc = remove_parts(d, u, gone)) < 0) break;
    }
    t->vertex = place;
    t->state = PS_NOT_FOUND;
    ddt_invalidate(d, v);
    return rc < 0 ? rc : 0;
}

}  // namespace zepa
