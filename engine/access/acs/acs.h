// The access layer's internal interface: the Acs handle (ACSCB, in the
// exported header), the command engine, and the functions the exports, the
// walk and the trace share. Everything here runs under the API lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ddt.h"
#include "q7zepa32.h"

namespace zepa {

constexpr char ACS_MAGIC[4] = {'A', 'C', 'S', '\0'};

enum AcsErr : int {
    AE_NO_ARG = -16, AE_REMOTE = -23, AE_READ_TRANS = -24, AE_READ_ONLY = -42, AE_NO_KEY = -70,
    AE_MEMORY = -81, AE_WRITE_INNER = -82, AE_KEY_TYPE = -84, AE_READ_INNER = -85, AE_MOVE = -86,
    AE_ACTION = -87, AE_WRITE_KL = -88, AE_WRITE_K = -89, AE_NO_KEY_MOVE = -90, AE_NOT_COPY = -91,
    AE_CONVERT = -93, AE_OTHER = -94, AE_HANDLE = -95, AE_DELETE_K = -96
};

// One command as the step exports pass it: mask bit 0 key given, bit 1 data.
struct ACS_CALL {
    ACSCB* acs;
    int move, action;
    int key_type;
    void* key;
    int data_type;
    void* data;
    int mask;
};

// The module state shared by all Acs handles.
struct AcsModule {
    ACSCB* cur = nullptr;
    int last_result = 0;
    int open_count = 0;
};
AcsModule& acs();

bool acs_magic_ok(const void* p);
// The description of an Acs (opaque in the exported header).
inline DDTCB* acs_ddt_of(const ACSCB* a) { return reinterpret_cast<DDTCB*>(a->ddt); }
// Storage class of a value type: 1, 4, 5, 6, 15 their own; dates and times 4;
// every other type 0.
int acs_storage_class(int type);

// ---- handles (acs_handle.cpp) ---------------------------------------------------
ACSCB* acs_open(int* err, const char* dod, const char* tree, int flags, const void* track, int wait);
int q7acccl(ACSCB* a);
ACSCB* acs_alloc();
// The first bytes a copy takes from its source: everything up to the cursor cache.
constexpr size_t ACS_HEAD_SIZE = offsetof(ACSCB, free_slot);

// ---- commands (acs_call.cpp, acs_command.cpp) -------------------------------------
int acs_call(const ACS_CALL& c);
int acs_step(ACSCB* a, TREE_REQ* cmd);
int acs_sync_vertex(ACSCB* a);
// Dup_Prc and Rem_Cpy of an Acs copy.
int acs_dup_prc(ACSCB* a, ACSCB** slot);
int acs_rem_cpy(ACSCB* a, ACSCB** slot);
void acs_report(int mode, int code, const ACSCB* a);
// One request on a data tree, outside the mode filter: the tree's result.
int acs_tree(TREECB* t, int nav, int act, int key_type = 0, const void* key = nullptr, int data_type = 0,
             void* data = nullptr);
// The result of a request that neither moves nor acts (move 21, action 24):
// the cursor state, taken without a tree run when the run would only report
// it (the handle current, local, untraced, its cursor not stale).
int acs_tree_idle(TREECB* t, TREE_REQ* r);
// One command on the description: its result.
int acs_ddt(DDTCB* d, int nav, int act, int key_type = 0, void* key = nullptr, int data_type = 0,
            void* data = nullptr);
// The state of the data tree's cursor top (CURSOR_STATE) and of the description top.
int acs_tree_state(const TREECB* t);
int acs_ddt_state(const DDTCB* d);
// The record of the description's current vertex, or null when its top is
// not on a vertex.
const DdtRecord* acs_current_record(DDTCB* d);

// ---- cursor cache (acs_cache.cpp) ------------------------------------------------
// One step of a path as the descent compiles it; a chain of ACS_FIELD items
// holds it in the cache.
enum AcsStep : uint8_t {
    PI_ROOT = 1, PI_UP = 2, PI_SIBLING = 3, PI_CHILD = 4, PI_STEP = 7,
    PI_GROUP = 0x08, PI_LAST = 0x10, PI_VALUE_KEY = 0x20, PI_K_END = 0x40,
    PI_LIST_END = 0x80  // the step onto a list vertex that ends the path: never makes a key
};
struct AcsPathItem {
    uint8_t kind = 0;      // AcsStep bits
    uint8_t key_type = 0;  // declared type of a value key
    int32_t value = 0;     // vertex number (sibling, child) or level count (up)
    std::string text;      // a value key: the element's text
};
// Slot flags.
enum : uint8_t { SLOT_DROPPED = 0x03, SLOT_FAILED = 0x04 };

void acs_cache_init(ACSCB* a);
// Gives back the data-tree duplicates and the chains of all slots: 0 or the
// first failure below -8 (that slot keeps its duplicate).
int acs_cache_release(ACSCB* a);
// The slot of (vertex, code), found or allocated (the oldest evicted when
// none is free), made the newest. *fresh is set when the slot is new or its
// path failed before.
int acs_slot_find(ACSCB* a, int32_t vertex, int code, bool* fresh);
// Frees the oldest slot: its duplicate released, its chain given back. The
// slot, or 0 when none is in use.
int acs_slot_evict(ACSCB* a);
// Replaces the chain of slot s by `items`. When the field items run out the
// oldest other slots are evicted; when s is itself the oldest its chain is
// dropped (SLOT_DROPPED) and the path is walked every time.
void acs_slot_store(ACSCB* a, int s, const std::vector<AcsPathItem>& items);
std::vector<AcsPathItem> acs_slot_items(const ACSCB* a, int s);
void acs_field_free(ACSCB* a, int first);
// Releases a data-tree duplicate held for `owner`: 0 or the release's result.
int acs_release_dup(TREECB* owner, TREECB** dup);

// ---- path descent (acs_path.cpp) --------------------------------------------------
// Follows the path in attribute code `code` of the current description
// vertex (7: a list vertex's path; with Jmp_Pnt any code). `act` is the
// command's action: for 26, 27, 32 and 33 missing keys of the path are
// made. On success the description stands on the path's end (its node
// marked as reached through a path) and the data tree on its vertex: the
// result is the data cursor's state (0 or -1 .. -8); *k_end is set when the
// path ends on a key vertex, whose entry the data tree then stands on. -6
// when the path cannot be followed (the description gets an invalid node),
// -93 when an element's text is no value of its key type.
int acs_descend(ACSCB* a, int code, int act, bool* k_end);
// The description top was reached through a path.
bool acs_on_path_node(const ACSCB* a);
// Climbs one path node: the description by Up_Stk, the data tree back to
// the level saved in the node below.
int acs_up_one(ACSCB* a);
// Climbs every path node on top of the description.
void acs_climb_out(ACSCB* a);
// The data cursor's node below its top is on a vertex.
bool acs_tree_below_on_vertex(const TREECB* t);

// ---- value index (acs_index.cpp) ------------------------------------------------
// The current vertex has a value index and the upkeep is on.
bool acs_indexed(ACSCB* a);
// The tree engine's capture of the old value around one data request.
void acs_capture_begin(ACSCB* a, uint8_t* buffer);
void acs_capture_end(ACSCB* a);
// After a write of `value` (storage class `type`) on the current vertex:
// the old value's entry removed (when the capture holds one, op 26) and the
// new one made. 0 or a tree error.
int acs_index_write(ACSCB* a, const void* value, int type, const void* old_value, int old_type, int old_op);
// Before a delete of the current vertex: its entries and those of the
// indexed vertices below it removed.
int acs_index_delete(ACSCB* a);

// ---- walk and copy (acs_walk.cpp) ------------------------------------------------------
using AcsWalkStep = int (*)(int event, ACSCB* a, void* context);
int acs_walk(ACSCB* a, int flags, void* context, AcsWalkStep step);
int acs_copy(ACSCB* src, ACSCB* dst, int flag);
// One step of the depth-first walk below `stop_level` (a local level): the
// handle moves on to the next vertex that the accept flags take (0x01
// leaves, 0x02 inner vertices, 0x04 without data, 0x08 with data, 0x10 inner
// on the way down, 0x20 on the way up; acs_walk_step.cpp). 1 on such a
// vertex, 0 when the walk ended, or an error (also in *result). *state
// carries the walk from call to call: 0 ended (or a new walk), 1 after a
// move to a sibling, 3 after a descent, 2 after an ascent or at a vertex
// without children.
int acs_walk_step(int* result, ACSCB* a, int flags, int stop_level, int* state);

// ---- trace (acs_trace.cpp) ---------------------------------------------------------------
int acs_trace(int result, ACSCB* a, const TREE_REQ* cmd);

}  // namespace zepa
