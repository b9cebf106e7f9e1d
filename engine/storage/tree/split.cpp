// The block split (divblock): the copy of an overflowing block in the split
// area is cut into runs that move to new blocks, leaving reference vertices
// (REF) behind or queueing them for the level above, and is then written
// back over the real block. See tree_edit.h for the split area.
//
// Bounds of a pass (integer arithmetic, e = used, or U for a small block):
// a cut is searched where the bytes from the cut to the end of the run lie
// in [3e/10, 7e/10), as close to e/2 as possible. Every byte move is
// followed by the cursor corrections of tree_fix.cpp.
#include <cstdlib>
#include <cstring>

#include "block_cache.h"
#include "byte_io.h"
#include "trace_sink.h"
#include "tree_edit.h"

namespace zepa {
namespace {

struct SplitArea {
    bool active = false;
    int32_t block = 0;  // the real block the copy stands for
};
SplitArea g_split;

int used_of(const uint8_t* user) { return user[0] | (user[1] << 8); }
void set_used(uint8_t* user, int used) {
    user[0] = static_cast<uint8_t>(used & 0xFF);
    user[1] = static_cast<uint8_t>((used >> 8) & 0xFF);
}

int view(TreeBlock& b) { return tree_block_view(split_user(), split_capacity() + 1, b); }

// The referring REF of the split block: the first node of the current
// cursor below its nodes in `block` (a reference hop), or false.
// The current cursor is looked at first; any other cursor on the file whose
// path runs through the block knows the same REF.
bool referring_ref(int32_t block, int32_t* ref_block, int32_t* ref_off) {
    TREECB* first = tst().cur;
    TREECB* h = first;
    size_t guard = 0;
    do {
        const STACK* n = h->top;
        while (n != nullptr && n->block != block) n = n->next;
        while (n != nullptr && n->block == block) n = n->next;
        if (n != nullptr && n->kind == NK_HOP && n->state != CURSOR_G_S) {
            *ref_block = n->block;
            *ref_off = n->offset;
            return true;
        }
        h = h->ring;
    } while (h != nullptr && h != first && ++guard < (1u << 20));
    return false;
}

struct Run {
    int start = 0;     // R
    int stop = 0;      // S
    int stop_code = 0; // data code of S
    int last_vertex = -1;
};

// Step 3: the run from R to its stop vertex: an end marker, or a vertex with
// the stop code (REF_G when the run's first vertex with data is a REF_S,
// else REF_S).
int scan_run(const TreeBlock& b, int start, Run& run) {
    run = Run{};
    run.start = start;
    int stop_code = 0;
    int p = start;
    for (;;) {
        Vtx v;
        const int rc = vtx_decode(b, p, v);
        if (rc < 0) return rc;
        if (v.is_end()) break;
        if (stop_code == 0 && v.data_code != DC_EMPTY) {
            stop_code = v.data_code == DC_REF_S ? DC_REF_G : DC_REF_S;
        } else if (stop_code != 0 && v.data_code == stop_code) {
            break;
        }
        run.last_vertex = p;
        p += v.size;
    }
    run.stop = p;
    run.stop_code = vtx_data_code(b.area()[p]);
    return 0;
}

struct Cut {
    int at = -1;
    int base = 0;  // 1 when the new block starts with a MinKEY placeholder
};

// Step 6: the vertex boundary in the run nearest to `aim` within the window;
// on the way, the last vertex with a subtree passed goes to *descend.
int search_cut(const TreeBlock& b, const Run& run, int low, int high, int aim, int* descend) {
    const int last = run.stop - 1;
    *descend = -1;
    for (int x = run.start; x < run.stop;) {
        Vtx v;
        if (vtx_decode(b, x, v) < 0) return -1;
        const int t = last - x;
        if (t < low) return -1;
        if (t < high) {
            int best = x;
            int dist = std::abs(t - aim);
            for (int y = x + v.size; y < run.stop;) {
                Vtx w;
                if (vtx_decode(b, y, w) < 0) break;
                const int d = std::abs((last - y) - aim);
                if (d > dist) break;
                best = y;
                dist = d;
                y += w.size;
            }
            return best;
        }
        if (dc_has_subtree(v.data_code)) *descend = x;
        x += v.size;
    }
    return -1;
}

// The mend of the deadlock: the boundary nearest to `aim` at which both the
// part that stays (with its REF) and the part that moves fit a block.
int fallback_cut(const TreeBlock& b, const Run& run, int used, int usable, int aim, bool leaves_ref) {
    const int last = run.stop - 1;
    int best = -1, dist = 0;
    for (int x = run.start; x < run.stop;) {
        Vtx v;
        if (vtx_decode(b, x, v) < 0) return -1;
        const int moved = last + 1 - x;
        const int ref_len = leaves_ref ? 1 + v.key_len + 4 : 0;
        const int stays = used - moved + ref_len;
        const bool placeholder_only = x == run.start + 1 && vtx_key_type(b.area()[run.start]) == KT_MINKEY;
        const bool keeps_a_vertex = (x > run.start && !placeholder_only) || leaves_ref;
        if (keeps_a_vertex && moved + 1 < usable && stays < usable) {
            const int d = std::abs((last - x) - aim);
            if (best < 0 || d <= dist) {
                best = x;
                dist = d;
            }
        }
        x += v.size;
    }
    return best;
}

// Steps 8-10: moves [cut, run.stop) into a new block and leaves a REF at the
// cut (leave_ref) or queues one for the referring block.
int move_run(const Run& run, const Cut& cut, bool leave_ref, int32_t ref_block, int32_t ref_off) {
    TreeState& s = tst();
    TREECB* h = s.cur;
    DAFILE* f = tree_file(h);
    uint8_t* user = split_user();
    uint8_t* area = user + TREE_BLK_HEADER_SIZE;
    const int used = used_of(user);
    const int last = run.stop - 1;
    const int moved = last + 1 - cut.at;
    TreeBlock b;
    int rc = view(b);
    if (rc < 0) return rc;
    Vtx cv;
    if ((rc = vtx_decode(b, cut.at, cv)) < 0) return rc;

    int32_t nb = 0;
    const int32_t end_before = f->hdr.notused;
    uint8_t* nuser = dio_new_block(&rc, f, &nb);
    if (nuser == nullptr) return rc;
    rollback_new(f, nb, nb < end_before);
    ByteWriter w(nuser, static_cast<size_t>(h->usable + TREE_BLK_HEADER_SIZE));
    w.u16(0, static_cast<uint16_t>(cut.base + moved));
    w.u16(2, 0);
    w.i32(4, addr_encode(nb, h->shift, h->block_limit));
    if (cut.base != 0) w.u8(TREE_BLK_HEADER_SIZE, MINKEY_BYTE);
    w.bytes(static_cast<size_t>(TREE_BLK_HEADER_SIZE + cut.base), area + cut.at, static_cast<size_t>(moved));
    w.u8(static_cast<size_t>(TREE_BLK_HEADER_SIZE + cut.base + moved),
         run.stop_code == DC_END_G ? END_G_BYTE : END_L_BYTE);
    dio_unpin(nullptr, f, &nb);
    if (!w.ok()) return TE_DAMAGED;

    if (leave_ref) {
        // The cut vertex becomes a REF to the new block; its key stays (none
        // for a MinKEY placeholder run).
        const int key_type = cut.base != 0 ? KT_MINKEY : cv.key_type;
        const int key_len = cut.base != 0 ? 0 : cv.key_len;
        const int code = cv.data_code == DC_REF_S && cut.at != run.start ? DC_REF_G : DC_REF_S;
        uint8_t ref[1 + 256 + 4];
        ref[0] = static_cast<uint8_t>((code << 3) | key_type);
        if (key_len > 0) std::memcpy(ref + 1, area + cv.key_off, static_cast<size_t>(key_len));
        ByteWriter(ref + 1 + key_len, 4).i32(0, addr_encode(nb, h->shift, h->block_limit));
        const int ref_len = 1 + key_len + 4;
        const int delta = ref_len - moved;
        if ((rc = tree_adjust_enclosing(user, split_capacity(), cut.at, delta)) < 0) return rc;
        std::memmove(area + cut.at + ref_len, area + last + 1, static_cast<size_t>(used + 1 - (last + 1)));
        std::memcpy(area + cut.at, ref, static_cast<size_t>(ref_len));
        set_used(user, used + delta);
        const int stop_now = run.stop + delta;
        if (run.stop_code == DC_REF_G) {
            area[stop_now] = static_cast<uint8_t>((DC_REF_S << 3) | vtx_key_type(area[stop_now]));
        }
        tree_fix_split(g_split.block, cut.at, last, nb, cut.base, -delta, -1, 0, nullptr);
        return tree_fix_moved(nb, g_split.block, cut.at);
    }
    // The run's end moves with the tail; this block's run now ends in END_L
    // and the level goes on through a REF queued for the referring block.
    area[cut.at] = END_L_BYTE;
    set_used(user, cut.at);
    rc = insque(ref_block, ref_off, static_cast<uint8_t>(cv.key_type), area + cv.key_off, cv.key_len, nb);
    if (rc < 0) return rc;
    tree_fix_split(g_split.block, cut.at, last, nb, 0, moved, run.stop, moved, queue_tail());
    return 0;
}

// Writes the copy over the real block and makes the real block current
// again.
int write_back() {
    TreeState& s = tst();
    DAFILE* f = tree_file(s.cur);
    const int32_t block = g_split.block;
    int rc = 0;
    uint8_t* real = dio_get_block(&rc, f, &block);
    if (real == nullptr) return rc;
    rollback_save(f, block, real, s.cur->usable + TREE_BLK_HEADER_SIZE);
    if ((rc = dio_get_block_upd(nullptr, f, &block)) == 0) {
        const int used = used_of(split_user());
        std::memcpy(real, split_user(), static_cast<size_t>(TREE_BLK_HEADER_SIZE + used + 1));
    }
    g_split.active = false;
    s.split_pending = 0;
    if (s.blkno == block) s.blk = real;
    dio_unpin(nullptr, f, &block);
    return rc;
}

}  // namespace

bool split_is_copy(int32_t block) { return g_split.active && g_split.block == block; }
bool split_pending() { return g_split.active; }
uint8_t* split_user() { return tree_work_buffer(); }
int split_capacity() { return TREE_SPLIT_AREA - TREE_BLK_HEADER_SIZE - 1; }

int split_begin() {
    TreeState& s = tst();
    if (g_split.active) return TE_DAMAGED;  // one pending copy at a time
    uint8_t* copy = split_user();
    if (copy == nullptr || s.blk == nullptr) return TE_NO_MEMORY;
    const int used = used_of(s.blk);
    std::memcpy(copy, s.blk, static_cast<size_t>(TREE_BLK_HEADER_SIZE + used + 1));
    g_split.active = true;
    g_split.block = s.blkno;
    s.blk = copy;
    s.split_pending = 1;
    return 0;
}

void split_discard() {
    TreeState& s = tst();
    if (!g_split.active) return;
    const int32_t block = g_split.block;
    g_split.active = false;
    s.split_pending = 0;
    if (s.blkno == block && s.cur != nullptr) {
        int rc = 0;
        uint8_t* real = dio_get_block(&rc, tree_file(s.cur), &block);
        if (real != nullptr) {
            s.blk = real;
            dio_unpin(nullptr, tree_file(s.cur), &block);
        }
    }
    tree_fix_freed(block);
}

int divblock() {
    TreeState& s = tst();
    if (!g_split.active) return s.result;
    TREECB* h = s.cur;
    const int usable = h->usable;
    const int32_t block = g_split.block;
    uint8_t* user = split_user();
    int32_t ref_block = 0, ref_off = 0;
    const bool has_ref = referring_ref(block, &ref_block, &ref_off);
    const int insertion = s.blkno == block ? s.off : used_of(user);
    int rc = 0;
    for (int pass = 0;; ++pass) {
        const int used = used_of(user);
        const int e = used >= usable * 3 / 10 ? used : usable;
        const int low = e * 3 / 10, high = e * 7 / 10, aim = e * 5 / 10;
        TreeBlock b;
        if ((rc = view(b)) < 0) break;
        int start = 0;
        bool descended = false;
        Cut cut;
        Run run, outer;  // outer: the run the last descent left
        bool has_outer = false, outer_descended = false;
        bool leave_ref = false;
        for (int depth = 0; cut.at < 0; ++depth) {
            if (depth > usable || (rc = scan_run(b, start, run)) < 0) {
                rc = rc < 0 ? rc : TE_DAMAGED;
                break;
            }
            const bool stop_is_ref = dc_is_ref(run.stop_code);
            leave_ref = stop_is_ref || descended;
            // Append mode: only the last vertex moves.
            if (h->append != 0 && !descended && run.stop_code == DC_END_G && run.last_vertex >= 0 &&
                insertion >= run.last_vertex) {
                Vtx v;
                vtx_decode(b, run.last_vertex, v);
                const bool keeps = run.last_vertex > run.start &&
                                   !(run.last_vertex == run.start + 1 && vtx_key_type(b.area()[run.start]) == KT_MINKEY);
                if (v.size < low && used - v.size < usable && (leave_ref || has_ref) && (keeps || leave_ref)) {
                    cut.at = run.last_vertex;
                    break;
                }
            }
            if (stop_is_ref && run.stop - run.start <= high && run.last_vertex >= 0) {
                cut.at = run.start;
                break;
            }
            int descend = -1;
            const int found = search_cut(b, run, low, high, aim, &descend);
            // Without a REF left behind, a vertex other than the placeholder
            // must stay in the block.
            const int first_real = vtx_key_type(b.area()[run.start]) == KT_MINKEY &&
                                           vtx_data_code(b.area()[run.start]) == DC_EMPTY
                                       ? run.start + 1
                                       : run.start;
            if (found >= 0 && (leave_ref || has_ref) && (leave_ref || found > first_real)) {
                cut.at = found;
                break;
            }
            if (descend >= 0) {
                Vtx v;
                vtx_decode(b, descend, v);
                // The root vertex of the file never becomes a REF.
                if (!(block == 1 && run.start == 0)) {
                    outer = run;
                    outer_descended = descended;
                    has_outer = true;
                }
                start = v.child_off();
                descended = true;
                continue;
            }
            // No cut and nothing to descend into: the nearest boundary at
            // which both halves fit, so that the copy never has to be
            // written over the real block while it is too large.
            if (run.last_vertex >= 0 && (leave_ref || has_ref)) {
                cut.at = fallback_cut(b, run, used, usable, aim, leave_ref);
            }
            // The subtree descended into may hold no cut at all (a small
            // STRUCT before a big vertex that straddles the window): then
            // the boundary of the run that held that subtree nearest to aim
            // where both halves fit, leaving a REF in place, so that the
            // block's own end stays where it is and no parent REF is needed.
            if (cut.at < 0 && has_outer && outer.last_vertex >= 0) {
                cut.at = fallback_cut(b, outer, used, usable, aim, true);
                if (cut.at >= 0) {
                    run = outer;
                    leave_ref = true;
                    descended = outer_descended;
                }
            }
            break;
        }
        if (rc < 0) break;
        if (cut.at >= 0 && cut.at == run.start && leave_ref) {
            // The whole run leaves. At the start of a level (a run in its
            // parent's subtree) the REF that stays first gets the MinKEY key
            // and the new block the placeholder, so that no key inserted
            // later at the level's start lies below its REF's key. Elsewhere
            // the REF keeps the run's first key and the new block gets no
            // placeholder: a placeholder marks the start of a level, and a
            // walk back along the level ends there.
            cut.base = descended && vtx_key_type(b.area()[run.start]) != KT_MINKEY ? 1 : 0;
        }
        if (cut.at < 0) {
            if (used < usable) break;  // no better cut, but the block fits
            trc_print("DEBUG", "-!-! divblock: deadlock\n");
            rc = TE_DEADLOCK;
            break;
        }
        if ((rc = move_run(run, cut, leave_ref, ref_block, ref_off)) < 0) break;
        const int now = used_of(user);
        const int base = now < usable * 3 / 10 ? usable : now;
        const bool again = ((usable - now) * 10 < 3 * base && h->append == 0) || now >= usable;
        if (!again || (now >= used && now < usable) || pass > 64) break;
    }
    if (rc < 0) {
        // Nothing of the copy reaches the real block; its cursors went
        // stale with it.
        split_discard();
        queue_clear();
        s.ref_pending = false;
        return rc;
    }
    if ((rc = write_back()) < 0) return rc;
    const int load = tree_load_top();
    return load < 0 ? load : s.result;
}

}  // namespace zepa
