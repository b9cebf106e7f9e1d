// Copying a vertex or a subtree into another description (Cpy_Vrt, Mov_Vrt,
// Cpy_Dat). Mov_Vrt copies like Cpy_Vrt and leaves the source in place:
// deleting it would leave references and value-index records that name its
// vertex numbers pointing at nothing.
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "ddt_write.h"
#include "tree_engine.h"

namespace zepa {
namespace {

DDTCB* other_of(const DDTCB* d) {
    DDTCB* const* p = static_cast<DDTCB* const*>(d->cmd.data);
    return p != nullptr ? *p : nullptr;
}

// -75 when both describe one file and the other's path holds v.
bool into_own_subtree(const DDTCB* d, const DDTCB* o, int32_t v) {
    if (d->vh->file != o->vh->file) return false;
    for (const DDT_PATH* n = o->top; n != nullptr; n = n->next) {
        if (n->vertex == v) return true;
    }
    return false;
}

// Copies the code-7 attribute subtree of src (in d) onto dst (in o).
int copy_code7(DDTCB* d, int32_t src, DDTCB* o, int32_t dst) {
    int rc = 0;
    TREECB* from = ddt_vertex_cursor(&rc, d, &src, ATTR_DATA);
    if (from == nullptr) return rc;
    if (rc != 0) {
        ddt_user_release(d, from);
        return 0;  // no code 7 to copy
    }
    TREECB* to = ddt_vertex_cursor(&rc, o, &dst, ATTR_DATA);
    if (to == nullptr) {
        ddt_user_release(d, from);
        return rc;
    }
    rc = ddt_tree(from, 21, Cpy_Dat, 0, nullptr, 0, to, 2);
    ddt_user_release(o, to);
    ddt_user_release(d, from);
    return rc < -8 ? rc : 0;
}

struct SubtreeCopy {
    DDTCB* d;
    DDTCB* o;
    std::map<int32_t, int32_t> numbers;  // source -> copy
    std::vector<int32_t> refs;           // copies of references
};

// Copies the children of src (in d) below dst (in o), in pre-order.
int copy_children(SubtreeCopy& c, int32_t src, int32_t dst, int depth) {
    if (depth > 4096) return DE_STRUCT;
    DdtRecord r;
    int rc = ddt_read_record(c.d->vh, src, &r);
    if (rc < 0) return rc;
    int32_t child = r.type == DT_REF ? 0 : r.child;
    int32_t after = 0;
    while (child != 0) {
        DdtRecord cr;
        if ((rc = ddt_read_record(c.d->vh, child, &cr)) < 0) return rc;
        char name[DDT_NAME_MAX + 1];
        if ((rc = ddt_vertex_name(c.d, child, name)) < 0) return rc;
        LD_TEXT* lines = nullptr;
        if ((rc = ddt_attr_text(c.d, child, 'R', 0, &lines)) < 0) {
            q7ldtxtdl(lines);
            return rc;
        }
        int32_t made = 0;
        rc = ddt_create_vertex(c.o, dst, after, name, cr, lines, &made);
        q7ldtxtdl(lines);
        if (rc < 0) return rc;
        c.numbers[child] = made;
        if (cr.type == DT_REF) c.refs.push_back(made);
        if (cr.type == DT_LIST || cr.type == DT_REF) {
            if ((rc = copy_code7(c.d, child, c.o, made)) < 0) return rc;
        }
        if ((rc = copy_children(c, child, made, depth + 1)) < 0) return rc;
        after = made;
        child = cr.next;
    }
    return 0;
}

// References whose target was copied with them point at the copy.
int remap_refs(SubtreeCopy& c) {
    for (int32_t v : c.refs) {
        DdtRecord r;
        int rc = ddt_read_record(c.o->vh, v, &r);
        if (rc < 0) return rc;
        const auto it = c.numbers.find(r.child);
        if (it == c.numbers.end()) continue;
        r.child = it->second;
        if ((rc = ddt_write_record(c.o, v, r)) < 0) return rc;
    }
    return 0;
}

int copy_subtree(DDTCB* d, int32_t src, DDTCB* o, int32_t dst) {
    SubtreeCopy c{d, o, {}, {}};
    c.numbers[src] = dst;
    int rc = copy_children(c, src, dst, 0);
    if (rc == 0) rc = remap_refs(c);
    return rc;
}

int check_other(const DDTCB* d, DDTCB* o) {
    if (!ddt_magic_ok(o)) return DE_HANDLE;
    if (o->read_only != 0 || o->vh->read_only != 0) return DE_READ_ONLY;
    (void)d;
    return 0;
}

}  // namespace

int ddt_cpy_vrt(DDTCB* d, int op) {
    (void)op;
    DDTCB* o = other_of(d);
    int rc = check_other(d, o);
    if (rc < 0) return rc;
    if (d->top->state != PS_ON) return 0;
    if (o->global_level == 0) return DE_ROOT;
    const int32_t v = d->top->vertex;
    if (into_own_subtree(d, o, v)) return DE_OWN_SUBTREE;
    char name[DDT_NAME_MAX + 1];
    if ((rc = ddt_vertex_name(d, v, name)) < 0) return rc;
    DdtRecord r;
    if ((rc = ddt_read_record(d->vh, v, &r)) < 0) return rc;
    LD_TEXT* lines = nullptr;
    if ((rc = ddt_attr_text(d, v, 'R', 0, &lines)) < 0) {
        q7ldtxtdl(lines);
        return rc;
    }
    // On the other description: the name must be free at its level, then
    // the vertex is created there as a Wrt_Vrt would.
    unsigned char desc[DESC_SHORT + 2 * sizeof(LD_TEXT*)] = {};
    DDT_SLOT s{};
    s.rec = r;
    s.target = r.type == DT_REF ? r.child : 0;
    ddt_desc_from_slot(s, v, desc);
    std::memcpy(desc + DESC_SHORT, &lines, sizeof lines);
    DDTCB* const saved = ddt().cur;
    const TREE_REQ saved_cmd = d->cmd;
    rc = ddt_write(o, Lvl_Key, Wrt_Vrt, TREE_T_TEXT, name, 'a', desc, 3);
    q7ldtxtdl(lines);
    ddt().cur = saved;
    d->cmd = saved_cmd;
    if (rc == DE_EXISTS || (rc < 0 && rc != DE_NO_CHILD && rc != DE_NOT_FOUND && rc >= DE_INVALID)) {
        return DE_EXISTS;
    }
    if (rc < 0) return rc;
    const int32_t made = o->top->vertex;
    if (r.type == DT_LIST || r.type == DT_REF) {
        if ((rc = copy_code7(d, v, o, made)) < 0) return rc;
    }
    rc = copy_subtree(d, v, o, made);
    ddt_invalidate(o, 0);
    if (o->ring != d->ring || o->vh != d->vh) ddt_invalidate(d, 0);
    return rc;
}

int ddt_cpy_dat(DDTCB* d) {
    DDTCB* o = other_of(d);
    int rc = check_other(d, o);
    if (rc < 0) return rc;
    if (d->top->state != PS_ON || o->top->state != PS_ON) return DE_NOT_VERTEX;
    const int32_t v = d->top->vertex;
    const int32_t w = o->top->vertex;
    if (into_own_subtree(d, o, v)) return DE_OWN_SUBTREE;
    if (w == DDT_ROOT) return DE_ROOT;
    DdtRecord src;
    if ((rc = ddt_read_record(d->vh, v, &src)) < 0) return rc;
    if ((rc = ddt_delete_subtree(o, w)) < 0) return rc;
    DdtRecord dst;
    if ((rc = ddt_read_record(o->vh, w, &dst)) < 0) return rc;
    dst.type = src.type;
    for (int i = 0; i < 3; ++i) dst.format[i] = src.format[i];
    dst.flags = src.flags;
    dst.key_type = src.key_type;
    dst.child = src.type == DT_REF ? src.child : 0;
    if ((rc = ddt_write_record(o, w, dst)) < 0) return rc;
    if (src.type == DT_LIST || src.type == DT_REF) {
        if ((rc = copy_code7(d, v, o, w)) < 0) return rc;
    }
    rc = copy_subtree(d, v, o, w);
    ddt_invalidate(o, 0);
    if (o->vh != d->vh) ddt_invalidate(d, 0);
    return rc;
}

}  // namespace zepa
