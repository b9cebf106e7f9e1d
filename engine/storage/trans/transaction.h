// Transactions: one process-wide group of tree handles (and through them
// their DA files) that is committed or rolled back as one unit.
//
// Between q7TransBegin and q7TransEnd or q7TransBreak the files of the
// transaction are committed only by the forced commits of this layer. The
// end commits every changed file; when two or more local files changed it
// writes the system journal first (sys_journal.h) and commits them linked,
// so that a crash between the commits rolls all of them back at the next
// open. An end that fails rolls back every local file it changed, including
// those it had already committed through the journal, so that nothing of a
// failed transaction is left for a later close to commit.
//
// State machine (state byte): 0 none; 'r' / 'w' open; 'Z' the last end
// failed. 'Z' is left only by q7TransEnd, which then commits nothing. While
// 'Z' the files of the transaction refuse block access (-147).
//
// All of it runs under the API lock.
#pragma once

#include <cstdint>

#include "q7zepa32.h"
#include "dafile.h"

namespace zepa {

constexpr int TRANS_MAX_TREES = 30;
constexpr int TRANS_MAX_FILES = 30;

struct TransState {
    char state = 0;                   // 0, 'r', 'w', 'Z'
    TREECB* first = nullptr;          // first tree; the chain runs through next_trans
    DAFILE* files[TRANS_MAX_FILES] = {};
    bool changed[TRANS_MAX_FILES] = {};  // first change of a file with access 'w'
    int nfiles = 0;
    char server[16] = {};             // empty for a local transaction
    int connection = -1;
    uint32_t journal_time = 0;        // of the last system journal written
    long serial = 0;                  // shown in the trace; 0 without a server
    // The serial a transaction without server files shows (0 unless the trace
    // replayer sets the one its trace recorded).
    long local_serial = 0;
    // The levels each tree had at the begin (the cursor copy is the tree's
    // snapshot field), restored by a break.
    struct Saved {
        TREECB* tree;
        int16_t local_level, global_level;
    } saved[TRANS_MAX_TREES] = {};
    int nsaved = 0;
};
TransState& trs();

// The transaction's side of the remote operations (slots 8, 9, 11..13, 17
// and 18 of the network client's table). Null until the network client
// installs it; every branch for a file on a server then gives -124.
struct TransRemoteOps {
    int (*begin)(const char* server, int connection, int mode, int wait, int count, DAFILE* const* files);
    // sub: 'e' commit, 'i' acknowledge (with the journal time), 'b' break.
    int (*end)(const char* server, int connection, int sub, uint32_t journal_time);
    int (*batch)(int kind, TREECB* tree, void* data);
    int (*cursor)(TREECB* tree, TREECB* source, int flag);
    int (*release)(TREECB* tree);
    long (*serial_read)(const char* server, int connection);
    int (*serial_advance)(const char* server, int connection);
};
extern const TransRemoteOps* trans_rmt_ops;

// Tree hooks of the tree engine for trees on server files: a cursor
// correction, the server-side cursor opened (flag 0) or duplicated from
// `source` (flag 1), and its close. 0 at once for a local file; -124
// without the remote layer.
int trans_hook_batch(int kind, TREECB* tree, void* data);
int trans_hook_cursor(TREECB* tree, TREECB* source, int flag);
int trans_hook_release(TREECB* tree);

// Installs this layer's entries into the DA layer's and the tree engine's
// hook tables (done once, before the first transaction can begin).
void trans_install_hooks();

// The steps behind the exports (no lock of their own; every failure is
// reported and returned). `handles` is a null-terminated array.
int trans_begin(int mode, int wait, const char* modes, void* const* handles);
int trans_end(void* handle);
int trans_break(void* handle);
// The end that a close inside the transaction runs: the whole transaction
// ends, and a failed end is closed at once, so the close can go on.
int trans_end_for_close();

// ---- internal steps shared by begin, end and break (trans_*.cpp) -----------
// A full copy of a cursor (every node, in order): 0 or -123.
int trans_snapshot_nodes(const STACK* top, STACK** out);
void trans_free_nodes(STACK** top);
// Adds `tree` and every handle of its ring not yet in `list`, each with
// `mode`: 0, or -140 past TRANS_MAX_TREES.
int trans_add_ring(TREECB* tree, char mode, TREECB** list, char* modes, int* count);
// True when `p` starts with the magic of a handle: a tree ("TRE\0", or
// "TRe\0" for a released duplicate), a description ("DDT\0") or an Acs
// path ("ACS\0").
bool trans_is_handle(const void* p);
// The transaction's first tree from what the caller passed to the end or the
// break: the tree, a handle leading to it or a pointer to one; null for
// anything else.
TREECB* trans_resolve_handle(void* handle);
// Commits the changed local files (counter: DA_COMMIT_FORCED or
// DA_COMMIT_LINKED); `committed` gets a mark per file index. 0 or the first
// failure (reported by the DA layer).
int trans_commit_files(int counter, bool* committed);
// Frees the trees' snapshots, releases the duplicates made inside the
// transaction, clears the trees' modes and links and empties the file list.
void trans_release_trees();
// The break's restore of every tree: saved levels and cursor.
void trans_restore_trees();
// Releases the tree engine's current block when it lies in a file of the
// transaction (before its buffers are dropped).
void trans_release_current();
// Sets every listed file's transaction state and access letter, and raises
// `event` for the local ones.
void trans_set_file_states(char state, int event, int result);
// Prints "TREE: %-8.8s    <word>\n" for a traced first tree.
void trans_trace_word(const TREECB* tree, const char* word);
bool trans_traced(const TREECB* tree);

}  // namespace zepa
