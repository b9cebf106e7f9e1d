/*
 * Walks the source depth first and repeats its steps on the destination, so the two cursors stay
 * at matching levels while keys and data pass from one to the other. walk picks the next source
 * vertex through move, next and skipped; copy_vertex then moves the destination, writes the key
 * and calls copy_data. ReplicaState carries the flags, the spinner and the path of names that
 * failures print. replica_copy_tree must set up the source cursor before the walk and restores it
 * afterwards.
 */
#include "replica_walk.h"

#include <cstdio>
#include <cstring>

namespace zepa::replica {

namespace {

// Description vertex types (the Dod layer's numbering).
enum : int {
    V_NONE = 0, V_LIST = 12, V_BYTES = 15, V_INNER = 17, V_KEY_LEVEL = 18, V_DATE = 43, V_TIME = 45,
};
constexpr int CONVERSION_FAILED = -93;
constexpr int LAST_STATE = -8;          // -1..-8: cursor states, not failures
constexpr int LAST_DESCRIPTION = -14;   // below: a move that failed

void print_path(const ReplicaState& st) { std::printf("Last Moved: %s\n", st.path_text().c_str()); }

// A vertex whose name cannot be read does not count as INDEX, so this rule does not skip it.
bool is_index(ACSCB* a) {
    char name[256] = {};
    if (DodSRK(a->ddt, 21, Rd_Key, TREE_T_TEXT, name) < 0) return false;
    return std::strcmp(name, "INDEX") == 0;
}

bool skipped(ACSCB* a, int flags) {
    if ((flags & 0x08) != 0 && a->type == V_LIST) return true;
    if ((flags & 0x10) != 0 && a->k != 0 && a->kl == 0) return true;
    return (flags & 0x02) != 0 && a->kl == 0 && is_index(a);
}

// -2 is a described vertex without data: the walk can still copy its key.
bool found(int rc) { return rc == 0 || rc == -2; }

// A move of the source; a failure below the description states prints the
// path before the walk decides whether to go on.
int move(ACSCB* a, int nav, const ReplicaState& st) {
    const int rc = AcsS(a, nav, 24);
    if (rc < LAST_DESCRIPTION) print_path(st);
    return rc;
}

// Moves to the next vertex of the level. With 0x04 a -2 is stepped over; with 0x40 a failed move
// is tried again until 20 passes are used, then the failure goes to the caller.
int next(ACSCB* a, int flags, const ReplicaState& st) {
    for (int tries = 0;; ++tries) {
        const int rc = move(a, Lvl_Nxt, st);
        if (rc == -2 && (flags & 0x04) != 0) continue;
        if (rc < LAST_DESCRIPTION && (flags & 0x40) != 0 && tries < 20) continue;
        return rc;
    }
}

void progress(ReplicaState& st) {
    if (st.interval <= 0) return;
    if (st.countdown > 0) {
        --st.countdown;
        return;
    }
    if (!st.started) {
        std::printf("\nCopiing in progress ...  ");
        st.started = true;
    }
    static const char spinner[] = "-\\|/";
    // The backspace puts the new character over the last one; the blanks after the message give
    // the first one its place.
    std::printf("\b%c", spinner[st.spin]);
    std::fflush(stdout);
    st.spin = (st.spin + 1) % 4;
    st.countdown = st.interval;
}

// The name of the source's vertex for the path.
std::string vertex_name(ACSCB* s, bool* failed) {
    char text[256] = {};
    const int rc = AcsSK(s, 21, Rd_Key, TREE_T_TEXT, text);
    *failed = rc < 0;
    if (rc >= 0) return text;
    // A date or time that has no text form appears in the path as "?" and its number; failed stays
    // true, so copy_vertex still prints the path.
    if (rc == CONVERSION_FAILED && (s->key_type == V_DATE || s->key_type == V_TIME)) {
        int32_t n = 0;
        if (AcsSK(s, 21, Rd_Key, TREE_T_INT, &n) >= 0) return "?" + std::to_string(n);
    }
    return "???";
}

int copy_data(ACSCB* s, ACSCB* d, ReplicaState& st) {
    switch (s->type) {
    case V_NONE: case V_LIST: case V_INNER: case V_KEY_LEVEL: return 0;
    case V_BYTES: {
        const int rc = TreeCPY(Cpy_Dat, s->tree, d->tree);
        if (rc < -8) print_path(st);
        return rc < -8 ? rc : 0;
    }
    default: break;
    }
    if (d->k != 0 && d->kl == 0) return 0;
    uint8_t data[512] = {};
    int rc = AcsSD(s, 21, Rd_Dat, s->type, data);
    if (rc >= LAST_STATE && rc < 0) return 0;  // no data
    if (rc < 0) {
        print_path(st);
        return rc;
    }
    rc = AcsSD(d, 21, Upd_Dat, s->type, data);
    if (rc < -8) print_path(st);
    return rc < -8 ? rc : 0;
}

// Event 17 goes down to a first child, 10 to a sibling, 4 back up. The path follows: from ROOT.A,
// 17 with B gives ROOT.A.B, 10 with C gives ROOT.A.C, and 4 gives ROOT.A.
int copy_vertex(int event, ACSCB* s, ReplicaState& st) {
    progress(st);
    if (event != 17 && !st.path.empty()) st.path.pop_back();
    ACSCB* d = st.dst;
    if (event == 4) return AcsS(d, Up_Stk, 24) < -8 ? -1 : 0;
    bool failed = false;
    st.path.push_back(vertex_name(s, &failed));
    if (failed) print_path(st);
    uint8_t key[256] = {};
    const int kt = s->kl != 0 ? s->key_type : static_cast<int>(TREE_T_TEXT);
    int rc = AcsSK(s, 21, Rd_Key, kt, key);
    if (rc < -8) return rc;
    rc = AcsSK(d, event == 17 ? Dn_Key : Lvl_Key, Upd_Key, kt, key);
    if (rc < -8) return rc;
    rc = copy_data(s, d, st);
    // With 0x40 a data failure does not stop the walk, but the key failures above still do, since
    // data and children would have no vertex to go to.
    return (st.flags & 0x40) != 0 ? 0 : rc;
}

int walk(ACSCB* a, ReplicaState& st) {
    const int flags = st.flags;
    const int start = a->local_level;
    int rc = 0;
    if ((flags & 0x01) == 0 && (rc = copy_vertex(10, a, st)) < 0) return rc;
    for (;;) {
        if ((a->type == V_INNER || a->type == V_KEY_LEVEL) && !skipped(a, flags)) {
            rc = move(a, Dn_Frst, st);
            while (rc == -2 && (flags & 0x04) != 0) rc = next(a, flags, st);
            if (rc < LAST_DESCRIPTION && (flags & 0x40) == 0) return rc;
            while (found(rc) && skipped(a, flags)) rc = next(a, flags, st);
            if (found(rc)) {
                if ((rc = copy_vertex(17, a, st)) < 0) return rc;
                continue;
            }
            // Nothing was copied below, so the source alone goes back up; the destination has not
            // gone down yet.
            AcsS(a, Up_Stk, 24);
        }
        bool moved = false;
        // Goes up until a level has another vertex to copy. Back at the start level none is left,
        // and the walk ends.
        while (a->local_level > start) {
            rc = next(a, flags, st);
            if (rc < LAST_DESCRIPTION && (flags & 0x40) == 0) return rc;
            if (found(rc)) {
                if (skipped(a, flags)) continue;
                if ((rc = copy_vertex(10, a, st)) < 0) return rc;
                moved = true;
                break;
            }
            AcsS(a, Up_Stk, 24);
            if ((flags & 0x20) == 0 && (rc = copy_vertex(4, a, st)) < 0) return rc;
        }
        if (!moved) return 0;
    }
}

}  // namespace

std::string ReplicaState::path_text() const {
    std::string out;
    for (const std::string& n : path) out += (out.empty() ? "" : ".") + n;
    return out;
}

int replica_copy_tree(ACSCB* src, ACSCB* dst, bool ignore, int progress_interval) {
    ReplicaState st;
    st.dst = dst;
    st.flags = ignore ? REPLICA_WALK_IGNORE : REPLICA_WALK;
    st.interval = progress_interval;
    const int src_level = src->global_level, dst_level = dst->global_level;
    // List vertices are not followed, and the ends of levels that the walk
    // meets are not reported as failures.
    const uint8_t manual = src->manual_path, report = src->report;
    src->manual_path = 1;
    src->report = 1;
    const int rc = walk(src, st);
    src->manual_path = manual;
    src->report = report;
    if (rc < 0) AcsSGLVL(src, src_level);
    const int back = AcsSGLVL(dst, dst_level);
    return rc < 0 ? rc : back < -8 ? back : 0;
}

}  // namespace zepa::replica
