// The moves of a description over its path stack. Each starts from the top
// node (its vertex v and state s) and either reaches a vertex, which becomes
// the cached current slot, or leaves a state on the top node (the command's
// result is then -(s + 8)). A failed move changes at most the top's state.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ddt.h"
#include "tree_engine.h"

namespace zepa {
namespace {

// Called when a keyed move finds nothing. The key is copied into the module, so that run() can
// report the key that missed once the chain has ended; a later miss in the same chain replaces it.
void remember(const DDTCB* d) {
    DdtModule& m = ddt();
    m.remembered = d->cmd;
    // The copy stands alone: it must not lead on into the rest of the chain.
    m.remembered.next = nullptr;
    m.remembered_key[0] = '\0';
    if (d->cmd.key != nullptr) {
        if (d->cmd.key_type == TREE_T_TEXT) {
            std::snprintf(m.remembered_key, sizeof m.remembered_key, "%s", static_cast<const char*>(d->cmd.key));
        } else {
            // A double takes 8 bytes, and each remaining key type is taken as 4.
            std::memcpy(m.remembered_key, d->cmd.key, d->cmd.key_type == TREE_T_DOUBLE ? 8 : 4);
        }
        m.remembered.key = m.remembered_key;
    }
    m.have_remembered = true;
}

// The number under which the children of a slot's vertex are stored: a
// followed reference has its target's children.
int32_t children_parent(const DDT_SLOT& s) {
    // A target together with a type other than DT_REF marks a followed reference, since its record
    // was replaced by the target's. Reference 12 to vertex 40 gives 40 when followed and 12 when
    // not.
    return s.target != 0 && s.rec.type != DT_REF ? s.target : s.number;
}

bool key_is_text(const DDTCB* d) { return d->cmd.key_type == TREE_T_TEXT; }
bool key_is_number(const DDTCB* d) { return d->cmd.key_type == TREE_T_INT; }
// The key as a name, cut to the longest name (buf: DDT_NAME_MAX + 1 bytes).
const char* key_text(const DDTCB* d, char* buf) {
    const auto* key = static_cast<const char*>(d->cmd.key);
    // The length is bounded, so a longer key is never read past DDT_NAME_MAX, and the terminator
    // always fits.
    const size_t n = strnlen(key, DDT_NAME_MAX);
    std::memcpy(buf, key, n);
    buf[n] = '\0';
    return buf;
}
int32_t key_number(const DDTCB* d) {
    int32_t v = 0;
    std::memcpy(&v, d->cmd.key, 4);
    return v;
}

// The slot of the top vertex, copied: reaching another vertex may reuse it.
int top(DDTCB* d, DDT_SLOT* out) {
    int16_t s = 0;
    const int rc = ddt_top_slot(d, &s);
    if (rc < 0) return rc;
    *out = d->slots[s];
    return 0;
}

// Gives 0 both for a parent without children and for a type that cannot have them.
int first_child_of(DDTCB* d, int32_t parent, int32_t* out) {
    DdtRecord p;
    const int rc = ddt_read_record(d->vh, parent, &p);
    if (rc < 0) return rc;
    *out = ddt_type_has_children(p.type) ? p.child : 0;
    return 0;
}

// Follows next siblings from `from` to the last one, or to the one whose
// next is `stop` (when stop is not 0). The chain of a damaged file is cut
// after 2^24 steps.
int walk_siblings(DDTCB* d, int32_t from, int32_t stop, int32_t* out) {
    int32_t c = from;
    for (int steps = 0; steps < 1 << 24; ++steps) {
        DdtRecord r;
        const int rc = ddt_read_record(d->vh, c, &r);
        if (rc < 0) return rc;
        // With the chain 5, 8, 9, a walk from 5 gives 9 for stop 0 and 8 for stop 9. For stop 7 it
        // ends at 9 with DE_NOT_FOUND, and *out is set even then.
        if (r.next == 0 || (stop != 0 && r.next == stop)) {
            *out = c;
            return r.next == stop || stop == 0 ? 0 : DE_NOT_FOUND;
        }
        c = r.next;
    }
    return DE_STRUCT;
}

int dn_root(DDTCB* d) {
    int rc = ddt_push_frame(d, 0);
    if (rc < 0) return rc;
    // The push of the root raises this to 0, the local level by which up_stk and up_level
    // recognise the root of a frame.
    d->local_level = -1;
    rc = ddt_push(d, DDT_ROOT, PS_ON);
    if (rc < 0) {
        ddt_pop(d);
        return rc;
    }
    return ddt_reach(d, DDT_ROOT, 0, 21);
}

// Brings the top's vertex into the cache after a move that changed only the stack or the state. A
// top that is not on a vertex is left alone, and results from DE_INVALID upwards count as success.
int cache_top(DDTCB* d) {
    if (d->top->state != PS_ON || d->top->vertex == 0) return 0;
    int16_t s = 0;
    const int rc = ddt_top_slot(d, &s);
    return rc < DE_INVALID ? rc : 0;
}

int up_stk(DDTCB* d) {
    if (d->top->next == nullptr) return DE_ROOT;
    // Must be read before the pop, which lowers the level. Leaving a frame's root also removes the
    // frame's own node, the one with vertex 0, so that the top is again the position Dn_Root
    // started from.
    const bool frame_root = d->local_level == 0;
    ddt_pop(d);
    if (frame_root && d->top != nullptr && d->top->vertex == 0) ddt_pop(d);
    return cache_top(d);
}

int up_level(DDTCB* d, bool global) {
    int32_t level = 0;
    std::memcpy(&level, d->cmd.data, 4);
    const int current = global ? d->global_level : d->local_level;
    // The level asked for lies between 0 and the current one; asking for the current one pops
    // nothing.
    if (level > current || level < 0) return DE_LEVEL;
    if (global) {
        // Global levels run across frames, so frame nodes are removed on the way, as in up_stk.
        // The bottom node always stays.
        while (d->global_level > level && d->top->next != nullptr) {
            const bool frame_root = d->local_level == 0;
            ddt_pop(d);
            if (frame_root && d->top->vertex == 0) ddt_pop(d);
        }
    } else {
        while (d->local_level > level) ddt_pop(d);
    }
    return cache_top(d);
}

int lvl_key(DDTCB* d) {
    DDT_PATH* t = d->top;
    // With no vertex to take siblings from, the state stays as it is and run() turns it into the
    // result.
    if (t->state == PS_EMPTY || t->state == PS_DELETED) return 0;
    if (t->vertex == DDT_ROOT && t->state == PS_ON) return DE_ROOT;
    DDT_SLOT s;
    int rc = top(d, &s);
    if (rc < 0) return rc;
    t->state = PS_ON;
    // The cache is searched by this key, the file by the record's parent field; below a followed
    // reference the two can differ, as in dn_key.
    const int32_t pk = ddt_parent_key(d);
    const int32_t parent = s.rec.parent;
    char name[DDT_NAME_MAX + 1];
    int32_t found = 0;
    if (key_is_text(d)) {
        key_text(d, name);
        const int16_t hit = ddt_cache_find_name(d, name, pk);
        if (hit != 0) {
            found = d->slots[hit].number;
        } else {
            rc = ddt_find_child_by_name(d, parent, name, &found);
        }
    } else if (key_is_number(d)) {
        found = key_number(d);
        rc = ddt_cache_find_number(d, found, pk) != 0 ? 0 : ddt_find_child_by_number(d, parent, found);
    } else {
        return DE_KEY_TYPE;
    }
    if (rc == DE_NOT_FOUND) {
        // The vertex stays the old one, so a later move along the level still has a place to start
        // from.
        t->state = PS_NOT_FOUND;
        remember(d);
        return 0;
    }
    if (rc < 0) return rc;
    rc = ddt_reach(d, found, pk, Lvl_Key, key_is_text(d) ? name : nullptr);
    if (rc < 0) return rc;
    // Set only once ddt_reach has succeeded; a vertex that cannot be loaded leaves the top where
    // it was.
    t->vertex = found;
    // Tells a hit by key on the same level (1) from one a level down (2). run() sets it to 0
    // before each command, so a miss leaves 0.
    ddt().write_pos = 1;
    return 0;
}

int lvl_end(DDTCB* d, int op) {
    DDT_PATH* t = d->top;
    if (t->state == PS_EMPTY || t->state == PS_DELETED) return 0;
    DDT_SLOT s;
    int rc = top(d, &s);
    if (rc < 0) return rc;
    t->state = PS_ON;
    const int32_t pk = ddt_parent_key(d);
    int32_t target = s.link[ddt_link_index(op)];
    // In a link, 1 means not yet known and 0 means none; other values are vertex numbers. Here
    // both lead to a fresh search, as a level that holds this vertex has a first and a last.
    if (target == 1 || target == 0) {
        // A vertex without a parent is alone on its level, so it is both first and last.
        if (s.rec.parent == 0) {
            target = s.number;
        } else {
            rc = first_child_of(d, s.rec.parent, &target);
            if (rc < 0) return rc;
            // The parent must have at least this vertex as a child, so an empty chain means a
            // damaged file.
            if (target == 0) return DE_STRUCT;
            if (op == Lvl_Lst) {
                rc = walk_siblings(d, target, 0, &target);
                if (rc < 0) return rc;
            }
        }
    }
    rc = ddt_reach(d, target, pk, op);
    if (rc < 0) return rc;
    t->vertex = target;
    return 0;
}

int lvl_pvs(DDTCB* d) {
    DDT_PATH* t = d->top;
    switch (t->state) {
    case PS_EMPTY:
    case PS_DELETED: return 0;
    case PS_BEFORE: return 0;
    // lvl_nxt left the last vertex on the top when it ran past the end, so stepping back returns
    // to that vertex and not to the one before it.
    case PS_AFTER: t->state = PS_ON; return cache_top(d);
    default: break;
    }
    DDT_SLOT s;
    int rc = top(d, &s);
    if (rc < 0) return rc;
    t->state = PS_ON;
    const int li = ddt_link_index(Lvl_Pvs);
    int32_t target = s.link[li];
    // Records link only forwards, so the previous sibling is found by walking from the parent's
    // first child. If this vertex is itself the first, the target stays 0.
    if (target == 1) {
        target = 0;
        if (s.rec.parent != 0) {
            int32_t first = 0;
            rc = first_child_of(d, s.rec.parent, &first);
            if (rc < 0) return rc;
            if (first != s.number && first != 0) {
                rc = walk_siblings(d, first, s.number, &target);
                // The walk ended without meeting this vertex, so its parent's chain does not hold
                // it.
                if (rc < 0) return rc == DE_NOT_FOUND ? DE_STRUCT : rc;
            }
        }
    }
    if (target == 0) {
        // s is a copy, so the answer is noted in the slot itself; the next try then needs no walk.
        d->slots[d->current].link[li] = 0;
        t->state = PS_BEFORE;
        return 0;
    }
    rc = ddt_reach(d, target, ddt_parent_key(d), Lvl_Pvs);
    if (rc < 0) return rc;
    t->vertex = target;
    return 0;
}

int lvl_nxt(DDTCB* d) {
    DDT_PATH* t = d->top;
    switch (t->state) {
    case PS_EMPTY:
    case PS_AFTER:
    case PS_DELETED: return 0;
    // The step goes onto the vertex the top holds, not past it. If 8 is deleted from 5, 8, 9, the
    // top holds 9 as not found: Lvl_Nxt then gives 9 and Lvl_Pvs gives 5.
    case PS_NOT_FOUND:
    case PS_BEFORE: t->state = PS_ON; return cache_top(d);
    default: break;
    }
    if (t->vertex == DDT_ROOT) return DE_ROOT;
    DDT_SLOT s;
    int rc = top(d, &s);
    if (rc < 0) return rc;
    const int li = ddt_link_index(Lvl_Nxt);
    int32_t target = s.link[li];
    // Unlike the previous sibling, the next one is in the record, so no walk is needed.
    if (target == 1) target = s.rec.next;
    if (target == 0) {
        d->slots[d->current].link[li] = 0;
        t->state = PS_AFTER;
        return 0;
    }
    rc = ddt_reach(d, target, ddt_parent_key(d), Lvl_Nxt);
    if (rc < 0) return rc;
    t->vertex = target;
    return 0;
}

// The vertex that the key of a type move names: by number, or by a name
// that is unique in the description.
int type_target(DDTCB* d, int32_t* out, char* name) {
    if (key_is_number(d)) {
        *out = key_number(d);
        DdtRecord r;
        const int rc = ddt_read_record(d->vh, *out, &r);
        // A number without a record is a miss like an unknown name: the callers turn it into a
        // state instead of failing.
        return rc == DE_NO_RECORD ? DE_NOT_FOUND : rc;
    }
    if (!key_is_text(d)) return DE_KEY_TYPE;
    return ddt_find_name_anywhere(d, key_text(d, name), out);
}

int lvl_typ(DDTCB* d) {
    DDT_PATH* t = d->top;
    // PS_EMPTY is not turned away as in the other level moves, because the target is looked up in
    // the whole description and needs no sibling.
    if (t->state == PS_DELETED) return 0;
    if (t->vertex == DDT_ROOT && t->state == PS_ON && d->local_level == 0) return DE_ROOT;
    char name[DDT_NAME_MAX + 1];
    int32_t found = 0;
    int rc = type_target(d, &found, name);
    if (rc == DE_NOT_FOUND) {
        t->state = PS_NOT_FOUND;
        remember(d);
        return 0;
    }
    if (rc < 0) return rc;
    t->state = PS_ON;
    t->vertex = found;
    rc = ddt_reach(d, found, ddt_parent_key(d), DDT_Lvl_Typ, nullptr, 2);
    return rc;
}

// A move down from a position that is no vertex: a stale copy of the top.
int push_stale(DDTCB* d) { return ddt_push(d, d->top->vertex, PS_DELETED); }

int dn_first_last(DDTCB* d, int op) {
    // A down move that ends off a vertex still pushes a node, with the parent's number and the
    // state, so one Up_Stk leads back. Errors such as DE_LEAF push nothing.
    if (d->top->state != PS_ON) return push_stale(d);
    DDT_SLOT s;
    int rc = top(d, &s);
    if (rc < 0) return rc;
    // A list is entered as an empty level without a look at its child field, and must be caught
    // before the leaf test.
    if (s.rec.type == DT_LIST) return ddt_push(d, s.number, PS_EMPTY);
    if (!ddt_type_has_children(s.rec.type)) return DE_LEAF;
    const int li = ddt_link_index(op);
    int32_t target = s.link[li];
    if (target == 1) {
        target = s.rec.child;
        // The record names only the first child; the last is found by walking the chain.
        if (target != 0 && op == Dn_Last) {
            rc = walk_siblings(d, target, 0, &target);
            if (rc < 0) return rc;
        }
    }
    if (target == 0) {
        d->slots[d->current].link[li] = 0;
        return ddt_push(d, s.number, PS_EMPTY);
    }
    // Reached before the push, so a failure leaves the stack as it was.
    rc = ddt_reach(d, target, s.number, op);
    if (rc < 0) return rc;
    return ddt_push(d, target, PS_ON);
}

int dn_key(DDTCB* d) {
    if (d->top->state != PS_ON) return push_stale(d);
    DDT_SLOT s;
    int rc = top(d, &s);
    if (rc < 0) return rc;
    // Below a list the key plays no part, and the result is the empty level of Dn_Frst.
    if (s.rec.type == DT_LIST) return dn_first_last(d, Dn_Frst);
    if (!ddt_type_has_children(s.rec.type)) return DE_LEAF;
    char name[DDT_NAME_MAX + 1];
    int32_t found = 0;
    int16_t hit = 0;
    if (key_is_text(d)) {
        hit = ddt_cache_find_name(d, key_text(d, name), s.number);
        if (hit != 0) found = d->slots[hit].number;
    } else if (key_is_number(d)) {
        found = key_number(d);
        hit = ddt_cache_find_number(d, found, s.number);
    } else {
        return DE_KEY_TYPE;
    }
    // A number key is already in found, but it counts only once the cache or the file shows it to
    // be a child of this vertex.
    if (hit == 0) {
        // A vertex without children gives PS_EMPTY, not PS_NOT_FOUND, and no key is remembered.
        if (s.rec.child == 0) return ddt_push(d, s.number, PS_EMPTY);
        // The file keeps the children under the target of a followed reference, while the cache
        // keeps them under the reference's own number. For reference 12 to vertex 40, the file is
        // asked for 40 and the cache for 12.
        rc = key_is_text(d) ? ddt_find_child_by_name(d, children_parent(s), name, &found)
                            : ddt_find_child_by_number(d, children_parent(s), found);
        if (rc == DE_NOT_FOUND) {
            remember(d);
            return ddt_push(d, s.number, PS_NOT_FOUND);
        }
        if (rc < 0) return rc;
    }
    rc = ddt_reach(d, found, s.number, Dn_Key, key_is_text(d) ? name : nullptr);
    if (rc < 0) return rc;
    ddt().write_pos = 2;
    return ddt_push(d, found, PS_ON);
}

int dn_typ(DDTCB* d) {
    if (d->top->state != PS_ON) return push_stale(d);
    const int32_t v = d->top->vertex;
    char name[DDT_NAME_MAX + 1];
    int32_t found = 0;
    int rc = type_target(d, &found, name);
    if (rc == DE_NOT_FOUND) {
        remember(d);
        return ddt_push(d, v, PS_NOT_FOUND);
    }
    if (rc < 0) return rc;
    // The vertex found need not be a child of v: the path records the way taken, not the parents
    // in the records. Move 1 rebuilds it from those.
    rc = ddt_reach(d, found, v, DDT_Dn_Typ, nullptr, 2);
    if (rc < 0) return rc;
    return ddt_push(d, found, PS_ON);
}

// Rebuilds the whole path from the records' parent fields: the top vertex,
// its parents, up to the root.
int rebuild_path(DDTCB* d) {
    std::vector<int32_t> chain;
    const int32_t v = d->top->vertex;
    if (v == 0) return DE_INVALID;
    // Collected before the old path is dropped, so a broken parent chain leaves the stack
    // untouched.
    int rc = ddt_ancestors(d, v, &chain);
    if (rc < 0) return rc;
    const uint8_t state = d->top->state;
    ddt_pop_all(d);
    for (size_t i = 0; i < chain.size(); ++i) {
        // The ancestors are pushed as PS_ON and the last node gets back the state the top had.
        rc = ddt_push(d, chain[i], i + 1 == chain.size() ? state : static_cast<uint8_t>(PS_ON));
        if (rc < 0) return rc;
    }
    // The new path is a single frame, so both levels agree: the root, 5 and 8 give level 2. The
    // chain holds at least the root, so this is never negative.
    d->local_level = d->global_level = static_cast<int16_t>(chain.size() - 1);
    return cache_top(d);
}

}  // namespace

int ddt_ancestors(DDTCB* d, int32_t v, std::vector<int32_t>* chain) {
    chain->clear();
    while (v != 0) {
        // Parent fields that form a cycle would otherwise never end.
        if (chain->size() > 4096) return DE_STRUCT;
        chain->push_back(v);
        if (v == DDT_ROOT) break;
        DdtRecord r;
        const int rc = ddt_read_record(d->vh, v, &r);
        if (rc < 0) return rc;
        v = r.parent;
    }
    // The parents ran out before the root, or v was 0: the vertex hangs in no tree.
    if (chain->empty() || chain->back() != DDT_ROOT) return DE_STRUCT;
    // Collected from the vertex upwards, but handed out root first, the order in which
    // rebuild_path pushes.
    std::reverse(chain->begin(), chain->end());
    return 0;
}

int ddt_move(DDTCB* d, int op) {
    switch (op) {
    case 1: return rebuild_path(d);
    case Dn_Root: return dn_root(d);
    case Up_Stk: return up_stk(d);
    case Up_Loc: return up_level(d, false);
    case Up_Glob: return up_level(d, true);
    case Lvl_Key: return lvl_key(d);
    case Lvl_Frs:
    case Lvl_Lst: return lvl_end(d, op);
    case Lvl_Pvs: return lvl_pvs(d);
    case Lvl_Nxt: return lvl_nxt(d);
    case 16: return lvl_typ(d);
    case Dn_Key: return dn_key(d);
    case Dn_Frst:
    case Dn_Last: return dn_first_last(d, op);
    case 20: return dn_typ(d);
    // Stays in place, so the action works on the position the last command left.
    case 21: return 0;
    default: return DE_MOVE;  // Up_Head and the codes without a move
    }
}

}  // namespace zepa
