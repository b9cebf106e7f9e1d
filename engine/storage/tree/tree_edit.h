// The editing layer of the tree engine: byte-level edits inside a block,
// the block split with its reference queue, the cursor corrections that
// follow every byte move, the writer of byte data, the capture hook of the
// access layer and the action ops built on them.
//
// Split area: an insertion that would leave a block with used + n > U - 9
// continues in a copy of the block at the start of the work buffer
// (q7trbuf). While the copy is pending it is the current block of its block
// number (tree_goto redirects to it) and the real block stays unchanged;
// divblock, run after the op, moves runs of the copy into new blocks and
// writes the copy back. Invariant: after divblock every block has used < U.
//
// Cursor corrections: every byte move is followed by a correction of the
// cursor nodes of every handle on the file (the ring), of the queued
// reference positions and of the scratch cursor that an op may have set up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tree_engine.h"

namespace zepa {

constexpr int TREE_SPLIT_AREA = 11468;   // the first bytes of q7trbuf
constexpr int TE_DEADLOCK = -99;         // no split point: never reported

// ---- the split area (tree_split.cpp) -------------------------------------------
// The work buffer of tree_handle.cpp.
uint8_t* tree_work_buffer();
// True while the block copy of `block` is pending.
bool split_is_copy(int32_t block);
bool split_pending();
// The user area of the copy (header and vertex area).
uint8_t* split_user();
// The capacity of the copy's vertex area.
int split_capacity();
// Switches the current block to its copy (the edit goes on there).
int split_begin();
// Drops a pending copy without writing it (after a failed request).
void split_discard();
// Splits the pending copy and writes it back (Part of tree_after_op).
int divblock();

// ---- rollback of a failed op (rollback.cpp) ------------------------------------
// rollback_begin opens an op's record and gives its mark; rollback_end closes
// it (the outermost close frees the blocks listed by rollback_free_later and
// forgets everything). While one is open, the first change of a real block
// saves its tree bytes (rollback_save, `size` bytes of the user area), every
// new block is listed (rollback_new, with whether it came from the free
// chain), and a block to free is listed instead
// of freed (rollback_free_later: false when no op is open, and the caller
// frees it at once). rollback_undo puts the saved bytes of the blocks changed
// since `mark` back, frees the new ones, forgets the listed frees, puts the
// cursors back and marks every cursor node on those blocks stale.
enum class RollbackCopy {
    AtBegin,        // every cursor on the file when the op begins
    AtFirstChange,  // the running handle's frame at the begin, the rest lazily
};
size_t rollback_begin(RollbackCopy copy);
void rollback_end();
void rollback_save(DAFILE* f, int32_t block, const uint8_t* user, int size);
void rollback_new(DAFILE* f, int32_t block, bool from_chain);
bool rollback_free_later(DAFILE* f, int32_t block);
bool rollback_any(size_t mark);
void rollback_undo(size_t mark);

// ---- the reference queue (tree_queue.cpp) --------------------------------------
struct QUEUE {
    QUEUE* next;
    int32_t block;     // the referring REF
    int32_t offset;
    bool dead;         // its position was deleted before procque
    uint8_t code;      // 0xE0 + key type
    uint8_t key[256];  // stored key bytes, then the i32 address of the new block
    int key_len;
    int32_t target;
};
int insque(int32_t ref_block, int32_t ref_offset, uint8_t key_type, const uint8_t* key, int key_len,
           int32_t new_block);
int procque();
QUEUE* queue_head();
QUEUE* queue_tail();
void queue_clear();

// ---- cursor corrections (tree_fix.cpp) ------------------------------------------
// What happens to a level node (state LVL) standing exactly at an insertion
// point: it keeps its place, becomes G_E at the END_G of the new subtree of
// its parent, or goes stale (its parent got data).
enum LvlAtPoint { LVL_KEEP = 0, LVL_TO_END = 1, LVL_STALE = 2 };
void tree_fix_insert(int32_t block, int at, int n, int lvl_rule);
// n bytes at `start` were removed; `vertex` is the removed vertex's offset
// (-1 none); shift2: the removal took the parent's u16 and END_G too.
void corstfsp(int32_t block, int start, int n, int vertex, bool shift2);
// Bytes [cut, last] of `old_block` moved to `new_block` at offset `base`;
// bytes after `last` moved down by `removed`; a node at `end_at` (the old end
// marker, or -1) goes to `new_end` in the new block.
void tree_fix_split(int32_t old_block, int cut, int last, int32_t new_block, int base, int removed,
                    int end_at, int new_end, const QUEUE* keep);
// A REF at (ref_block, ref_offset) now leads to new_block: the node below a
// cursor's nodes in new_block becomes (or is made) a hop at the REF.
int tree_fix_moved(int32_t new_block, int32_t ref_block, int ref_offset);
// Every node on `block` goes stale.
void tree_fix_freed(int32_t block);
// The old path of the current cursor before its block leaves the level,
// and the correction that replaces it by the cursor's new path on the
// server's processes of the file (kind 6; nothing for a local file).
void tree_note_path(TreePathNote& note);
void tree_fix_path_replaced(TreePathNote& note);
// A scratch cursor of the running op that the corrections keep right too.
void tree_fix_set_scratch(STACK** chain);

// ---- byte edits (tree_bytes.cpp) -------------------------------------------------
// Makes room for n bytes at `at` of the current block (in the split copy
// when it would overflow), adds n to the u16 of every vertex whose subtree
// holds `at`, and corrects the cursors. -20 before the root vertex.
int tree_make_room(int at, int n, int lvl_rule);
// Removes n bytes at `at` of the current block, subtracting n from the u16
// of every enclosing vertex, and corrects the cursors.
int tree_remove_bytes(int at, int n, int vertex, bool shift2);
// The current block's bytes for writing (the copy while it is pending): the
// block is got for update first. Null with *err on failure.
uint8_t* tree_area_for_update(int* err);
// Adds `delta` to the u16 of every vertex of `user` whose subtree holds
// position `at` (walking from the block's first vertex).
int tree_adjust_enclosing(uint8_t* user, int capacity, int at, int delta);

// ---- subtrees and blocks (tree_free.cpp) -------------------------------------
// Frees every block referenced from the subtree of the vertex at the current
// position.
int tree_free_subtree();
// Frees `block` after every cursor node on it went stale.
int tree_free_block(int32_t block);

// ---- values (tree_store.cpp) --------------------------------------------------
// Encoded size of a key or plain data value: bytes, or the error.
int tree_key_size(int value_type, const void* value, int* key_type);
int tree_data_size(int value_type, const void* value, int* data_code);
// Writes an encoded key / plain data value at p (size from the calls above).
void tree_put_key(uint8_t* p, int key_type, const void* value);
void tree_put_data(uint8_t* p, int data_code, const void* value);
// Byte data at the vertex at the current position, whose data is EMPTY.
int tree_store_long(const TREE_BYTES* pair);
int tree_store_short(const TREE_BYTES* pair);

// ---- capture hook (tree_capture.cpp) -------------------------------------------
// The access layer's capture setting shared with the tree engine: with the
// handle's capture switch set, a rewrite (op 26) or a delete (op 35) first
// copies the vertex's old data (kind 'v') or old key (any other kind) into
// `buffer` (256 bytes) with its value type.
struct TreeCapture {
    int kind = 0;
    uint8_t* buffer = nullptr;
    int op = 0;
    int value_type = 0;
};
TreeCapture& tree_capture();
void tree_capture_old(int op);

// ---- actions (tree_insert.cpp, tree_delete.cpp, tree_save.cpp) ------------------
int act_edit(int op);         // 26..28, 32..38
int act_insert(bool with_data);
int act_rewrite();
int act_delete_vertex();
int act_delete_data();
int act_save();               // Sav_Prc
int act_restore();            // Rst_Prc

}  // namespace zepa
