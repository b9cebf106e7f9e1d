// The server's DA files: the table of open DA files (one entry per file,
// shared by every client that opens it), the block cache in front of them
// and each file's undo journal, in the engine's journal format.
//
// A client may read, write and close only entries it opened (its slot is in
// the entry's client list), and write only entries opened for update. One
// file reached under two names is one entry: entries are matched by device
// and inode. Every block length is bounded by the file's block size.
//
// Write-ahead rule: before the first dirty block of a commit period reaches
// the disk the header is written with UNCOMPLETE and the journal is flushed;
// a block below the committed length ("space") gets its before-image in the
// journal before its first change, so a crash restores the last commit. A
// journal still holding a finished period is cut back before the header is
// marked, so it never undoes a commit. An open that finds UNCOMPLETE rolls
// the file back from its journal first; without one (only new blocks
// reached the disk) the committed header goes back and the file is cut to
// its committed length.
//
// Only the server thread runs this code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "da_format.h"

namespace zepa::srv {

constexpr int kDaTableSize = 240;
constexpr int kClientListSize = 240;
constexpr int kCacheMinBuffers = 512;
constexpr int kCacheMaxBuffers = 32767;


struct SRV_DAENTRY {
    std::string path;
    uint64_t dev = 0, ino = 0;
    int handle = -1;
    int journal = -1;
    int users = 0;  // 0: a free entry
    int mode = 0;   // 'u' or 'r'
    int transfer_size = 0;
    int first_buffer = -1;
    DA_HEADER hdr;  // the flags word is the server's state of the file
    // The header of the last commit (or of the open): what the disk holds
    // outside a commit period, and what a period goes back to. It is the
    // journal's header copy and, marked UNCOMPLETE, the header written
    // before a period's first block, so a period that left no journal is
    // undone from the header on disk alone.
    DA_HEADER committed;
    // A break whose rollback failed: the disk holds part of the period. The
    // file is neither read, written nor committed, and its last close keeps
    // the UNCOMPLETE mark and the journal, until a rollback succeeds (a
    // later break, or the next open).
    int rollback_failed = 0;
    std::vector<int> clients;  // one slot number per open
    // Blocks whose before-image the journal holds for the current period
    // (cleared with the journal's records when it is cut back to its header).
    std::vector<bool> journaled;
};

// Start-up and shutdown of the DA service: sizes the cache from the memory
// budget (Q7SERV_MEMORY overrides it, in bytes). 0, -1 too little memory,
// -2 an unfinished local commit ("ZP$$$$$$.$SJ" in state '+').
int srv_dacache_init();
void srv_dacache_free();
int srv_cache_buffers();
int srv_cache_used();
const SRV_DAENTRY* srv_da_entry(int index);  // null for a bad index or a free entry

// The requests (full paths confined to the data root). Results are file
// indices or negative codes.
int srv_da_create(const std::string& path, int flags, int block_size, uint8_t header_out[DA_HEADER_SIZE]);
int srv_da_open(const std::string& path, int mode, int flags, const uint8_t password[32], int client_block_size,
                uint8_t header_out[DA_HEADER_SIZE]);
int srv_da_reopen(int index);
int srv_da_close(int index);
// length in/out: bit 0x8000 lets any block through.
int srv_da_read_block(int index, int32_t block, int* length, uint8_t* data);
int srv_da_write_block(int index, int32_t block, int length, uint8_t* data);
// The current client holds the entry (its slot is in the client list).
bool srv_da_held(int index);
// Closes everything a client holds when its connection ends; the first
// error, or 0. Every entry is closed even after an error.
int srv_client_close_all(int slot);
// The transaction service's side of an entry (no client check: the
// service checks the holder itself). Commit: every dirty buffer written
// back and the commit period finished on disk. Roll back: the dirty buffers
// dropped unwritten and, when blocks of the period reached the disk, the
// file restored from its undo journal. 0 or a negative code.
int srv_da_commit(int index);
int srv_da_roll_back(int index);
bool srv_da_held_by(int index, int slot);
DA_HEADER& srv_da_header(int index);
// Builds block 1 of a new Tree file.
void srv_da_init_root_block(uint8_t* block, const DA_HEADER& h, int block_size);
// The undo journal name of a DA file: the extension's first character and
// "SJ", or ".0SJ".
std::string srv_journal_name(const std::string& path);
// A path that a client may not open as a DA file: the server's own files
// (log, acknowledgement file, user list, configuration) and journals.
bool srv_path_reserved(const std::string& full);

}  // namespace zepa::srv
