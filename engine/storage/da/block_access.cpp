// Block access for the tree engine: read, change, new, free and unpin. Every
// change of a block that the current commit period has not changed yet is
// recorded in the undo journal, and the record is flushed, before the block
// is touched.
#include <cstring>

#include "block_cache.h"
#include "engine_params.h"
#include "undo_journal.h"

namespace zepa {
namespace {

int finish(int* err, int rc) {
    dio_set_last_result(rc);
    if (err != nullptr) *err = rc;
    return rc;
}

bool journaled(const DAFILE* f) { return (f->hdr.flags & DA_NOSJ) == 0 && !dio_is_remote(f); }

// The first change of the file in the commit period starts its journal.
int first_change(DAFILE* f) {
    if ((f->hdr.flags & DA_CHANGED) != 0) return 0;
    f->hdr.flags |= DA_CHANGED | DA_RESET_SJ;
    f->modified = true;
    if (f->trans_access == 'w' && dio_trans_hooks.mark_changed != nullptr) dio_trans_hooks.mark_changed(f);
    if (journaled(f)) {
        const int rc = sj_append(f, 0, nullptr);
        if (rc < 0) {
            f->hdr.flags &= static_cast<uint16_t>(~DA_CHANGED);
            return rc;
        }
    }
    return 0;
}

// The old image of a block on its first change in the period.
int undo_record(DAFILE* f, const BUF* b, int kind) {
    if (!journaled(f) || blk_fcounter(b->data) == f->hdr.fcounter) return 0;
    return sj_append(f, kind, b);
}

}  // namespace

uint8_t* dio_get_block(int* err, DAFILE* f, const int32_t* block) {
    int rc = block == nullptr ? dio_check_block(f, 0, false) : dio_check_block(f, *block, false);
    if (rc < 0) {
        finish(err, rc);
        return nullptr;
    }
    BUF* b = dio_get_buffer(f, *block, BUF_READ, &rc);
    finish(err, rc);
    return b == nullptr ? nullptr : b->data + BLK_HEADER_SIZE;
}

int dio_get_block_upd(int* err, DAFILE* f, const int32_t* block) {
    int rc = block == nullptr ? dio_check_block(f, 0, false) : dio_check_block(f, *block, false);
    if (rc < 0) return finish(err, rc);
    BUF* b = dio_get_buffer(f, *block, BUF_UPDATE, &rc);
    if (b == nullptr) return finish(err, rc);
    if ((rc = first_change(f)) < 0 || (rc = undo_record(f, b, '2')) < 0) return finish(err, rc);
    blk_set_fcounter(b->data, f->hdr.fcounter);
    if ((b->flags & BUF_DIRTY) == 0) {
        OS_TIME now;
        os_time(&now);
        blk_set_cordt(b->data, now);
        b->flags |= BUF_DIRTY;
    }
    return finish(err, 0);
}

uint8_t* dio_new_block(int* err, DAFILE* f, int32_t* block) {
    int rc = dio_check_block(f, DA_ALL_BLOCKS, true);
    if (rc < 0) {
        finish(err, rc);
        return nullptr;
    }
    const int32_t head = f->hdr.freelist;
    const bool from_chain = head != 0 && head < f->hdr.notused;
    const int32_t n = from_chain ? head : f->hdr.notused;
    if (!from_chain && n >= f->block_limit) {
        finish(err, dio_report(f, -118));
        return nullptr;
    }
    BUF* b = dio_get_buffer(f, n, BUF_NEW, &rc);
    if (b == nullptr) {
        finish(err, rc);
        return nullptr;
    }
    // The next link of a block from the chain must name a block of the file.
    // It must name a block marked free, too: a link to a used block would
    // become the chain's head and hand that block out at the next allocation.
    const int32_t next = from_chain ? blk_next_free(b->data) : 0;
    if (next < 0 || (next != 0 && next >= f->hdr.notused)) rc = dio_report(f, -121);
    if (rc == 0 && next != 0) {
        const int marked = dio_block_marked_free(f, next);
        if (marked == 0) rc = dio_report(f, -121);
        if (marked < 0) rc = marked;
    }
    if (rc < 0 || (rc = first_change(f)) < 0 ||
        (from_chain && n < f->hdr.space && (rc = undo_record(f, b, '0')) < 0)) {
        // Nothing changed yet: the block goes back to being a free image
        // (dirty, so that a free image not yet written still is).
        if (from_chain) {
            b->flags = BUF_FREE_IMAGE | BUF_DIRTY;
            b->pins = 0;
        } else {
            dio_drop_blocks(f, n);
        }
        finish(err, rc);
        return nullptr;
    }
    std::memset(b->data, 0, static_cast<size_t>(f->hdr.block_size));
    BLK_HEADER h;
    os_time(&h.cordt);
    h.fcounter = f->hdr.fcounter;
    h.flags = (f->hdr.flags & DA_CRYP) != 0 ? BLK_CRYPT : 0;
    blk_header_encode(h, b->data);
    if (from_chain) {
        f->hdr.freelist = next;
    } else {
        f->hdr.notused += 1;
    }
    if (block != nullptr) *block = n;
    finish(err, 0);
    return b->data + BLK_HEADER_SIZE;
}

namespace {

// Frees a block: the last block of the file shortens it, any other one
// becomes the head of the free chain (to_chain: always the chain head).
int free_block(int* err, DAFILE* f, const int32_t* block, bool to_chain) {
    int rc = block == nullptr ? dio_check_block(f, 0, false) : dio_check_block(f, *block, false);
    if (rc < 0) return finish(err, rc);
    BUF* b = dio_get_buffer(f, *block, BUF_FREE, &rc);
    if (b == nullptr) return finish(err, rc);
    if ((rc = first_change(f)) < 0 || (rc = undo_record(f, b, '2')) < 0) return finish(err, rc);
    BLK_HEADER h;
    os_time(&h.cordt);
    h.fcounter = f->hdr.fcounter;
    h.flags = BLK_FREE;
    blk_header_encode(h, b->data);
    if (*block + 1 == f->hdr.notused && !to_chain) {
        f->hdr.notused -= 1;
        blk_set_next_free(b->data, 0);
    } else {
        blk_set_next_free(b->data, f->hdr.freelist);
        f->hdr.freelist = *block;
    }
    b->flags = BUF_FREE_IMAGE | BUF_DIRTY;
    b->pins = 0;
    return finish(err, 0);
}

}  // namespace

int dio_free_block(int* err, DAFILE* f, const int32_t* block) { return free_block(err, f, block, false); }

int dio_return_to_chain(int* err, DAFILE* f, const int32_t* block) { return free_block(err, f, block, true); }

int dio_unpin(int* err, DAFILE* f, const int32_t* block) {
    int rc = block == nullptr ? dio_check_block(f, 0, false) : dio_check_block(f, *block, false);
    if (rc < 0) return finish(err, rc);
    BUF* b = dio_get_buffer(f, *block, BUF_UNPIN, &rc);
    if (b == nullptr) return finish(err, rc);
    --b->pins;
    return finish(err, 0);
}

void dio_refuse_half_undone(DAFILE* f, int code) {
    if (!dio_file_valid(f) || f->rollback_failed != 0) return;
    f->rollback_failed = code < 0 ? code : -47;  // the failed step has reported itself
}

}  // namespace zepa
