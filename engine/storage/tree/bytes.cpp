// Byte-level edits inside the current block: making room and removing
// bytes, keeping the u16 length of every enclosing subtree right, and the
// cursor corrections that follow. Invariant kept: the u16 of a STRUCT or
// LOG_L vertex counts exactly the bytes of its children in this block.
#include <cstring>

#include "block_cache.h"
#include "byte_io.h"
#include "tree_edit.h"

namespace zepa {
namespace {

// The u16 offsets of the vertices whose subtree holds position `at`,
// outermost first. Collected before the bytes move, applied after.
constexpr int kMaxDepth = 4096;
int g_enclosing[kMaxDepth];

int collect_enclosing(const uint8_t* user, int capacity, int at, int* count) {
    TreeBlock b;
    int rc = tree_block_view(user, capacity + 1, b);
    if (rc < 0) return rc;
    *count = 0;
    int p = 0;
    for (;;) {
        Vtx v;
        if ((rc = vtx_decode(b, p, v)) < 0) return rc;
        if (v.is_end() || p > at) return 0;
        if (dc_has_subtree(v.data_code)) {
            const int co = v.child_off();
            const int end = v.data_off + v.data_len - 1;  // its END_G
            if (co <= at && at <= end) {
                if (*count >= kMaxDepth) return TE_DAMAGED;
                g_enclosing[(*count)++] = v.data_off;
                p = co;
                continue;
            }
        }
        p += v.size;
    }
}

void apply_enclosing(uint8_t* user, int count, int delta) {
    uint8_t* area = user + TREE_BLK_HEADER_SIZE;
    for (int i = 0; i < count; ++i) {
        const int at = g_enclosing[i];
        const int l = area[at] | (area[at + 1] << 8);
        const int nl = l + delta;
        area[at] = static_cast<uint8_t>(nl & 0xFF);
        area[at + 1] = static_cast<uint8_t>((nl >> 8) & 0xFF);
    }
}

int used_of(const uint8_t* user) { return user[0] | (user[1] << 8); }
void set_used(uint8_t* user, int used) {
    user[0] = static_cast<uint8_t>(used & 0xFF);
    user[1] = static_cast<uint8_t>((used >> 8) & 0xFF);
}

int capacity_of_current() {
    return split_is_copy(tst().blkno) ? split_capacity() : tst().cur->usable;
}

}  // namespace

uint8_t* tree_area_for_update(int* err) {
    TreeState& s = tst();
    *err = 0;
    if (s.blk == nullptr) {
        *err = TE_DAMAGED;
        return nullptr;
    }
    if (!split_is_copy(s.blkno)) {
        rollback_save(tree_file(s.cur), s.blkno, s.blk, s.cur->usable + TREE_BLK_HEADER_SIZE);
        const int rc = dio_get_block_upd(nullptr, tree_file(s.cur), &s.blkno);
        if (rc < 0) {
            *err = rc;
            return nullptr;
        }
    }
    return s.blk + TREE_BLK_HEADER_SIZE;
}

int tree_adjust_enclosing(uint8_t* user, int capacity, int at, int delta) {
    int count = 0;
    const int rc = collect_enclosing(user, capacity, at, &count);
    if (rc < 0) return rc;
    apply_enclosing(user, count, delta);
    return 0;
}

int tree_make_room(int at, int n, int lvl_rule) {
    TreeState& s = tst();
    if (s.blkno == 1 && at == 0) return TE_NOTHING_ABOVE;  // before the root vertex
    if (n <= 0) return 0;
    int used = used_of(s.blk);
    const int usable = s.cur->usable;
    int rc = 0;
    if (!split_is_copy(s.blkno) && used + n > usable - 9) {
        if ((rc = split_begin()) < 0) return rc;
    }
    const int capacity = capacity_of_current();
    // The copy holds one block and the insertions of one op; the bound is
    // checked all the same, so that no edit ever writes past the area.
    if (at < 0 || at > used || used + n >= capacity) return TE_DAMAGED;
    int count = 0;
    if ((rc = collect_enclosing(s.blk, capacity, at, &count)) < 0) return rc;
    uint8_t* area = tree_area_for_update(&rc);
    if (area == nullptr) return rc;
    std::memmove(area + at + n, area + at, static_cast<size_t>(used + 1 - at));
    std::memset(area + at, 0, static_cast<size_t>(n));
    used += n;
    set_used(s.blk, used);
    apply_enclosing(s.blk, count, n);
    tree_fix_insert(s.blkno, at, n, lvl_rule);
    return 0;
}

int tree_remove_bytes(int at, int n, int vertex, bool shift2) {
    TreeState& s = tst();
    if (n <= 0) return 0;
    int used = used_of(s.blk);
    if (at < 0 || at + n > used) return TE_DAMAGED;
    int count = 0;
    int rc = collect_enclosing(s.blk, capacity_of_current(), at, &count);
    if (rc < 0) return rc;
    uint8_t* area = tree_area_for_update(&rc);
    if (area == nullptr) return rc;
    std::memmove(area + at, area + at + n, static_cast<size_t>(used + 1 - (at + n)));
    used -= n;
    set_used(s.blk, used);
    apply_enclosing(s.blk, count, -n);
    corstfsp(s.blkno, at, n, vertex, shift2);
    return 0;
}

}  // namespace zepa
