// DA file control: the control block DAFILE of an open DA file and the file
// operations of the DA layer (open in its seven modes, create, header read
// and upgrade, commit, close, journal switch, shutdown). The stored format is
// documented in da_format.h; the block cache in block_cache.h; the undo
// journal and crash recovery in undo_journal.h and recovery.h.
//
// One DAFILE per file per process, shared by every open of that file. All
// functions run under the API lock. Every failure is reported through the DA
// error report (dio_error_named) where it arises, and returned.
#pragma once

#include <cstdint>

#include "da_format.h"
#include "os_layer.h"

namespace zepa {

struct DAFILE;
struct DA_TRACK;

// The opener's tracking callbacks: word e + 1 is called for event e as
// callback(event, track); word 0 is never called.
using DA_TRACK_FN = int (*)(int event, DA_TRACK* track);
struct TRACK_DESC {
    void* word0 = nullptr;
    DA_TRACK_FN on_event[7] = {};
};

enum DaTrackEvent : int {
    DA_EV_OPEN = 0,
    DA_EV_CLOSE = 1,
    DA_EV_TRANS_BEGIN = 2,
    DA_EV_TRANS_END = 3,
    DA_EV_TRANS_BREAK = 4,
    DA_EV_COMMIT = 5,
    DA_EV_WRITE = 6,
};

// The track record of a local file opened with a TRACK_DESC.
struct DA_TRACK {
    const char* name;
    int result;
    int32_t counter;
    intptr_t extra;
    TRACK_DESC desc;
};

// The cipher operations (slots 0..3 in this order). Installed by cry_install;
// null while no cipher exists, and then a file with CRYP or PSW gives -150.
struct CRY_OPS {
    // Derives the file's key from `password` into the DAFILE and stores the
    // key-check block in the header copy. 0.
    int (*make_key)(DAFILE* f, const char* password);
    // Checks `password` (or the built-in password, or the callback's answer)
    // against `stored_check` and puts the key into the DAFILE: 0, -106, or
    // the callback's negative result. With stored_check null the callback's
    // answer goes to password_buf (33 bytes) and its result is returned.
    int (*get_password)(DAFILE* f, const uint8_t* stored_check, const char* password, bool builtin,
                        char* password_buf);
    int (*decrypt_block)(DAFILE* f, uint8_t* block);  // in place, by the file's key: 0
    int (*encrypt_block)(DAFILE* f, uint8_t* block);
};
extern const CRY_OPS* dio_cry_ops;

// The remote operations table belongs to the network client; until it is
// installed the pointer is null and a file on a server gives -124.
struct RMT_OPS;
extern const RMT_OPS* dio_rmt_ops;

// Hooks of the transaction layer, which fills them (trans_state.cpp); a null
// hook means no transaction. `active` tells
// whether a transaction is open; `end_for_close` ends it when a file of it
// is closed; `mark_changed` records the first change of a file in it.
struct DIO_TRANS_HOOKS {
    bool (*active)() = nullptr;
    int (*end_for_close)(DAFILE* f) = nullptr;
    void (*mark_changed)(DAFILE* f) = nullptr;
};
extern DIO_TRANS_HOOKS dio_trans_hooks;

constexpr char DAFILE_MAGIC[4] = {'F', 'C', 'B', '\0'};
constexpr int DA_SERVER_NAME_SIZE = 16;

struct DAFILE {
    char magic[4];
    char name[OS_PATH_BUF];        // full local name, or the path on the server
    int handle;                    // OS handle, -1 while closed
    int sj_handle;                 // undo journal handle, -1 while closed
    int32_t open_count;
    int32_t block_limit;           // 1 GiB / block size
    DAFILE* next;                  // process-wide list
    int32_t first_buf;             // first cached buffer of the file, -1 none
    uint32_t serial;               // mixed into the cache hash
    char server[DA_SERVER_NAME_SIZE];
    int connection;
    DA_HEADER hdr;                 // in-memory header; flags carry the working bits
    char trans_state;              // 0, 'r', 'w', 'Z'
    int trans_index;
    char trans_access;             // 0, 'r', 'w'
    uint8_t key[32];               // cipher key
    DA_TRACK* track;
    int64_t sj_size;               // bytes of the open undo journal
    bool sj_failed;                // a journal write failed: no change until a commit
    bool sj_unflushed;             // journal writes wait for the flush before a block write
    bool blocks_out;               // a block of this period went to the disk: each journal
                                   // record is flushed at once
    bool modified;                 // changed since the open: the last close may cut the file
    bool flush_failed;             // a flush of the file or its journal failed: the kernel
                                   // may have dropped pages of the period, so no commit may
                                   // declare them durable; the journal stays for the next open
    int rollback_failed;           // the code of a failed break rollback, else 0: the file's
                                   // blocks are neither read nor committed again in this
                                   // process, and its next open recovers it
};

// Open mode word: low byte the letter, then these bits.
enum DaOpenBits : int {
    DA_MODE_USE_SJ = 0x100,
    DA_MODE_NO_SJ = 0x200,
    DA_MODE_DEFERRED = 0x300,
    DA_MODE_BITS = 0x300,
    DA_MODE_QUIET = 0x400,
};

// dio_commit counter values that select the forced variants.
constexpr int DA_COMMIT_FORCED = -17;
constexpr int DA_COMMIT_LINKED = -18;

DAFILE* dio_open(int* err, const char* name, int mode, int* user_size, const char* password,
                 const TRACK_DESC* track);
DAFILE* dio_open_plain(int* err, const char* name, int mode, int* user_size, const char* password);
DAFILE* dio_open_ro(int* err, const char* name, int* user_size, const char* password);
int dio_commit(int* err, DAFILE* f, int* counter);
int dio_close(int* err, DAFILE* f, int* counter);
int dio_set_journal(DAFILE* f, bool on);
void dio_cleanup();

// ---- shared with the cache, the journal and recovery -----------------------
DAFILE* dio_first_file();
bool dio_file_valid(const DAFILE* f);        // in the list with its magic
bool dio_is_remote(const DAFILE* f);
// Reports `code` with the file's names (server, file) and returns it.
int dio_report(const DAFILE* f, int code, int message = 0);
// Writes the 163-byte in-memory header at offset 0 (no flush): 0 or -112.
int dio_write_header(DAFILE* f);
// Flushes the file's data: 0, or -112, and then the file takes no commit
// any more in this process (flush_failed).
int dio_flush_file(DAFILE* f);
// Raises tracking event `event` when the file has a track record.
void dio_track_event(DAFILE* f, int event, int result, int32_t counter, intptr_t extra);
// Reads and validates the header of f->name into f (Part of dio_open, also
// used by the rollback of a file that is not open). mode is the letter,
// mode_bits DaOpenBits; with skip_recovery the recovery check does not run.
// On failure the handle it opened is closed.
int dio_read_header(DAFILE* f, int mode, int mode_bits, const char* password, bool skip_recovery,
                    bool* create);
int dio_reopen_rw(DAFILE* f);
// The checks of a header read (block and user size, time, generation, block
// count within the block limit, free chain head): 0 or -125.
int dio_validate_header(const DA_HEADER& h);
void dio_clear_read_bits(DA_HEADER& h);
int dio_block_limit(int block_size);

}  // namespace zepa
