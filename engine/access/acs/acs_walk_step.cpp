// The walk step: one call moves an Acs to the next vertex of a depth-first
// walk below a stop level that the accept flags take, moving the data tree
// and the description directly (no Acs command, no trace, no report).
//
// Accept flags: 0x01 leaves, 0x02 inner vertices (17, 18), 0x04 vertices
// without a data-tree vertex, 0x08 vertices with one, 0x10 inner vertices on
// the way down, 0x20 inner vertices on the way up. An inner vertex counts
// once: on the way up when 0x20 is given, else on the way down. With 0x04
// the description leads (its Lvl_Nxt, the data tree follows by DN), else
// the data tree leads (its Lvl_Nxt, the description follows by the DN read
// as the data key; a vertex whose key names no described vertex is passed
// over). Key vertices have no data-tree vertex of their own: they are
// passed over. List vertices count as leaves: the walk does not follow
// their paths.
//
// States: 0 the walk ended (back at the stop level), 1 after a move to the
// next sibling, 3 after a descent, 2 after an ascent or at a vertex without
// children. A call with state 2 goes on with the next sibling; any other
// state first tries to descend.
#include <cstring>

#include "acs.h"
#include "tree_engine.h"

namespace zepa {
namespace {

bool inner(const ACSCB* a) { return a->type == DT_INNER || a->type == DT_KEY_LEVEL; }
bool key_vertex(const ACSCB* a) { return a->k != 0 && a->kl == 0; }
bool has_data(const ACSCB* a) { return acs_tree_state(a->tree) == CURSOR_ON_VERTEX; }

// The handle follows the description; the description's top node keeps the
// data tree's level for the climb back.
int settle(ACSCB* a) {
    DDTCB* d = acs_ddt_of(a);
    const int rc = acs_sync_vertex(a);
    if (d->top != nullptr) d->top->extra = a->tree->global_level;
    return rc;
}

// Both trees back to a description local level and a data-tree level.
int back_to(ACSCB* a, int local, int32_t tree_level) {
    DDTCB* d = acs_ddt_of(a);
    int rc = 0;
    if (d->local_level > local) {
        int32_t l = local;
        rc = acs_ddt(d, Up_Loc, 24, 0, nullptr, TREE_T_INT, &l);
        if (rc < DE_INVALID) return rc;
    }
    if (a->tree->global_level > tree_level) {
        rc = acs_tree(a->tree, Up_Glob, 24, 0, nullptr, TREE_T_INT, &tree_level);
        if (rc < -8) return rc;
    }
    return settle(a);
}

// The key of the data tree's current vertex as a DN: 0 and the number, 1
// when the key is not a long, or a tree error.
int data_dn(TREECB* t, int32_t* dn) {
    uint8_t key[256] = {};
    TREE_REQ r{};
    r.nav = 21;
    r.act = Rd_Key;
    r.key_type = TREE_T_INT;
    r.key = key;
    const int rc = tree_run(t, &r);
    if (rc < -8) return rc;
    if (rc != 0 || r.key_type != TREE_T_INT) return 1;
    std::memcpy(dn, key, 4);
    return 0;
}

// The description follows the data tree's vertex by its DN (Lvl_Key on the
// same level, Dn_Key one level down): 0 found, 1 no described vertex (the
// description keeps its position), or an error.
int follow_data(ACSCB* a, int nav) {
    int32_t dn = 0;
    int rc = data_dn(a->tree, &dn);
    if (rc != 0) return rc;
    DDTCB* d = acs_ddt_of(a);
    rc = acs_ddt(d, nav, 24, TREE_T_INT, &dn);
    if (rc == 0) return 0;
    return rc < DE_INVALID ? rc : 1;
}

// The data tree follows the description's vertex by its DN: the tree's
// result (0 on a vertex, a cursor state when the vertex has no data).
int follow_ddt(ACSCB* a, int nav) {
    int32_t dn = acs_ddt_of(a)->top->vertex;
    return acs_tree(a->tree, nav, 24, TREE_T_INT, &dn);
}

// To the next sibling: 0 on it, 1 at the end of the level, or an error.
int next_sibling(ACSCB* a, int flags) {
    TREECB* t = a->tree;
    DDTCB* d = acs_ddt_of(a);
    if (a->kl != 0) {
        const int rc = acs_tree(t, Lvl_Nxt, 24);
        return rc == 0 ? 0 : rc < -8 ? rc : 1;
    }
    if ((flags & 0x04) != 0) {
        int rc = acs_ddt(d, Lvl_Nxt, 24);
        if (rc < DE_INVALID) return rc;
        if (rc != 0) return 1;
        rc = follow_ddt(a, Lvl_Key);
        return rc < -8 ? rc : 0;
    }
    for (;;) {
        int rc = acs_tree(t, Lvl_Nxt, 24);
        if (rc < -8) return rc;
        if (rc != 0) return 1;
        if ((rc = follow_data(a, Lvl_Key)) <= 0) return rc;
    }
}

// Into the first child: 0 on it, 1 when there is none (both trees as they
// were), or an error.
int descend(ACSCB* a, int flags) {
    TREECB* t = a->tree;
    DDTCB* d = acs_ddt_of(a);
    if (!inner(a) || key_vertex(a) || !has_data(a)) return 1;
    const int local = d->local_level;
    const int32_t tree_level = t->global_level;
    int rc = 0;
    if (a->type == DT_KEY_LEVEL) {
        rc = acs_ddt(d, Dn_Frst, 24);
        if (rc == 0) rc = acs_tree(t, Dn_Frst, 24);
    } else if ((flags & 0x04) != 0) {
        rc = acs_ddt(d, Dn_Frst, 24);
        if (rc == 0) {
            rc = follow_ddt(a, Dn_Key);
            if (rc >= -8) rc = 0;  // a first child without data is still met
        }
    } else {
        rc = acs_tree(t, Dn_Frst, 24);
        while (rc == 0 && (rc = follow_data(a, Dn_Key)) == 1) {
            // A child that names no described vertex: the description back
            // on the parent, the data tree on to the next child.
            int32_t l = local;
            if ((rc = acs_ddt(d, Up_Loc, 24, 0, nullptr, TREE_T_INT, &l)) < DE_INVALID) break;
            rc = acs_tree(t, Lvl_Nxt, 24);
        }
    }
    if (rc == 0) return settle(a);
    const int back = back_to(a, local, tree_level);
    // No child: an empty level, a description vertex without children, or
    // a data-tree vertex that holds data where a subtree is described.
    if (rc < DE_INVALID && rc != TE_HAS_DATA) return rc;
    return back < 0 ? back : 1;
}

bool accepted(const ACSCB* a, int flags, int state) {
    if (key_vertex(a)) return false;
    if ((flags & 0x0C) != 0 && (flags & (has_data(a) ? 0x08 : 0x04)) == 0) return false;
    if (!inner(a)) return state != 2 && (flags & 0x01) != 0;
    if ((flags & 0x32) == 0) return false;
    const int when = (flags & 0x20) != 0 ? 2 : 1;  // on the way up, else down
    return when == 2 ? state == 2 : state != 2;
}

}  // namespace

int acs_walk_step(int* result, ACSCB* a, int flags, int stop_level, int* state) {
    int dummy = 0;
    if (result == nullptr) result = &dummy;
    *result = 0;
    if (!acs_magic_ok(a) || state == nullptr) return *result = AE_HANDLE;
    if (*state == 0 && a->local_level <= stop_level) *state = 3;  // a new walk
    DDTCB* d = acs_ddt_of(a);
    int rc = 0;
    for (;;) {
        if (*state != 2) {
            rc = descend(a, flags);
            if (rc < 0) break;
            if (rc == 0) {
                *state = 3;
            } else if (a->local_level <= stop_level) {
                *state = 0;
                return 0;
            } else {
                *state = 2;
                if (!inner(a)) continue;  // a leaf is met once, on arrival
            }
        } else {
            if (a->local_level <= stop_level) {
                *state = 0;
                return 0;
            }
            rc = next_sibling(a, flags);
            if (rc < 0) break;
            if (rc == 0) {
                if ((rc = settle(a)) < 0) break;
                *state = 1;
            } else {
                // The level ended: up to the parent, met on the way up.
                rc = acs_ddt(d, Up_Stk, 24);
                if (rc < DE_INVALID) break;
                const int32_t level = d->top != nullptr ? d->top->extra : 0;
                if ((rc = back_to(a, d->local_level, level)) < 0) break;
                *state = 2;
                if (a->local_level <= stop_level) {
                    *state = 0;
                    return 0;
                }
            }
        }
        if (accepted(a, flags, *state)) return 1;
    }
    *result = rc;
    *state = 0;
    return rc;
}

}  // namespace zepa
