// The block cache: buffers, hash chains, LRU order, eviction, block reads and
// write-back (see block_cache.h for the invariants).
#include "block_cache.h"

#include <sys/mman.h>

#include <cstring>

#include "engine_params.h"
#include "rmt_ops.h"
#include "undo_journal.h"

namespace zepa {
namespace {

// Buffers start on page boundaries, two pages apart (the largest block): a
// block of 4,096 bytes or less then touches one memory page, not two, and
// the memory a cache holds is what its blocks need.
constexpr size_t BUF_STRIDE = DA_MAX_BLOCK;
// mmap returns a page-aligned base, so buffer i at base + i * BUF_STRIDE stays aligned only while
// the stride is a whole number of pages.
static_assert(BUF_STRIDE % 4096 == 0);

// Every link and list head is an index into `bufs`, with -1 for "none", since 0 is a real buffer.
// `arena_size` is kept because munmap needs the length that was mapped.
struct Cache {
    BUF* bufs = nullptr;
    int count = 0;
    uint8_t* arena = nullptr;
    size_t arena_size = 0;
    int32_t* hash = nullptr;
    int32_t lru_oldest = -1, lru_newest = -1;
    int32_t free_head = -1;
    uint8_t* scratch = nullptr;
};
Cache g_cache;
// Buffer generations come from one counter, never reset: a generation names
// one state of one buffer's bytes, across caches too.
uint32_t g_generations = 0;

// The mask acts as a modulo because CACHE_HASH_SIZE is a power of two. Serial 3 and block 5 give
// 80 ^ 3 ^ 5 = 86. hash_unlink computes the chain again from the buffer, so a file's serial must
// not change while it has cached blocks.
int32_t chain_of(const DAFILE* f, int32_t block) {
    const uint32_t b = static_cast<uint32_t>(block);
    return static_cast<int32_t>(((b << 4) ^ f->serial ^ b) & (CACHE_HASH_SIZE - 1));
}

int32_t index_of(const BUF* b) { return static_cast<int32_t>(b - g_cache.bufs); }

// A missing neighbour means the buffer is an end of the list, so the cache's end index moves
// instead. The buffer must be on the list: for an unlisted one both links are -1, and both ends
// would be set to -1, losing the whole list.
void lru_unlink(int32_t i) {
    BUF& b = g_cache.bufs[i];
    if (b.lru_older >= 0) g_cache.bufs[b.lru_older].lru_newer = b.lru_newer; else g_cache.lru_oldest = b.lru_newer;
    if (b.lru_newer >= 0) g_cache.bufs[b.lru_newer].lru_older = b.lru_older; else g_cache.lru_newest = b.lru_older;
    b.lru_older = b.lru_newer = -1;
}

void lru_push_newest(int32_t i) {
    BUF& b = g_cache.bufs[i];
    b.lru_newer = -1;
    b.lru_older = g_cache.lru_newest;
    if (g_cache.lru_newest >= 0) g_cache.bufs[g_cache.lru_newest].lru_newer = i; else g_cache.lru_oldest = i;
    g_cache.lru_newest = i;
}

// Repeated access to the same block is common enough to skip relinking when the buffer is already
// the newest.
void lru_touch(int32_t i) {
    if (g_cache.lru_newest == i) return;
    lru_unlink(i);
    lru_push_newest(i);
}

// A chain's first buffer has no predecessor, so its head is found by hashing `file` and `block`
// again. Both must still be those it was linked under.
void hash_unlink(int32_t i) {
    BUF& b = g_cache.bufs[i];
    if (b.hash_prev >= 0) {
        g_cache.bufs[b.hash_prev].hash_next = b.hash_next;
    } else {
        g_cache.hash[chain_of(b.file, b.block)] = b.hash_next;
    }
    if (b.hash_next >= 0) g_cache.bufs[b.hash_next].hash_prev = b.hash_prev;
    b.hash_next = b.hash_prev = -1;
}

// `file` and `block` must be set before this call. `head` is a reference into the table, so the
// last assignment changes the chain itself.
void hash_push(int32_t i) {
    BUF& b = g_cache.bufs[i];
    int32_t& head = g_cache.hash[chain_of(b.file, b.block)];
    b.hash_prev = -1;
    b.hash_next = head;
    if (head >= 0) g_cache.bufs[head].hash_prev = i;
    head = i;
}

void file_unlink(int32_t i) {
    BUF& b = g_cache.bufs[i];
    if (b.file_prev >= 0) g_cache.bufs[b.file_prev].file_next = b.file_next; else b.file->first_buf = b.file_next;
    if (b.file_next >= 0) g_cache.bufs[b.file_next].file_prev = b.file_prev;
    b.file_next = b.file_prev = -1;
}

void file_push(int32_t i) {
    BUF& b = g_cache.bufs[i];
    b.file_prev = -1;
    b.file_next = b.file->first_buf;
    if (b.file->first_buf >= 0) g_cache.bufs[b.file->first_buf].file_prev = i;
    b.file->first_buf = i;
}

// Takes a buffer out of every list and puts it on the free-buffer list.
void release(int32_t i) {
    // The unlinking comes before the fields are cleared, because hash_unlink and file_unlink read
    // `file` and `block`. Dirty bytes are not written here; a caller that wants them on disk
    // writes them first, as take_buffer does.
    hash_unlink(i);
    lru_unlink(i);
    file_unlink(i);
    BUF& b = g_cache.bufs[i];
    b.file = nullptr;
    b.block = 0;
    b.flags = 0;
    b.pins = 0;
    // A new generation tells whoever kept the old one that this buffer no longer holds the block
    // they knew.
    b.generation = ++g_generations;
    b.hash_next = g_cache.free_head;
    g_cache.free_head = i;
}

// Different files and blocks can share a chain, so both are compared. A lookup changes neither the
// LRU order nor the pins.
BUF* find(const DAFILE* f, int32_t block) {
    for (int32_t i = g_cache.hash[chain_of(f, block)]; i >= 0; i = g_cache.bufs[i].hash_next) {
        BUF& b = g_cache.bufs[i];
        if (b.file == f && b.block == block) return &b;
    }
    return nullptr;
}

// A buffer for a new block: the head of the free list, else the oldest
// unpinned buffer, written first when dirty.
int32_t take_buffer(int* result) {
    // The returned buffer is on no list at all. The caller must either link it with link_new or
    // put it back on the free list, or it is lost to the cache.
    if (g_cache.free_head >= 0) {
        const int32_t i = g_cache.free_head;
        g_cache.free_head = g_cache.bufs[i].hash_next;
        g_cache.bufs[i].hash_next = -1;
        return i;
    }
    // The walk goes from oldest to newest past pinned buffers: if the three oldest are pinned, the
    // fourth is the victim. When all are pinned the loop runs out and the result is -117.
    for (int32_t i = g_cache.lru_oldest; i >= 0; i = g_cache.bufs[i].lru_newer) {
        BUF& b = g_cache.bufs[i];
        if (b.pins != 0) continue;
        if ((b.flags & BUF_DIRTY) != 0) {
            // The victim can belong to a different file than the one asking, so it is written
            // through its own `b.file`.
            const int rc = dio_write_buffer(b.file, &b);
            if (rc < 0) {
                *result = rc;  // the victim stays dirty and cached
                return -1;
            }
        }
        // release puts the victim at the head of the free list, so the two lines after it take
        // that same buffer off again.
        release(i);
        g_cache.free_head = g_cache.bufs[i].hash_next;
        g_cache.bufs[i].hash_next = -1;
        return i;
    }
    *result = -117;
    return -1;
}

void link_new(int32_t i) {
    lru_push_newest(i);
    file_push(i);
    hash_push(i);
}

int report(const DAFILE* f, int code) { return dio_report(f, code); }

}  // namespace

bool dio_cache_exists() { return g_cache.bufs != nullptr; }
int dio_cache_buffer_count() { return g_cache.count; }
// There is one scratch area for the process. dio_write_buffer builds enciphered copies in it and
// clears it afterwards, so nothing may be kept there across a block write.
uint8_t* dio_scratch() { return g_cache.scratch; }

int dio_cache_alloc() {
    if (g_cache.bufs != nullptr && g_cache.count > 0) return 0;
    int count = eng().cache_buffers.load();
    if (count < CACHE_MIN_BUFFERS) count = CACHE_MIN_BUFFERS;
    if (count > CACHE_MAX_BUFFERS) count = CACHE_MAX_BUFFERS;
    g_cache.scratch = static_cast<uint8_t*>(os_zalloc(CACHE_SCRATCH_SIZE));
    g_cache.hash = static_cast<int32_t*>(os_calloc(CACHE_HASH_SIZE, sizeof(int32_t)));
    // The block bytes: reserved, not committed; fewer buffers when the
    // address space is short, down to the minimum.
    void* arena = MAP_FAILED;
    // Starting from 100, the sizes tried are 100, 50, 25, 12 and 6; the next, 3, is below the
    // minimum and ends the loop with `arena` still MAP_FAILED.
    while (count >= CACHE_MIN_BUFFERS) {
        arena = mmap(nullptr, static_cast<size_t>(count) * BUF_STRIDE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (arena != MAP_FAILED) break;
        count /= 2;
    }
    BUF* bufs = arena == MAP_FAILED ? nullptr : static_cast<BUF*>(os_calloc(static_cast<size_t>(count), sizeof(BUF)));
    // `bufs` stays null when the mapping failed, so this test covers that case too. `count` is
    // still the mapped count here, because the loop breaks before halving it.
    if (g_cache.scratch == nullptr || g_cache.hash == nullptr || bufs == nullptr) {
        if (arena != MAP_FAILED) munmap(arena, static_cast<size_t>(count) * BUF_STRIDE);
        os_free(bufs);
        os_free(g_cache.scratch);
        os_free(g_cache.hash);
        g_cache = Cache{};
        return dio_error(-123, 21);
    }
    g_cache.arena = static_cast<uint8_t*>(arena);
    g_cache.arena_size = static_cast<size_t>(count) * BUF_STRIDE;
    g_cache.bufs = bufs;
    g_cache.count = count;
    for (int i = 0; i < CACHE_HASH_SIZE; ++i) g_cache.hash[i] = -1;
    // Counting down leaves buffer 0 at the head of the free list, so a fresh cache fills from the
    // low end of the mapping and the upper pages stay untouched.
    for (int i = count - 1; i >= 0; --i) {
        BUF& b = bufs[i];
        b.file = nullptr;
        b.lru_older = b.lru_newer = b.file_next = b.file_prev = b.hash_prev = -1;
        b.data = g_cache.arena + static_cast<size_t>(i) * BUF_STRIDE;
        b.hash_next = g_cache.free_head;
        g_cache.free_head = i;
    }
    eng().cache_exists.store(true);
    return 0;
}

// Nothing is written here, and the `first_buf` index of any open file would go stale. dio_cleanup
// therefore drops each file's blocks before calling this.
void dio_cache_free() {
    if (g_cache.arena != nullptr) munmap(g_cache.arena, g_cache.arena_size);
    os_free(g_cache.bufs);
    os_free(g_cache.hash);
    os_free(g_cache.scratch);
    g_cache = Cache{};
    eng().cache_exists.store(false);
}

int dio_check_block(const DAFILE* f, int32_t block, bool allow_all) {
    // The magic is checked before any other field is relied on, and the failure goes to dio_error
    // because there is no valid file to report against.
    if (f == nullptr || std::memcmp(f->magic, DAFILE_MAGIC, 4) != 0) return dio_error(-119);
    if (f->trans_state == 'Z') return report(f, -147);
    if (f->rollback_failed != 0) return report(f, f->rollback_failed);
    if (allow_all && block == DA_ALL_BLOCKS) return 0;
    // `notused` is the first block number past the file's end: with 10, blocks 1 to 9 pass.
    // DA_ALL_BLOCKS is negative and would fail here, hence the earlier test.
    if (block < 1 || block >= f->hdr.notused) return report(f, -118);
    return 0;
}

BUF* dio_get_buffer(DAFILE* f, int32_t block, int mode, int* result) {
    *result = 0;
    if (dio_is_remote(f)) {
        // A server's blocks are read inside a transaction and changed only
        // inside a write transaction, which locks them on the server.
        int refuse = 0;
        if (dio_rmt_ops == nullptr) refuse = -124;
        else if (f->trans_state != 'r' && f->trans_state != 'w') refuse = -146;
        else if (mode >= BUF_NEW && mode <= BUF_UPDATE && f->trans_access != 'w') refuse = -145;
        if (refuse != 0) {
            *result = report(f, refuse);
            return nullptr;
        }
    }
    if (BUF* b = find(f, block)) {
        const bool free_image = (b->flags & BUF_FREE_IMAGE) != 0;
        // The generation changes before the mode's own checks, so a refused call can change it
        // too; a reader then merely derives its data again.
        if (mode == BUF_NEW || mode == BUF_UPDATE || mode == BUF_FREE) b->generation = ++g_generations;
        switch (mode) {
        case BUF_READ:
            if (free_image) { *result = report(f, -120); return nullptr; }
            // One more pin would wrap the count to 0 and make a block in use evictable.
            if (b->pins == UINT32_MAX) { *result = report(f, -117); return nullptr; }
            lru_touch(index_of(b));
            ++b->pins;
            return b;
        case BUF_NEW:
            if (!free_image) { *result = report(f, -121); return nullptr; }
            lru_touch(index_of(b));
            b->pins = 1;
            // The assignment also removes BUF_FREE_IMAGE, so the block counts as content again and
            // its next write takes the content path.
            b->flags = BUF_DIRTY;
            return b;
        // These modes only check that the block is in use and pinned. Flags and pins are left
        // unchanged for the caller to handle.
        case BUF_UPDATE:
        case BUF_UNPIN:
            if (free_image) { *result = report(f, -120); return nullptr; }
            if (b->pins == 0) { *result = report(f, -122); return nullptr; }
            return b;
        default:  // BUF_FREE
            if (free_image) { *result = report(f, -120); return nullptr; }
            return b;
        }
    }
    // A pinned block is never evicted, so an update or unpin of an uncached block has no pin
    // behind it. Freeing also needs the block to be cached first.
    if (mode != BUF_READ && mode != BUF_NEW) {
        *result = report(f, -118);
        return nullptr;
    }
    const int32_t i = take_buffer(result);
    if (i < 0) {
        // Only the -117 that take_buffer sets itself is reported here; codes from a failed write
        // of the victim are passed on as they are.
        if (*result == -117) report(f, -117);
        return nullptr;
    }
    BUF& b = g_cache.bufs[i];
    b.file = f;
    b.block = block;
    b.flags = 0;
    b.pins = 0;
    b.generation = ++g_generations;
    int rc = 0;
    if (mode == BUF_READ) {
        rc = dio_read_block(f, &b);
        if (rc == 0 && (blk_flags(b.data) & BLK_FREE) != 0) rc = report(f, -120);
    } else if (block < f->hdr.notused) {
        // A block from the free chain: only its free header matters.
        b.flags = BUF_FREE_IMAGE;
        // BUF_FREE_IMAGE makes dio_read_block fetch just the free header and skip deciphering. The
        // flag is replaced by BUF_DIRTY once the header has been checked.
        rc = dio_read_block(f, &b);
        if (rc == 0 && (blk_flags(b.data) & BLK_FREE) == 0) rc = report(f, -121);
        b.flags = BUF_DIRTY;
    } else {
        // A block at or past `notused` has nothing to read, and the buffer may still hold another
        // block's bytes.
        std::memset(b.data, 0, static_cast<size_t>(f->hdr.block_size));
        b.flags = BUF_DIRTY;
    }
    if (rc < 0) {
        // The buffer is not linked yet, so it goes back by hand: release would unlink it from
        // lists it is not on and damage them.
        b.hash_next = g_cache.free_head;
        g_cache.free_head = i;
        b.file = nullptr;
        b.flags = 0;
        *result = rc;
        return nullptr;
    }
    b.pins = 1;
    link_new(i);
    return &b;
}

bool dio_buffer_of(const uint8_t* user, int32_t* index, uint32_t* generation) {
    if (g_cache.arena == nullptr || user < g_cache.arena + BLK_HEADER_SIZE) return false;
    // For buffer 2 the offset is 16,384, which divides by the stride of 8,192 to give index 2. A
    // pointer into the middle of a block leaves a remainder and is refused.
    const size_t at = static_cast<size_t>(user - BLK_HEADER_SIZE - g_cache.arena);
    if (at % BUF_STRIDE != 0 || at / BUF_STRIDE >= static_cast<size_t>(g_cache.count)) return false;
    *index = static_cast<int32_t>(at / BUF_STRIDE);
    *generation = g_cache.bufs[*index].generation;
    return true;
}

int dio_read_block(DAFILE* f, BUF* b) {
    // The generation changes before the read, since even a failed read may have overwritten part
    // of the buffer.
    b->generation = ++g_generations;
    const int size = (b->flags & BUF_FREE_IMAGE) != 0 ? BLK_FREE_IMAGE_SIZE : f->hdr.block_size;
    // The product needs 64 bits: block 600,000 of 4,096 bytes starts at 2,457,600,000, beyond a
    // 32-bit int.
    const int64_t at = static_cast<int64_t>(b->block) * f->hdr.block_size;
    if (dio_is_remote(f) && dio_rmt_ops == nullptr) return report(f, -124);
    const int rc = dio_is_remote(f) ? dio_rmt_ops->read_block(f, b->data, b->block, size)
                                    : os_pread_at(f->handle, b->data, at, size);
    if (rc < 0) return report(f, rc);
    if (size == f->hdr.block_size && (blk_flags(b->data) & BLK_CRYPT) != 0) {
        // Only an enciphered file holds enciphered blocks: deciphering a
        // block of any other would hand out garbage as its content.
        if ((f->hdr.flags & DA_CRYP) == 0) return report(f, -111);
        if (dio_cry_ops == nullptr) return report(f, -150);
        dio_cry_ops->decrypt_block(f, b->data);
    }
    return 0;
}

int dio_write_buffer(DAFILE* f, BUF* b) {
    const int bs = f->hdr.block_size;
    // The journal's waiting records reach the disk before the first block
    // they protect; from here on in the period each record is flushed as it
    // is written.
    const int synced = sj_flush(f);
    // If the undo records cannot be flushed the block is not written, and it stays dirty.
    if (synced < 0) return synced;
    f->blocks_out = true;
    uint8_t* out = b->data;
    if ((b->flags & BUF_FREE_IMAGE) != 0) {
        // Free blocks are written in clear even in an enciphered file, and assigning the flags
        // drops BLK_CRYPT. Their header can therefore be read without the key.
        blk_set_flags(b->data, BLK_FREE);
        std::memset(b->data + BLK_FREE_IMAGE_SIZE, 0, static_cast<size_t>(bs - BLK_FREE_IMAGE_SIZE));
    } else {
        // Bytes past the content are zeroed so that leftovers do not reach the disk: with 1,000
        // content bytes in a 4,096-byte block, the last 3,096 are cleared.
        const int content = blk_content_length(b->data, bs);
        if ((f->hdr.flags & DA_CRYP) != 0) {
            if (dio_cry_ops == nullptr) return report(f, -150);
            // The cached block has to stay readable for its users, so a copy is enciphered.
            // BLK_CRYPT is set on that copy for dio_read_block to recognise.
            out = dio_scratch();
            std::memcpy(out, b->data, static_cast<size_t>(bs));
            blk_set_flags(out, static_cast<uint16_t>(blk_flags(out) | BLK_CRYPT));
            std::memset(out + content, 0, static_cast<size_t>(bs - content));
            dio_cry_ops->encrypt_block(f, out);
        } else {
            std::memset(b->data + content, 0, static_cast<size_t>(bs - content));
        }
    }
    if (dio_is_remote(f)) {
        // The server keeps the journal and the mark of the period.
        const bool free_image = (b->flags & BUF_FREE_IMAGE) != 0;
        int rc = dio_rmt_ops == nullptr ? -124
                                        : dio_rmt_ops->write_block(f, out, b->block, free_image ? BLK_FREE_IMAGE_SIZE : bs);
        if (out == dio_scratch()) std::memset(out, 0, static_cast<size_t>(bs));
        if (rc < 0) return report(f, rc);
        b->flags &= static_cast<uint8_t>(~BUF_DIRTY);
        return 0;
    }
    // This runs for the first block written in a period; a successful commit clears the bit and so
    // arms it again.
    if ((f->hdr.flags & DA_UNCOMPLETE) == 0) {
        // The mark of an unfinished period reaches the disk before the first
        // block of the period, so a crash from here on is rolled back.
        f->hdr.flags |= DA_UNCOMPLETE;
        if ((f->hdr.flags & DA_DEFERRED) == 0) {
            int rc = dio_write_header(f);
            if (rc == 0 && dio_flush_file(f) != 0) rc = -112;
            if (rc < 0) {
                // The bit is taken back so that the next write tries to store the mark again
                // instead of assuming it is on disk.
                f->hdr.flags &= static_cast<uint16_t>(~DA_UNCOMPLETE);
                return report(f, -112);
            }
            dio_track_event(f, DA_EV_WRITE, 0, f->hdr.fcounter, 0);
        }
    }
    const int rc = os_pwrite_at(f->handle, out, static_cast<int64_t>(b->block) * bs, bs);
    if (out == dio_scratch()) std::memset(out, 0, static_cast<size_t>(bs));  // no enciphered copy lingers
    if (rc < 0) return report(f, rc);
    // The dirty flag goes only after a successful write, so a failed block is tried again by a
    // later commit or eviction.
    b->flags &= static_cast<uint8_t>(~BUF_DIRTY);
    dio_track_event(f, DA_EV_WRITE, 0, blk_fcounter(b->data), b->block);
    return 0;
}

int dio_block_marked_free(DAFILE* f, int32_t block) {
    // The cached copy decides, because a dirty buffer is newer than the disk. An uncached block is
    // read into a local array and does not enter the cache.
    if (const BUF* b = find(f, block)) return (b->flags & BUF_FREE_IMAGE) != 0 ? 1 : 0;
    uint8_t image[BLK_FREE_IMAGE_SIZE];
    // A server's file is read through the server (bit 0x8000: whatever kind
    // of block it is); its handle is the server's, not a local one.
    if (dio_is_remote(f) && dio_rmt_ops == nullptr) return report(f, -124);
    const int rc = dio_is_remote(f)
                       ? dio_rmt_ops->read_block(f, image, block, BLK_FREE_IMAGE_SIZE | 0x8000)
                       : os_pread_at(f->handle, image, static_cast<int64_t>(block) * f->hdr.block_size,
                                     BLK_FREE_IMAGE_SIZE);
    if (rc < 0) return report(f, rc);
    return (blk_flags(image) & BLK_FREE) != 0 ? 1 : 0;
}

int dio_write_file_buffers(DAFILE* f) {
    // dio_write_buffer does not relink buffers, so the list can be followed while writing. After a
    // failure the remaining buffers stay dirty, and a repeated call writes just those.
    for (int32_t i = f->first_buf; i >= 0; i = g_cache.bufs[i].file_next) {
        BUF& b = g_cache.bufs[i];
        if ((b.flags & BUF_DIRTY) == 0) continue;
        const int rc = dio_write_buffer(f, &b);
        if (rc < 0) return rc;
    }
    return 0;
}

bool dio_file_has_dirty(const DAFILE* f) {
    for (int32_t i = f->first_buf; i >= 0; i = g_cache.bufs[i].file_next) {
        if ((g_cache.bufs[i].flags & BUF_DIRTY) != 0) return true;
    }
    return false;
}

int dio_cached_blocks(const DAFILE* f, int32_t* blocks, bool* dirty, int max) {
    if (g_cache.bufs == nullptr || f == nullptr) return 0;
    int n = 0;
    // file_push adds at the front, so the latest loaded blocks come first. Both arrays need room
    // for `max` entries, and a result equal to `max` can mean that more blocks are cached.
    for (int32_t i = f->first_buf; i >= 0 && n < max; i = g_cache.bufs[i].file_next) {
        blocks[n] = g_cache.bufs[i].block;
        if (dirty != nullptr) dirty[n] = (g_cache.bufs[i].flags & BUF_DIRTY) != 0;
        ++n;
    }
    return n;
}

void dio_drop_blocks(DAFILE* f, int32_t block) {
    // Without a cache there is no hash table for find to search.
    if (g_cache.bufs == nullptr || f == nullptr) return;
    if (block != DA_ALL_BLOCKS) {
        // The block is discarded even when dirty or pinned, and nothing happens when it is not
        // cached. For DA_ALL_BLOCKS, each release moves `first_buf` on, which ends the loop.
        if (BUF* b = find(f, block)) release(index_of(b));
        return;
    }
    while (f->first_buf >= 0) release(f->first_buf);
}

}  // namespace zepa
