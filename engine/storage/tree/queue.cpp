// The reference queue: a REF that a split has to put into the level above
// is queued (insque) and inserted by procque after the split, which may
// overflow that block and split it in turn.
#include <cstring>

#include "byte_io.h"
#include "os_layer.h"
#include "tree_edit.h"

namespace zepa {
namespace {

QUEUE* g_head = nullptr;
QUEUE* g_tail = nullptr;

}  // namespace

QUEUE* queue_head() { return g_head; }
QUEUE* queue_tail() { return g_tail; }

void queue_clear() {
    while (g_head != nullptr) {
        QUEUE* q = g_head;
        g_head = q->next;
        os_free(q);
    }
    g_tail = nullptr;
}

int insque(int32_t ref_block, int32_t ref_offset, uint8_t key_type, const uint8_t* key, int key_len,
           int32_t new_block) {
    if (key_len < 0 || key_len > 255) return TE_DAMAGED;
    auto* q = static_cast<QUEUE*>(os_zalloc(sizeof(QUEUE)));
    if (q == nullptr) return TE_NO_MEMORY;
    q->block = ref_block;
    q->offset = ref_offset;
    q->code = static_cast<uint8_t>(0xE0 + (key_type & 7));
    if (key_len > 0) std::memcpy(q->key, key, static_cast<size_t>(key_len));
    q->key_len = key_len;
    q->target = new_block;
    if (g_tail == nullptr) {
        g_head = q;
    } else {
        g_tail->next = q;
    }
    g_tail = q;
    tst().ref_pending = true;
    return 0;
}

int procque() {
    TreeState& s = tst();
    TREECB* h = s.cur;
    int rc = 0;
    while (g_head != nullptr && rc >= 0) {
        QUEUE* q = g_head;
        g_head = q->next;
        if (g_head == nullptr) g_tail = nullptr;
        if (q->dead) {
            rc = TE_DAMAGED;  // its place went away: no REF at a wrong offset
            os_free(q);
            break;
        }
        // After the referring REF, a REF with the key of the moved run.
        Vtx v;
        if ((rc = tree_goto(q->block, q->offset)) < 0 || (rc = cur_vtx(v)) < 0 || !v.is_ref()) {
            rc = rc < 0 ? rc : TE_DAMAGED;
            os_free(q);
            break;
        }
        const int at = q->offset + v.size;
        const int n = 1 + q->key_len + 4;
        s.off = at;
        if ((rc = tree_make_room(at, n, LVL_KEEP)) < 0) {
            os_free(q);
            break;
        }
        uint8_t* area = tree_area_for_update(&rc);
        if (area == nullptr) {
            os_free(q);
            break;
        }
        area[at] = q->code;
        if (q->key_len > 0) std::memcpy(area + at + 1, q->key, static_cast<size_t>(q->key_len));
        ByteWriter(area + at + 1 + q->key_len, 4).i32(0, addr_encode(q->target, h->shift, h->block_limit));
        rc = tree_fix_moved(q->target, s.blkno, at);
        os_free(q);
        if (rc >= 0 && split_pending()) rc = divblock();
    }
    if (rc < 0) {
        queue_clear();
        s.ref_pending = false;
        return rc;
    }
    s.ref_pending = false;
    rc = tree_load_top();
    return rc < 0 ? rc : s.result;
}

}  // namespace zepa
