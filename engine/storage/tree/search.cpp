// Key search on a level (Lvl_Key) and down into a subtree (Dn_Key).
//
// The walk advances while the search key is greater than the vertex key and
// goes down into a reference whose run may hold the key. A search that
// starts inside a level restarts once from the level's first vertex when the
// key lies before its start or past the end of its block's run; one that
// starts at an end marker restarts there at once. A failed search ends in
// G_A at the insertion point.
#include <cstring>

#include "block_cache.h"
#include "run_index.h"
#include "tree_engine.h"

namespace zepa {
namespace {

// The key class of the level from position `off` of the current block: the
// first key that is not the MinKEY placeholder, looking into the run of a
// MinKEY reference. -1 when the run holds no key.
int probe_class(int off) {
    TREECB* h = tst().cur;
    DAFILE* f = tree_file(h);
    int32_t block = tst().blkno;
    int rc = 0;
    for (int hops = 0; hops <= nav_hop_limit(); ++hops) {
        uint8_t* user = dio_get_block(&rc, f, &block);
        if (user == nullptr) return rc;
        TreeBlock b;
        int result = -1;
        int32_t next_block = 0;
        if ((rc = tree_block_view(user, h->usable, b)) == 0) {
            for (int p = off;;) {
                Vtx v;
                if ((rc = vtx_decode(b, p, v)) < 0 || v.is_end()) break;
                if (v.key_type != KT_MINKEY) {
                    result = key_class_of_stored(v.key_type);
                    break;
                }
                if (v.is_ref()) {
                    next_block = addr_decode(vtx_ref_address(b, v), h->shift);
                    if (next_block < 0) rc = TE_DAMAGED;
                    break;
                }
                p += v.size;
            }
        }
        dio_unpin(nullptr, f, &block);
        if (rc < 0) return rc;
        if (result != -1 || next_block == 0) return result;
        block = next_block;
        off = 0;
    }
    return TE_DAMAGED;
}

// Vertices a search passes one by one in a run before it builds the run's
// directory: a search that ends near where it starts costs no directory.
constexpr int kLinearSteps = 8;

int push_level() { return node_push(&tst().cur->top, NK_LEVEL, 0, tst().blkno, tst().off); }

// Back to the level's first vertex in its parent's block. References are
// not followed: the walk compares their keys and goes down where the key
// may lie.
int restart_at_first() {
    int rc = nav_pop_to_parent();
    Vtx v;
    int child = 0;
    if (rc < 0 || (rc = cur_vtx(v)) < 0) return rc;
    if (nav_step_in(v, &child) < 0) return TE_DAMAGED;
    tst().off = child;
    return push_level();
}

// Down into the reference at `at` of the current block.
int descend(int at) {
    TREECB* h = tst().cur;
    if (!nav_hop()) return TE_DAMAGED;
    tst().off = at;
    Vtx v;
    TreeBlock b;
    int rc = cur_vtx(v);
    if (rc < 0) return rc;
    cur_block(b);
    const int32_t target = addr_decode(vtx_ref_address(b, v), h->shift);
    if (target < 0 || nav_ref_cycles(target)) return TE_DAMAGED;
    h->top->block = tst().blkno;
    h->top->offset = at;
    h->top->kind = NK_HOP;
    if ((rc = tree_goto(target, 0)) < 0) return rc;
    return push_level();
}

void finish_at(int state) {
    STACK* t = tst().cur->top;
    t->block = tst().blkno;
    t->offset = tst().off;
    t->state = static_cast<uint8_t>(state == CURSOR_G_E ? CURSOR_G_A : state);
}

}  // namespace

int nav_key_search(bool down) {
    TREECB* h = tst().cur;
    TREE_REQ* r = tst().req;
    const int vt = r->key_type;
    const bool valid = vt < 32 && tst().valid_key[vt] != 0;
    int rc = 0;
    bool restarted = false;
    if (down) {
        if (h->top->state != 0) {
            rc = tree_push_stale(h);
            return rc < 0 ? rc : -CURSOR_G_S;
        }
        Vtx v;
        if ((rc = cur_vtx(v)) < 0) return rc;
        if (v.is_end() || (v.data_code != DC_STRUCT && v.data_code != DC_EMPTY)) {
            rc = tree_push_stale(h);
            return rc < 0 ? rc : TE_HAS_DATA;
        }
        if (!valid) {
            rc = tree_push_stale(h);
            return rc < 0 ? rc : TE_KEY_TYPE;
        }
        h->local_level = static_cast<int16_t>(h->local_level + 1);
        h->global_level = static_cast<int16_t>(h->global_level + 1);
        int child = 0;
        nav_step_in(v, &child);
        tst().off = child;
        if ((rc = push_level()) < 0) return rc;
        tst().searched = true;
        if (v.data_code == DC_EMPTY) {
            h->top->state = CURSOR_LVL;
            return tst().result;
        }
        if ((rc = nav_follow_refs(false)) < 0) return rc;
    } else {
        if (h->top->state == CURSOR_G_S || h->top->state == CURSOR_LVL) return tst().result;
        if (h->top->kind == NK_BASE) return TE_NOTHING_ABOVE;
        if (!valid) return TE_KEY_TYPE;
        tst().searched = true;
        Vtx v;
        if ((rc = cur_vtx(v)) < 0) return rc;
        if (v.is_end()) {
            // At an end marker nothing of the level lies ahead of the
            // cursor that the walk could rely on: search the whole level.
            if ((rc = restart_at_first()) < 0) return rc;
            restarted = true;
        }
    }
    if (r->key == nullptr) return TE_NO_ARG;
    const void* value = r->key;
    // A text value is measured once, not at every comparison.
    const bool text = vt == TREE_T_TEXT;
    const size_t text_len = text ? std::strlen(static_cast<const char*>(value)) : 0;

    const int cls = probe_class(tst().off);
    if (cls < -1) return cls;
    if (cls >= 0 && cls != key_class_of_value(vt)) {
        finish_at(CURSOR_G_A);
        return TE_KEY_CLASS;
    }
    if (cls == KT_EMPTY) {
        if (!restarted && (rc = restart_at_first()) < 0) return rc;
        finish_at(CURSOR_G_A);
        return tst().result;
    }

    // The walk stays in one block until it descends or restarts; the block
    // is viewed once per block, and whether the vertex before the position
    // is a reference is kept from the step that passed over it.
    int prev = -1;  // the vertex before the position in this run
    bool prev_is_ref = false;
    bool viewed = false;
    TreeBlock b;
    // The first comparison of a walk that starts inside the level: a key
    // before the start sends the search back to the level's first vertex.
    bool at_start = !down && !restarted;
    // Where the run at the position starts (-1 not known yet, -2 unknown),
    // the vertices passed one by one in it, and whether its directory was
    // built or used.
    int run_begin = at_start ? -1 : tst().off;
    int steps = 0;
    bool indexed = false;
    const auto moved = [&] {
        prev = -1;
        prev_is_ref = false;
        viewed = false;
        run_begin = tst().off;  // a descent or a restart stands at a run's start
        steps = 0;
        indexed = false;
    };
    const auto compare = [&](const Vtx& v) {
        return text ? tree_cmp_text_key(static_cast<const char*>(value), text_len, b, v) : tree_cmp_key(value, vt, b, v);
    };
    // Bisects the rest of the run for the first vertex whose key is not
    // below the value and moves there, as the walk would have, with the
    // vertex before it as `prev`. Without a directory the walk goes on.
    const auto jump = [&](bool build_new) {
        if (run_begin == -1) {
            const STACK* t = h->top;
            if (t->block != tst().blkno || nav_run_start(t, &run_begin) < 0) run_begin = -2;
        }
        const RunIndex* dir = run_begin >= 0 ? run_index(b, run_begin, build_new) : nullptr;
        if (dir == nullptr) return 0;
        indexed = true;
        const int from = run_index_find(*dir, tst().off);
        if (from < 0) return 0;
        int lo = from;
        int hi = static_cast<int>(dir->offsets.size()) - 1;  // the end marker
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            Vtx mv;
            const int drc = vtx_decode(b, dir->offsets[static_cast<size_t>(mid)], mv);
            if (drc < 0) return drc;
            if (compare(mv) > 0) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        if (lo > from) {
            Vtx pv;
            prev = dir->offsets[static_cast<size_t>(lo) - 1];
            const int drc = vtx_decode(b, prev, pv);
            if (drc < 0) return drc;
            prev_is_ref = pv.is_ref();
            tst().off = dir->offsets[static_cast<size_t>(lo)];
            at_start = false;
        }
        return 0;
    };
    for (;;) {
        if (!viewed) {
            if ((rc = cur_block(b)) < 0) return rc;
            viewed = true;
        }
        // A directory kept from an earlier search is used at once; one is
        // built only when the walk has gone some way in the run.
        if (!indexed && (steps == 0 || steps == kLinearSteps)) {
            if ((rc = jump(steps == kLinearSteps)) < 0) return rc;
            if (steps == kLinearSteps) indexed = true;
        }
        Vtx v;
        if ((rc = vtx_decode(b, tst().off, v)) < 0) return rc;
        if (v.is_end()) {
            if (prev_is_ref) {
                if ((rc = descend(prev)) < 0) return rc;
                moved();
                continue;
            }
            if (v.data_code == DC_END_G || restarted) {
                finish_at(CURSOR_G_E);
                return tst().result;
            }
            if ((rc = restart_at_first()) < 0) return rc;
            restarted = true;
            moved();
            at_start = false;
            continue;
        }
        const int c = compare(v);
        if (c > 0) {
            prev = tst().off;
            prev_is_ref = v.is_ref();
            tst().off += v.size;
            at_start = false;
            ++steps;
            continue;
        }
        if (c < 0 && at_start && !restarted) {
            if ((rc = restart_at_first()) < 0) return rc;
            restarted = true;
            moved();
            continue;
        }
        at_start = false;
        if (c == 0 && v.is_ref()) {
            if ((rc = descend(tst().off)) < 0) return rc;
            moved();
            continue;
        }
        if (c < 0 && prev_is_ref) {
            if ((rc = descend(prev)) < 0) return rc;
            moved();
            continue;
        }
        finish_at(c == 0 && v.key_type != KT_EMPTY ? CURSOR_ON_VERTEX : CURSOR_G_A);
        return tst().result;
    }
}

}  // namespace zepa
