// Freeing the blocks of a subtree before the subtree is deleted or replaced:
// a depth-first walk that frees every block reached through a REF and turns
// that REF into a plain vertex with LONG data, so that nothing left in the
// remaining bytes points to a freed block.
#include "block_cache.h"
#include "tree_edit.h"

namespace zepa {
namespace {

// The deepest nesting of levels and references a walk accepts: a cycle in a
// damaged file ends in -47 instead of recursing without end.
constexpr int kMaxDepth = 1024;

int walk_level(int32_t block, int start, int depth, int* budget);

// Frees the blocks below the REF at `at` of `block`, then the referenced
// block itself, and turns the REF into a LONG vertex.
int free_ref(int32_t block, uint8_t* user, const Vtx& v, int depth, int* budget) {
    TreeState& s = tst();
    DAFILE* f = tree_file(s.cur);
    TreeBlock b;
    int rc = tree_block_view(user, s.cur->usable + 1, b);
    if (rc < 0) return rc;
    const int32_t target = addr_decode(vtx_ref_address(b, v), s.cur->shift);
    if (target <= 1 || target == block || target == s.blkno || --(*budget) < 0) return TE_DAMAGED;
    if ((rc = dio_check_block(f, target, false)) < 0) return rc;
    if ((rc = walk_level(target, 0, depth + 1, budget)) < 0) return rc;
    if ((rc = tree_free_block(target)) < 0) return rc;
    rollback_save(f, block, user, s.cur->usable + TREE_BLK_HEADER_SIZE);
    if ((rc = dio_get_block_upd(nullptr, f, &block)) < 0) return rc;
    user[TREE_BLK_HEADER_SIZE + v.off] = static_cast<uint8_t>((DC_LONG << 3) | v.key_type);
    return 0;
}

int walk_level(int32_t block, int start, int depth, int* budget) {
    if (depth > kMaxDepth) return TE_DAMAGED;
    TreeState& s = tst();
    DAFILE* f = tree_file(s.cur);
    int rc = 0;
    uint8_t* user = dio_get_block(&rc, f, &block);
    if (user == nullptr) return rc;
    TreeBlock b;
    rc = tree_block_view(user, s.cur->usable + 1, b);
    for (int p = start; rc == 0;) {
        Vtx v;
        if ((rc = vtx_decode(b, p, v)) < 0 || v.is_end()) break;
        if (dc_has_subtree(v.data_code)) {
            rc = walk_level(block, v.child_off(), depth + 1, budget);
        } else if (v.is_ref()) {
            rc = free_ref(block, user, v, depth, budget);
        }
        p += v.size;
    }
    dio_unpin(nullptr, f, &block);
    return rc;
}

}  // namespace

int tree_free_subtree() {
    TreeState& s = tst();
    Vtx v;
    int rc = cur_vtx(v);
    if (rc < 0) return rc;
    if (!dc_has_subtree(v.data_code)) return 0;
    int budget = nav_hop_limit();
    if (split_is_copy(s.blkno)) return TE_DAMAGED;  // never while a copy is pending
    return walk_level(s.blkno, v.child_off(), 0, &budget);
}

int tree_free_block(int32_t block) {
    TreeState& s = tst();
    if (block == s.blkno || block <= 1) return TE_DAMAGED;
    DAFILE* f = tree_file(s.cur);
    tree_fix_freed(block);
    // Inside an op the block is freed once the op has succeeded: a failed
    // op keeps the subtree it was replacing, and its references stay valid.
    if (const int rc = dio_check_block(f, block, false); rc < 0) return rc;
    if (rollback_free_later(f, block)) return 0;
    return dio_free_block(nullptr, f, &block);
}

}  // namespace zepa
