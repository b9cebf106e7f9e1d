// The description rules that every create and change of a vertex obeys, and
// the key-level bookkeeping they imply for the parent P and its parent G.
#include "ddt_write.h"

namespace zepa {
namespace {

// Decides whether a vertex description may stand below its parent, and works out which key marks
// the parent P and its parent G must then carry. ddt_check_description writes no record: it
// adjusts rec and collects the changes to P and G in a KeyEffects. ddt_apply_effects stores them
// later, and ddt_key_removed fills the same structure when a key goes away.
bool no_key_types(int type) {
    return type == DT_LIST || type == DT_REF || type == DT_BYTES || type == DT_INNER || type == DT_KEY_LEVEL ||
           type == DT_GROUP1 || type == DT_GROUP8;
}

}  // namespace

int ddt_check_description(DDTCB* d, DdtRecord& rec, const DdtRecord* old, int32_t parent, KeyEffects& fx) {
    if (!ddt_type_allowed(rec.type)) return DE_TYPE;
    const uint8_t requested = rec.flags;
    // A caller can ask for only these two flags; the key bookkeeping bits are carried over from
    // the old record or set below.
    rec.flags &= DF_K | DF_INDEX_REQ;
    if (old != nullptr) {
        rec.flags |= old->flags & (DF_KEY_DECLARED | DF_KL);
        rec.key_type = old->key_type;
    } else {
        rec.key_type = 0;
    }
    if ((rec.flags & (DF_K | DF_INDEX_REQ)) != 0 && no_key_types(rec.type)) return DE_KEY_TYPE;
    if (old != nullptr && old->type != rec.type && ddt_type_has_children(old->type) && old->child != 0) {
        return DE_HAS_CHILDREN;
    }
    DdtRecord p;
    int rc = ddt_read_record(d->vh, parent, &p);
    if (rc < 0) return rc;
    if (!ddt_type_has_children(p.type)) return DE_LEAF;
    // A key level takes a single child. Only a create is tested, since a change concerns a child
    // already there.
    if (old == nullptr && p.type == DT_KEY_LEVEL && p.child != 0) return DE_KEY_LEVEL_FULL;
    if (p.type == DT_KEY_LEVEL && rec.type == DT_KEY_LEVEL) return DE_KEY_LEVEL_ENTRY;
    if (rec.type == DT_REF && rec.child != 0) {
        DdtRecord t;
        rc = ddt_read_record(d->vh, rec.child, &t);
        if (rc == 0 && t.type == DT_REF) return DE_REF_REF;
        // A target that does not exist is accepted; other read errors stop the check.
        if (rc < 0 && rc != DE_NO_RECORD) return rc;
    }
    const bool had_k = old != nullptr && (old->flags & DF_K) != 0;
    const bool wants_k = (rec.flags & DF_K) != 0;
    const bool index = (requested & DF_INDEX_REQ) != 0;
    fx = KeyEffects{};
    fx.pn = parent;
    fx.p = p;
    DdtRecord g;
    const int32_t gn = p.parent;
    const bool g_key_level = gn != 0 && ddt_read_record(d->vh, gn, &g) == 0 && g.type == DT_KEY_LEVEL;
    if (wants_k) {
        if (p.type == DT_KEY_LEVEL) {
            // A key already declared is no conflict when this vertex held it before the change.
            if ((p.flags & DF_KEY_DECLARED) != 0 && !had_k) return DE_SECOND_KEY;
            rec.flags |= DF_K | DF_KL;
            rec.key_type = rec.type;
            rec.flags = static_cast<uint8_t>(index ? rec.flags | DF_INDEX : rec.flags & ~DF_INDEX);
            fx.p.flags |= DF_KEY_DECLARED;
            fx.write_p = true;
        } else {
            // Here P is the entry and G the key level, as with "KEY" in build. P receives the
            // key's type and format, and G the declared mark. Without DF_INDEX_REQ, P's DF_INDEX
            // is cleared.
            if (!g_key_level) return DE_K_PLACE;
            if ((g.flags & DF_KEY_DECLARED) != 0 && !had_k) return DE_SECOND_KEY;
            fx.gn = gn;
            fx.g = g;
            fx.g.flags |= DF_KEY_DECLARED;
            fx.write_g = true;
            fx.p.flags |= DF_KL;
            fx.p.key_type = rec.type;
            for (int i = 0; i < 3; ++i) fx.p.format[i] = rec.format[i];
            fx.p.flags = static_cast<uint8_t>(index ? fx.p.flags | DF_INDEX : fx.p.flags & ~DF_INDEX);
            fx.write_p = true;
        }
    } else if (had_k) {
        ddt_key_removed(d, parent, p, fx);
        rec.flags &= static_cast<uint8_t>(~(DF_KL | DF_INDEX));
    }
    return 0;
}

// Undoes the marks for either placement of the key: directly below a key level only P's declared
// mark goes, otherwise G loses that mark and P its key flags and type. If neither is a key level,
// nothing is marked for writing.
void ddt_key_removed(DDTCB* d, int32_t parent, const DdtRecord& p, KeyEffects& fx) {
    fx.pn = parent;
    fx.p = p;
    if (p.type == DT_KEY_LEVEL) {
        fx.p.flags &= static_cast<uint8_t>(~DF_KEY_DECLARED);
        fx.write_p = true;
        return;
    }
    DdtRecord g;
    if (p.parent != 0 && ddt_read_record(d->vh, p.parent, &g) == 0 && g.type == DT_KEY_LEVEL) {
        fx.gn = p.parent;
        fx.g = g;
        fx.g.flags &= static_cast<uint8_t>(~DF_KEY_DECLARED);
        fx.write_g = true;
        fx.p.flags &= static_cast<uint8_t>(~(DF_KL | DF_INDEX));
        fx.p.key_type = 0;
        fx.write_p = true;
    }
}

int ddt_apply_effects(DDTCB* d, const KeyEffects& fx) {
    if (fx.write_p) {
        // The parent's record is read again: the create may have changed its
        // first child since the check.
        DdtRecord p;
        // Only the key fields are laid over the fresh record; writing fx.p whole would put back
        // the old child link.
        int rc = ddt_read_record(d->vh, fx.pn, &p);
        if (rc < 0) return rc;
        p.flags = fx.p.flags;
        p.key_type = fx.p.key_type;
        for (int i = 0; i < 3; ++i) p.format[i] = fx.p.format[i];
        rc = ddt_write_record(d, fx.pn, p);
        if (rc < 0) return rc;
    }
    // G is also read again, and only its flags are replaced, the one field of it the check
    // changes.
    if (fx.write_g) {
        DdtRecord g;
        int rc = ddt_read_record(d->vh, fx.gn, &g);
        if (rc < 0) return rc;
        g.flags = fx.g.flags;
        rc = ddt_write_record(d, fx.gn, g);
        if (rc < 0) return rc;
    }
    return 0;
}

}  // namespace zepa
