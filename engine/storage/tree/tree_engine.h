// The tree engine's internal interface: the working state shared by every
// tree function during one request, the handle and cursor-node functions,
// the request runner, the codecs, navigation and the report.
//
// All of it runs under the API lock. The state is valid only while one
// request runs; between requests the current handle keeps its cursor block
// pinned until a request on another handle, its close or a transaction step
// releases it.
#pragma once

#include <cstdint>

#include "q7zepa32.h"
#include "dafile.h"
#include "tree_format.h"

namespace zepa {

// ---- codes -------------------------------------------------------------------
enum TreeErr : int {
    TE_VERSION = -15, TE_NO_ARG = -16, TE_NO_MEMORY = -17, TE_EMPTY_FILE = -18, TE_HANDLE = -19,
    TE_NOTHING_ABOVE = -20, TE_OP = -21, TE_LEVEL = -22, TE_REMOTE = -23, TE_READ_TRANS = -24,
    TE_HAS_DATA = -26, TE_KEY_TYPE = -28, TE_KEY_CLASS = -29, TE_DATA_TYPE = -30,
    TE_KEY_LONG = -31, TE_DATA_LONG = -32, TE_READ_ONLY = -42, TE_SLOT = -45, TE_NO_OP = -46,
    TE_DAMAGED = -47,
};

enum NodeKind : uint8_t { NK_DN_ROOT_LINK = 0, NK_LEVEL = 1, NK_HOP = 2, NK_BASE = 3 };

constexpr char TREECB_MAGIC[4] = {'T', 'R', 'E', '\0'};
constexpr char TREECB_RELEASED[4] = {'T', 'R', 'e', '\0'};

inline DAFILE* tree_file(const TREECB* h) { return static_cast<DAFILE*>(h->file); }
bool tree_magic_ok(const TREECB* h);       // "TRE\0"
bool tree_released(const TREECB* h);       // "TRe\0"

// ---- the engine state -------------------------------------------------------------
struct TreeState {
    TREECB* cur = nullptr;      // current handle
    uint8_t* blk = nullptr;     // user area of the current block (pinned)
    int32_t blkno = 0;          // its block number, 0 when none
    int off = 0;                // current vertex in the vertex area
    TREE_REQ* req = nullptr;    // current request
    int result = 0;
    bool key_converted = false, data_converted = false;
    bool searched = false;      // a key search ran in this request
    int long_nesting = 0;       // the engine itself walks long data
    int split_pending = 0;      // a block copy waits for its split (tree_edit.h)
    bool ref_pending = false;
    int hops = 0;               // references followed by the running op
    uint8_t valid_key[32] = {};  // valid-type tables, rebuilt at every open
    uint8_t valid_data[32] = {};
};
TreeState& tst();

// The current block as a TreeBlock (-47 when its used count is damaged).
int cur_block(TreeBlock& b);
// Decodes the vertex at the current position.
int cur_vtx(Vtx& v);
inline STACK* cur_top() { return tst().cur->top; }

// ---- cursor nodes (tree_nodes.cpp) --------------------------------------------------------
STACK* node_alloc();               // zero-filled, or null
void node_free(STACK* n);
void node_free_chain(STACK* n);    // a whole list
int node_push(STACK** top, uint8_t kind, uint8_t state, int32_t block, int32_t offset);
// Copies nodes from `src` down to and including the first frame base, kept in
// order: 0 or -17.
int node_copy_to_base(const STACK* src, STACK** out);
size_t node_in_use();
// Frees every chunk when no node is in use (always with force: detach).
void node_release_chunks(bool force = false);

// ---- handles (tree_handle.cpp, tree_dup.cpp) ---------------------------------------
TREECB* maketrcb(int* err, DAFILE* f);
TREECB* tree_open(int* err, const char* name, int mode, int* user_size, const char* password,
                  const TRACK_DESC* track, int wait);
void tree_init_types();
int q7trcltr(TREECB* h);
int actd_p(TREECB* src, TREECB** slot);
int actr_c(TREECB* releaser, TREECB** slot);
void tree_unlink_trans(TREECB* h);
// The transaction end's form of Rem_Cpy: releases a duplicate but keeps its
// memory, marked "TRe\0", so that its slot can be made again.
void tree_release_dup_keep(TREECB* dup);
// The number the next duplicate's trace name "C?py<n>" gets (1..10000): the
// trace replayer sets it so that a replayed duplicate has its recorded name.
void tree_set_next_dup_number(int n);
void tree_cleanup();
TREECB* tree_all_handles();
void tree_push_all(TREECB* h);
void tree_remove_from_all(TREECB* h);
void tree_ring_remove(TREECB* h);
void tree_ring_insert_after(TREECB* pos, TREECB* h);

// The transaction layer's calls for trees: where a handle's file joins or
// ends a transaction. Null until the transaction layer installs them; a null
// entry does nothing and succeeds (only files on a server need them, and
// those cannot be opened before the network layer exists).
struct TreeTransOps {
    int (*begin)(TREECB* h, int mode, int wait) = nullptr;   // a transaction over h
    int (*end)(TREECB* h) = nullptr;                         // q7TransEnd
    int (*end_for_close)(TREECB* h) = nullptr;               // close inside a transaction
    int (*cursor)(TREECB* h, TREECB* source, int flag) = nullptr;  // server cursor: open/duplicate
    int (*release)(TREECB* h) = nullptr;                     // server cursor: close
    void (*unlink)(TREECB* h) = nullptr;                     // leave the transaction's list
    // A cursor correction of a tree on a server file (kinds 1..5, payload
    // as the tree engine's correction records, tree_fix.cpp).
    int (*batch)(int kind, TREECB* h, void* data) = nullptr;
};
extern TreeTransOps tree_trans_ops;

// The payload of correction kind 6, a cursor path replaced: the nodes of
// the old path, from its level node through its hops to the node below
// them. The new path is the current cursor's.
constexpr int TREE_PATH_NOTE_MAX = 64;
struct TreePathNote {
    int count = 0;
    STACK nodes[TREE_PATH_NOTE_MAX] = {};
};
bool tree_trans_open();   // a transaction is open (the DA layer's hook)

// ---- the request (tree_request.cpp) -------------------------------------------------------
int tree_request(TREECB* h, int nav, int act, int key_type, void* key, int data_type, void* data,
                 int supplied);
int tree_filter(uint8_t* nav, uint8_t* act, TREECB* h);
int tree_run(TREECB* h, TREE_REQ* first);
int tree_set_error(int code);
int tree_after_op();
const char* tree_op_name(int op);     // 7 characters
bool tree_op_takes_key(int op);
bool tree_op_takes_data(int op);
// The arguments op needs: 1 a key pointer, 2 a data pointer.
int tree_op_required(int op);

// ---- codecs (tree_codec.cpp) ------------------------------------------------------------
// Value type of a stored key type / data code.
int value_type_of_key(int key_type);
int value_type_of_data(int data_code);
// Key class: 0 EMPTY, 1 TEXT, 2 integer, 5 FLOAT, 6 DOUBLE; -1 MinKEY.
int key_class_of_stored(int key_type);
int key_class_of_value(int value_type);
// Compares the search value of `value_type` with the stored key of v: +1
// value greater, 0 equal, -1 smaller. MinKEY: +1. NaN is equal to NaN and
// above every number.
int tree_cmp_key(const void* value, int value_type, const TreeBlock& b, const Vtx& v);
// tree_cmp_key for a text value whose strlen is `len`, measured once for a
// whole search: the same result, by one memcmp.
int tree_cmp_text_key(const char* value, size_t len, const TreeBlock& b, const Vtx& v);
int tree_compare_keys(const void* value, const void* stored, int key_type);
// Text limit: 0, or the limit error (key -31, data -32).
int tree_text_fits(const char* text, bool key, int usable);
// Loads the stored key of v into `out` (type-dependent size, text 256 bytes).
void tree_load_key(const TreeBlock& b, const Vtx& v, void* out);
// Loads plain data of v into `out`: 0; byte data is read by tree_read_bytes.
int tree_load_data(const TreeBlock& b, const Vtx& v, void* out);
float tree_stored_f32(const uint8_t* p);
double tree_stored_f64(const uint8_t* p);

// ---- navigation (tree_nav.cpp, tree_search.cpp) ----------------------------------------
int tree_goto(int32_t block, int offset);
int tree_load_top();
void tree_release_current();
int tree_push_stale(TREECB* h);
int nav_handler(int op);           // ops 3..21
int nav_lvl_next();
int nav_dn_first();
int nav_up_stk();
int nav_key_search(bool down);
int nav_follow_refs(bool skip_minkey);
int nav_pop_to_parent();
int nav_step_in(const Vtx& v, int* child);
// The first vertex of the run that holds node n (in the current block): the
// parent's first child when the run starts in the parent's subtree, else
// offset 0 of the block.
int nav_run_start(const STACK* n, int* start);
// The hop bound of reference chains: one op follows at most about twice as
// many references as the file has blocks, so a reference cycle in a damaged
// file ends in -47. nav_hop counts one (false: over the bound).
int32_t nav_hop_limit();
bool nav_hop();
// True when `block` already holds a run of the current level's path (the
// current block or a hop's): following a reference there would cycle.
bool nav_ref_cycles(int32_t block);

// ---- read actions (tree_read.cpp) ------------------------------------------------------------
int act_read(int op);              // 29, 30, 31

// ---- report and trace (tree_report.cpp, tree_trace.cpp) ---------------------------------
void tree_report_result(int mode);
void tree_report(int code, int switches);
void tree_report_register_key(const TREE_REQ* req);
void tree_trace_op(TREECB* h, int op);
void tree_trace_pair(TREECB* h, const TREECB* other, int op);
void tree_trace_close(TREECB* h);

}  // namespace zepa
