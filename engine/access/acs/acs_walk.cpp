// The depth-first walk of an Acs and the copy of a subtree from one Acs into
// another built on it.
//
// Walk flags: 0x01 begin with the start vertex's children, 0x02 skip
// vertices named "INDEX" with their subtrees, 0x04 step over described
// vertices that have no data-tree vertex, 0x08 skip list vertices, 0x10 skip
// K vertices, 0x20 no level-end events, 0x40 go on past failures. Events:
// 10 a vertex beside the previous one, 17 the first vertex below it, 4 the
// end of a level.
#include <cstring>

#include "acs.h"
#include "tree_engine.h"

namespace zepa {
namespace {

int cmd(ACSCB* a, int nav, int act, int kt = 0, void* key = nullptr, int dt = 0, void* data = nullptr, int mask = 0) {
    return acs_call(ACS_CALL{a, nav, act, kt, key, dt, data, mask});
}

bool skipped(ACSCB* a, int flags) {
    if ((flags & 0x08) != 0 && a->type == DT_LIST) return true;
    if ((flags & 0x10) != 0 && a->k != 0 && a->kl == 0) return true;
    if ((flags & 0x02) != 0 && a->kl == 0) {
        char name[256] = {};
        ddt_vertex_name(acs_ddt_of(a), a->dn, name);
        if (std::strcmp(name, "INDEX") == 0) return true;
    }
    return false;
}

// A vertex reached; -2 (a described vertex without data) only where it is
// not stepped over.
bool found(int rc) { return rc == 0 || rc == -2; }

// Lvl_Nxt, stepping over vertices without data with flag 0x04.
int next(ACSCB* a, int flags) {
    int rc = 0;
    for (int tries = 0;; ++tries) {
        rc = cmd(a, Lvl_Nxt, 24);
        if (rc == -2 && (flags & 0x04) != 0) continue;
        if (rc < DE_INVALID && (flags & 0x40) != 0 && tries < 20) continue;
        return rc;
    }
}

int walk(ACSCB* a, int flags, void* context, AcsWalkStep step) {
    const int start = a->local_level;
    auto visit = [&](int event) {
        *static_cast<int*>(context) = flags;
        return step(event, a, context);
    };
    int rc = 0;
    bool try_down = true;
    if ((flags & 0x01) == 0) {
        if ((rc = visit(10)) < 0) return rc;
    }
    for (;;) {
        if (try_down && (a->type == DT_INNER || a->type == DT_KEY_LEVEL) && !skipped(a, flags)) {
            rc = cmd(a, Dn_Frst, 24);
            while (rc == -2 && (flags & 0x04) != 0) rc = next(a, flags);
            if (rc < DE_INVALID && (flags & 0x40) == 0) return rc;
            if (found(rc)) {
                bool skip = skipped(a, flags);
                while (skip) {
                    rc = next(a, flags);
                    if (!found(rc)) break;
                    skip = skipped(a, flags);
                }
                if (found(rc)) {
                    if ((rc = visit(17)) < 0) return rc;
                    continue;
                }
                cmd(a, Up_Stk, 24);
            } else {
                cmd(a, Up_Stk, 24);
            }
        }
        try_down = true;
        // Next vertex, climbing out of ended levels.
        bool moved = false;
        while (a->local_level > start) {
            rc = next(a, flags);
            if (rc < DE_INVALID && (flags & 0x40) == 0) return rc;
            if (found(rc)) {
                if (skipped(a, flags)) continue;
                if ((rc = visit(10)) < 0) return rc;
                moved = true;
                break;
            }
            cmd(a, Up_Stk, 24);
            if ((flags & 0x20) == 0 && (rc = visit(4)) < 0) return rc;
        }
        if (!moved) return 0;
    }
}

struct CopyContext {
    int flags;
    ACSCB* dst;
};

int copy_step(int event, ACSCB* s, void* context) {
    auto* cc = static_cast<CopyContext*>(context);
    ACSCB* d = cc->dst;
    const bool lenient = (cc->flags & 0x40) != 0;
    if (event == 4) return cmd(d, Up_Stk, 24) < DE_INVALID ? -1 : 0;
    uint8_t key[256] = {};
    const int kt = s->kl != 0 ? s->key_type : static_cast<int>(TREE_T_TEXT);
    int rc = cmd(s, 21, Rd_Key, kt, key, 0, nullptr, 1);
    if (rc < -8) return rc;
    rc = cmd(d, event == 17 ? Dn_Key : Lvl_Key, Upd_Key, kt, key, 0, nullptr, 1);
    if (rc < -8) return rc;
    switch (s->type) {
    case DT_NONE: case DT_LIST: case DT_INNER: case DT_KEY_LEVEL: return 0;
    case DT_BYTES:
        rc = acs_tree(s->tree, 21, Cpy_Dat, 0, nullptr, 0, d->tree);
        return rc < -8 && !lenient ? rc : 0;
    default: break;
    }
    if (d->k != 0 && d->kl == 0) return 0;
    uint8_t data[256] = {};
    rc = cmd(s, 21, Rd_Dat, 0, nullptr, s->type, data, 2);
    if (rc < 0) return rc >= -8 || lenient ? 0 : rc;
    rc = cmd(d, 21, Upd_Dat, 0, nullptr, s->type, data, 2);
    return rc < -8 && !lenient ? rc : 0;
}

}  // namespace

int acs_walk(ACSCB* a, int flags, void* context, AcsWalkStep step) {
    const uint8_t report = a->report, manual = a->manual_path;
    a->report = 1;
    a->manual_path = 1;
    const int rc = walk(a, flags, context, step);
    a->report = report;
    a->manual_path = manual;
    return rc;
}

int acs_copy(ACSCB* src, ACSCB* dst, int flag) {
    int32_t src_level = src->global_level, dst_level = dst->global_level;
    CopyContext cc{0, dst};
    const int flags = flag != 0 ? 0x4F : 0x0F;
    const int rc = acs_walk(src, flags, &cc, copy_step);
    if (rc < 0) cmd(src, Up_Glob, 24, 0, nullptr, TREE_T_INT, &src_level, 2);
    const int back = cmd(dst, Up_Glob, 24, 0, nullptr, TREE_T_INT, &dst_level, 2);
    return rc < 0 ? rc : back < -8 ? back : 0;
}

}  // namespace zepa
