// Creating a vertex (Wrt_Vrt) and renaming or redescribing one (Upd_Vrt),
// with the pieces of the Dod file they write.
#include <cstdio>
#include <cstring>

#include "ddt_write.h"
#include "tree_engine.h"

namespace zepa {
namespace {

// Creates, renames and redescribes vertices by turning a command and the top of the path into a
// parent, a place among the siblings and a record, then writing each piece. Records and name lines
// go through d->vh, the number counter and the name index through d->nh. Each piece writer
// positions its handle from the top again, so none depends on where another left it. Status codes
// below -8 are passed on unchanged, while milder ones mean DE_STRUCT where a key has to exist.
int enter_names(TREECB* h) {
    int rc = ddt_at_top(h);
    if (rc != 0) return rc < -8 ? rc : DE_STRUCT;
    int32_t sec = SEC_NAMES;
    rc = ddt_tree(h, Dn_Key, 24, TREE_T_INT, &sec, 0, nullptr, 1);
    return rc != 0 ? (rc < -8 ? rc : DE_STRUCT) : 0;
}

// Meant for a nonzero rc from a step whose key must exist. Zero would also come out as DE_STRUCT,
// so callers test for it first.
int fail(int rc) { return rc < -8 ? rc : DE_STRUCT; }

}  // namespace

// The counter holds the last number given out: a stored 7 becomes 8, and 8 is returned. It is
// stored before the vertex exists, so a create that fails later leaves a gap and the number is not
// handed out again.
int ddt_next_number(DDTCB* d, int32_t* out) {
    TREECB* h = d->nh;
    int rc = ddt_at_top(h);
    if (rc != 0) return fail(rc);
    int32_t sec = SEC_COUNTER;
    rc = ddt_tree(h, Dn_Key, 24, TREE_T_INT, &sec, 0, nullptr, 1);
    if (rc != 0) return fail(rc);
    int32_t counter = 0;
    rc = ddt_read_long(h, &counter);
    if (rc < 0) return rc;
    // A value below the root's number cannot come from counting up, and INT32_MAX is stopped here
    // because the increment would overflow.
    if (counter < DDT_ROOT || counter == INT32_MAX) return DE_STRUCT;
    ++counter;
    // This writes at the key the read above used, so no positioning may come between the two.
    rc = ddt_tree(h, 21, Upd_Dat, 0, nullptr, TREE_T_INT, &counter, 2);
    if (rc < -8) return rc;
    *out = counter;
    return 0;
}

int ddt_write_name_line(DDTCB* d, int32_t v, const char* name) {
    TREECB* h = d->vh;
    int rc = ddt_at_top(h);
    if (rc != 0) return fail(rc);
    int32_t sec = SEC_ATTRS, code = ATTR_NAME, line = 0;
    char text[DDT_NAME_MAX + 1];
    // The bounded copy also supplies a writable buffer, since ddt_tree takes its data pointer as
    // non-const.
    std::snprintf(text, sizeof text, "%s", name);
    if ((rc = ddt_tree(h, Dn_Key, 24, TREE_T_INT, &sec, 0, nullptr, 1)) != 0) return fail(rc);
    if ((rc = ddt_tree(h, Dn_Key, Upd_Key, TREE_T_INT, &v, 0, nullptr, 1)) < -8) return rc;
    if ((rc = ddt_tree(h, Dn_Key, Upd_Key, TREE_T_INT, &code, 0, nullptr, 1)) < -8) return rc;
    rc = ddt_tree(h, Dn_Key, Upd_Vrt, TREE_T_INT, &line, TREE_T_TEXT, text, 3);
    return rc < -8 ? rc : 0;
}

// One name key can carry several parents: the same name under 3 and 7 gives two entries below it.
// An existing pair would get its number replaced, so callers run ddt_name_lookup first.
int ddt_index_add(DDTCB* d, const char* name, int32_t parent, int32_t v) {
    TREECB* h = d->nh;
    int rc = enter_names(h);
    if (rc < 0) return rc;
    char key[DDT_NAME_MAX + 1];
    std::snprintf(key, sizeof key, "%s", name);
    if ((rc = ddt_tree(h, Dn_Key, Upd_Key, TREE_T_TEXT, key, 0, nullptr, 1)) < -8) return rc;
    rc = ddt_tree(h, Dn_Key, Upd_Vrt, TREE_T_INT, &parent, TREE_T_INT, &v, 3);
    return rc < -8 ? rc : 0;
}

// A missing name or parent entry counts as already removed and gives 0. After the delete the name
// is searched again from the top, because the cursor's place is not relied on.
int ddt_index_remove(DDTCB* d, const char* name, int32_t parent) {
    TREECB* h = d->nh;
    int rc = enter_names(h);
    if (rc < 0) return rc;
    char key[DDT_NAME_MAX + 1];
    std::snprintf(key, sizeof key, "%s", name);
    rc = ddt_tree(h, Dn_Key, 24, TREE_T_TEXT, key, 0, nullptr, 1);
    if (rc < -8) return rc;
    if (rc != 0) return 0;
    rc = ddt_tree(h, Dn_Key, Del_Vrt, TREE_T_INT, &parent, 0, nullptr, 1);
    if (rc < -8) return rc;
    // The name key goes when no parent is left below it.
    if ((rc = enter_names(h)) < 0) return rc;
    if ((rc = ddt_tree(h, Dn_Key, 24, TREE_T_TEXT, key, 0, nullptr, 1)) != 0) return rc < -8 ? rc : 0;
    rc = ddt_tree(h, Dn_Frst, 24, 0, nullptr, 0, nullptr, 0);
    if (rc < -8) return rc;
    // Only this code is taken to mean that the name has no parents left; after any other result
    // the name key stays.
    if (rc != -CURSOR_LVL) return 0;
    if ((rc = ddt_tree(h, Up_Stk, Del_Vrt, 0, nullptr, 0, nullptr, 0)) < -8) return rc;
    return 0;
}

// Drops the record alone and accepts one that is already gone. The name line and index entry are
// separate pieces.
int ddt_record_remove(DDTCB* d, int32_t v) {
    int rc = ddt_at_record(d->vh, SEC_RECORDS, v);
    if (rc < -8) return rc;
    if (rc != 0) return 0;
    rc = ddt_tree(d->vh, 21, Del_Vrt, 0, nullptr, 0, nullptr, 0);
    return rc < -8 ? rc : 0;
}

// With after 0 the vertex becomes the parent's first child, otherwise it follows that sibling. For
// a chain 4 to 6 with after 4 and new number 9, record 9 gets next 6 and then record 4 gets next
// 9. The caller must make sure that after lies under parent; *out is set only on full success.
int ddt_create_vertex(DDTCB* d, int32_t parent, int32_t after, const char* name, const DdtRecord& in,
                      const LD_TEXT* name_text, int32_t* out) {
    DdtRecord rec = in;
    KeyEffects fx;
    // A name the tree cannot hold as a key and as a line is refused before
    // anything is written.
    int rc = tree_text_fits(name, true, d->vh->usable);
    if (rc < 0) return rc;
    rc = ddt_check_description(d, rec, nullptr, parent, fx);
    if (rc < 0) return rc;
    int32_t exists = 0;
    rc = ddt_name_lookup(d, name, parent, &exists);
    if (rc == 0) return DE_EXISTS;
    // Only DE_NOT_FOUND proves the name is free under this parent; other errors end the create
    // before a number is used.
    if (rc != DE_NOT_FOUND) return rc;
    int32_t v = 0;
    if ((rc = ddt_next_number(d, &v)) < 0) return rc;
    DdtRecord left;
    if (after != 0) {
        if ((rc = ddt_read_record(d->vh, after, &left)) < 0) return rc;
        rec.next = left.next;
    } else {
        // Relies on ddt_check_description having filled fx.p with the parent's record, whose first
        // child becomes the right sibling.
        rec.next = fx.p.child;
    }
    rec.parent = parent;
    // For a reference, child holds the target and is kept. Any other new vertex starts without
    // children.
    if (rec.type != DT_REF) rec.child = 0;
    if ((rc = ddt_write_record(d, v, rec)) < 0) return rc;
    if ((rc = ddt_write_name_line(d, v, name)) < 0) return rc;
    if ((rc = ddt_index_add(d, name, parent, v)) < 0) return rc;
    // Last: the link that makes the vertex part of the description.
    if (after != 0) {
        left.next = v;
        rc = ddt_write_record(d, after, left);
    } else {
        DdtRecord p;
        rc = ddt_read_record(d->vh, parent, &p);
        if (rc == 0) {
            p.child = v;
            rc = ddt_write_record(d, parent, p);
        }
    }
    if (rc < 0) return rc;
    if ((rc = ddt_apply_effects(d, fx)) < 0) return rc;
    if (name_text != nullptr && name_text->next_line != nullptr) {
        LD_TEXT* rest = name_text->next_line;
        if ((rc = ddt_attr_text(d, v, 'W', 0, &rest)) < 0) return rc;
    }
    *out = v;
    return 0;
}

// Inserts only where the last move ended without a vertex. States other than the three listed
// write nothing and return 0.
int ddt_wrt_vrt(DDTCB* d) {
    DDT_PATH* t = d->top;
    if (t->state == PS_ON) return DE_EXISTS;
    if (t->state != PS_EMPTY && t->state != PS_NOT_FOUND && t->state != PS_AFTER) return 0;
    const TREE_REQ& c = d->cmd;
    if (c.data_type != 'a') return DE_TYPE;
    if (c.key_type != TREE_T_TEXT) return DE_KEY_TYPE;
    if (t->next == nullptr || t->next->vertex == 0) return DE_ROOT;
    // A node pushed by a move down holds the parent itself; otherwise the
    // top holds a vertex of the level, whose record names the parent (the
    // path below may have come by a type move).
    int32_t parent = t->vertex;
    // With 5 on top of 5 the parent is 5. With 8 on top of 5, record 8 is read and its parent
    // field decides.
    if (t->state != PS_EMPTY && t->next->vertex != t->vertex) {
        DdtRecord level;
        const int rc = ddt_read_record(d->vh, t->vertex, &level);
        if (rc < 0) return rc;
        if (level.parent == 0) return DE_ROOT;
        parent = level.parent;
    }
    int32_t after = 0;
    // Only a failed Lvl_Key search inserts behind the current sibling; every other case, PS_AFTER
    // included, puts the vertex first.
    if (t->state == PS_NOT_FOUND && c.nav == Lvl_Key && t->next->vertex != t->vertex) after = t->vertex;
    char name[DDT_NAME_MAX + 1];
    std::snprintf(name, sizeof name, "%s", static_cast<const char*>(c.key));
    const auto* desc = static_cast<const unsigned char*>(c.data);
    const DdtRecord rec = ddt_desc_to_record(desc);
    LD_TEXT* name_text = nullptr;
    // The pointer follows the short description and is copied bytewise, as its address need not be
    // aligned.
    std::memcpy(&name_text, desc + DESC_SHORT, sizeof name_text);
    int32_t v = 0;
    const int rc = ddt_create_vertex(d, parent, after, name, rec, name_text, &v);
    if (rc < 0) {
        ddt_invalidate(d, 0);
        return rc;
    }
    t->vertex = v;
    t->state = PS_ON;
    ddt_invalidate(d, 0);
    return 0;
}

// Handles a rename and a new description in one call. Both are checked before the first write, so
// a refusal by either check leaves the file as it was.
int ddt_upd_vrt(DDTCB* d) {
    DDT_PATH* t = d->top;
    if (t->state != PS_ON) return 0;
    const int32_t v = t->vertex;
    DdtRecord old;
    int rc = ddt_read_record(d->vh, v, &old);
    if (rc < 0) return rc;
    const TREE_REQ& c = d->cmd;
    const auto* desc = static_cast<const unsigned char*>(c.data);
    DdtRecord rec = ddt_desc_to_record(desc);
    KeyEffects fx;
    if (v == DDT_ROOT) {
        rec = old;  // the root keeps its description; only its name may change
    } else if ((rc = ddt_check_description(d, rec, &old, old.parent, fx)) < 0) {
        return rc;
    }
    char current[DDT_NAME_MAX + 1];
    // Fetched before the name line changes, because the old index entry can only be found by the
    // old name.
    if ((rc = ddt_vertex_name(d, v, current)) < 0) return rc;
    char name[DDT_NAME_MAX + 1] = {};
    bool rename = false;
    if (c.key_type == TREE_T_TEXT) {
        std::snprintf(name, sizeof name, "%s", static_cast<const char*>(c.key));
        // An unchanged name must not count as a rename: the lookup below would find the vertex's
        // own entry and return DE_EXISTS.
        rename = std::strcmp(name, current) != 0;
    }
    if (rename) {
        // Checked before anything changes: a name too long for the tree and
        // a sibling's name are refused.
        if ((rc = tree_text_fits(name, true, d->vh->usable)) < 0) return rc;
        int32_t other = 0;
        rc = ddt_name_lookup(d, name, old.parent, &other);
        if (rc == 0) return DE_EXISTS;
        if (rc != DE_NOT_FOUND) return rc;
        if ((rc = ddt_attr_text(d, v, 'C', 0, nullptr, name)) < 0) return rc;
        if ((rc = ddt_index_remove(d, current, old.parent)) < 0) return rc;
        if ((rc = ddt_index_add(d, name, old.parent, v)) < 0) return rc;
    }
    if (v != DDT_ROOT) {
        // The child field is a target in a reference and the first child elsewhere. If a reference
        // to 4 becomes a text, 4 must be cleared or it would be taken for a child.
        if (rec.type == DT_REF) {
            old.child = rec.child;
        } else if (old.type == DT_REF) {
            old.child = 0;  // the target goes with the reference
        }
        // Only the descriptive fields are copied into the old record, so parent and next keep the
        // vertex in its place.
        old.type = rec.type;
        old.key_type = rec.key_type;
        for (int i = 0; i < 3; ++i) old.format[i] = rec.format[i];
        old.flags = rec.flags;
        if ((rc = ddt_write_record(d, v, old)) < 0) return rc;
        if ((rc = ddt_apply_effects(d, fx)) < 0) return rc;
    }
    ddt_invalidate(d, 0);
    return 0;
}

}  // namespace zepa
