// The process-wide block cache and block access of DA files.
//
// Buffers live in one fixed array and are linked by index: a hash of 16,384
// chains over (file serial, block), the least-recently-used list (every
// buffer holding a block is on it), each file's list and the free-buffer
// list. A lookup follows one chain and relinks in constant time; it
// allocates nothing. The block bytes of all buffers are one anonymous
// mapping reserved at the first open, so untouched buffers cost no memory.
//
// Invariants: a buffer is on the free list exactly when it holds no block;
// otherwise it is on its hash chain, the LRU list and its file's list. A
// pinned buffer is never evicted. A dirty buffer reaches the disk only when
// it is evicted, at a commit and at a close, and never before the undo
// record of its first change in the commit period is on disk.
#pragma once

#include <cstdint>

#include "dafile.h"

namespace zepa {

constexpr int CACHE_HASH_SIZE = 16384;
constexpr int CACHE_MIN_BUFFERS = 5;
constexpr int CACHE_MAX_BUFFERS = 131072;
constexpr int CACHE_SCRATCH_SIZE = 8212;

enum BufFlag : uint8_t { BUF_FREE_IMAGE = 0x01, BUF_DIRTY = 0x02 };

struct BUF {
    DAFILE* file;
    int32_t block;
    int32_t lru_older, lru_newer;
    int32_t file_next, file_prev;
    int32_t hash_next, hash_prev;  // hash_next also links the free-buffer list
    uint8_t flags;
    uint32_t pins;
    uint32_t generation;  // changes whenever the bytes may change: filled, new, updated, freed
    uint8_t* data;        // the block's bytes, room for 8,192
};

enum BufMode : int { BUF_READ = 0, BUF_NEW = 1, BUF_UPDATE = 2, BUF_FREE = 3, BUF_UNPIN = 4 };

// ---- block access (the callers' interface) ----------------------------------
// Each validates the file and the block number first (dio_check_block) and
// reports its failure. Results through `err` when it is not null.
uint8_t* dio_get_block(int* err, DAFILE* f, const int32_t* block);   // user area, pinned
int dio_get_block_upd(int* err, DAFILE* f, const int32_t* block);    // the pinned block will change
uint8_t* dio_new_block(int* err, DAFILE* f, int32_t* block);         // pinned and dirty
int dio_free_block(int* err, DAFILE* f, const int32_t* block);
// Frees a block taken from the free chain back onto its head, even when it
// is the file's last block: the chain is then as it was before the block
// was taken.
int dio_return_to_chain(int* err, DAFILE* f, const int32_t* block);
int dio_unpin(int* err, DAFILE* f, const int32_t* block);

// ---- the cache ----------------------------------------------------------------
// -119 not a DA file, -147 failed transaction, -118 block out of range
// (DA_ALL_BLOCKS accepted when allow_all). Reported.
constexpr int32_t DA_ALL_BLOCKS = -17;
int dio_check_block(const DAFILE* f, int32_t block, bool allow_all);
// After a step of an undo in memory failed (the tree's rollback of a failed
// op): the file's cached blocks are half undone, so it refuses every access
// and commit in this process with `code`; its journal and its unfinished mark
// stay, and its next open recovers the last commit.
void dio_refuse_half_undone(DAFILE* f, int code);
BUF* dio_get_buffer(DAFILE* f, int32_t block, int mode, int* result);
int dio_read_block(DAFILE* f, BUF* b);
int dio_write_buffer(DAFILE* f, BUF* b);
// Writes every dirty buffer of the file: 0 or the first failure.
int dio_write_file_buffers(DAFILE* f);
// Whether `block` is on the free chain as the cache or, when it is not
// cached, the disk holds it: 1 marked free, 0 not, or a read error's code.
int dio_block_marked_free(DAFILE* f, int32_t block);
bool dio_file_has_dirty(const DAFILE* f);
// The blocks of `f` held in the cache, at most `max` of them, into `blocks`
// (and whether each is dirty into `dirty` when it is not null): their count.
int dio_cached_blocks(const DAFILE* f, int32_t* blocks, bool* dirty, int max);
void dio_drop_blocks(DAFILE* f, int32_t block);
// The buffer whose user area starts at `user` (as the block access gives it
// out): its index and generation; false for any other pointer. A reader
// that keeps something derived from the bytes keeps the generation with it:
// while the generation is the same, the bytes are, as far as the block
// access knows (a caller that changes them after dio_get_block_upd has to
// drop what it derived itself).
bool dio_buffer_of(const uint8_t* user, int32_t* index, uint32_t* generation);
int dio_cache_alloc();
void dio_cache_free();
bool dio_cache_exists();
int dio_cache_buffer_count();
uint8_t* dio_scratch();

}  // namespace zepa
