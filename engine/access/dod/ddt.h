// The description layer's internal interface: the description handle
// (DDTCB) with its path stack and vertex cache, the stored layout of a
// description inside a Dod file, and the functions that the Dod exports and
// the access paths call. Everything here runs under the API lock.
//
// Dod file layout. The tree of a Dod file has one vertex on its top level,
// the text key "DDT" without data; below it four sections with long keys:
//   1  the vertex counter: the data (long) of the section vertex itself, the
//      highest vertex number given out so far (17 in a new file);
//   2  the vertex records: long key = vertex number, data = the 26-byte
//      record below (byte data, type 15);
//   3  the name index: text key = a vertex name; below it long key = the
//      parent's number (0 for the root), data (long) = the vertex number;
//   4  the attributes: long key = vertex number; below it long key = the
//      attribute code; below that long key = line index 0, 1, ...; data =
//      one line of text.
// Attribute codes: 5 the name (line 0) and the further lines given at the
// create, 7 vertex data (path of a reference or list vertex), 8 and 9 the
// value-index structures of DodAttr, 27 the caller's own area.
//
// The vertex record (little-endian, 26 bytes):
//   0  u8  vertex type (17 inner, 18 key level, 19/20 grouping, 12 list,
//          14 reference, else the value type of a leaf)
//   1  i32 parent number (0 for the root)
//   5  i32 next sibling (0: last of its level)
//   9  i32 first child (0: none); for a reference the target's number
//  13  3 bytes number format
//  16  u8  flags: 0x01 K, 0x02 key declared (key level), 0x04 KL,
//          0x10 index requested, 0x20 value index
//  17  u8  key type of a key vertex
//  18  8 bytes written 0
// Vertex numbers 0, 1 and 2 never name a vertex: 0 is "none" in a link, the
// cache uses 1 for "not yet known".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "q7zepa32.h"

namespace zepa {

constexpr int32_t DDT_ROOT = 17;
constexpr int DDT_RECORD_SIZE = 26;
constexpr int DDT_NAME_MAX = 255;  // characters of a name (and of every text buffer)
constexpr const char* DDT_ROOT_NAME = "ZEPA_ROOT";

enum DdtSection : int32_t { SEC_COUNTER = 1, SEC_RECORDS = 2, SEC_NAMES = 3, SEC_ATTRS = 4 };
enum DdtAttrCode : int32_t { ATTR_NAME = 5, ATTR_DATA = 7, ATTR_INDEX = 8, ATTR_INDEX_PATH = 9 };

enum DdtFlag : uint8_t {
    DF_K = 0x01, DF_KEY_DECLARED = 0x02, DF_KL = 0x04, DF_INDEX_REQ = 0x10, DF_INDEX = 0x20
};

enum DdtType : uint8_t {
    DT_NONE = 0, DT_TEXT = 1, DT_LONG = 4, DT_FLOAT = 5, DT_DOUBLE = 6, DT_LIST = 12, DT_REF = 14,
    DT_BYTES = 15, DT_INNER = 17, DT_KEY_LEVEL = 18, DT_GROUP1 = 19, DT_GROUP8 = 20, DT_DATE = 43,
    DT_TIME = 45
};

enum DdtErr : int {
    DE_NO_CHILD = -9, DE_NOT_FOUND = -10, DE_BEFORE = -11, DE_AFTER = -12, DE_INVALID = -14,
    DE_NO_ARG = -16, DE_READ_ONLY = -42, DE_STRUCT = -51, DE_MEMORY = -53, DE_NO_DDT = -54,
    DE_HANDLE = -55, DE_NO_RECORD = -56, DE_ROOT = -57, DE_OP = -58, DE_LEVEL = -59, DE_LEAF = -60,
    DE_KEY_TYPE = -61, DE_NOT_INDEXED = -62, DE_TYPE = -63, DE_EXISTS = -64, DE_NOT_VERTEX = -65,
    DE_HAS_CHILDREN = -66, DE_KEY_LEVEL_FULL = -67, DE_KEY_LEVEL_ENTRY = -68, DE_SECOND_KEY = -69,
    DE_K_PLACE = -72, DE_REF_REF = -73, DE_OWN_SUBTREE = -75, DE_NOT_COPY = -76,
    DE_NOT_UNIQUE = -77, DE_MOVE = -78
};

// Path node states; a state s gives the result -(s + 8).
enum DdtState : uint8_t {
    PS_ON = 0, PS_EMPTY = 1, PS_NOT_FOUND = 2, PS_BEFORE = 3, PS_AFTER = 4, PS_DELETED = 6
};

// The vertex record, decoded.
struct DdtRecord {
    uint8_t type = 0;
    int32_t parent = 0, next = 0, child = 0;
    uint8_t format[3] = {0, 0, 0};
    uint8_t flags = 0;
    uint8_t key_type = 0;
    int32_t via_ref = 0;  // in memory only: reached through a reference
};
void ddt_encode_record(const DdtRecord& r, uint8_t out[DDT_RECORD_SIZE]);
DdtRecord ddt_decode_record(const uint8_t in[DDT_RECORD_SIZE]);
bool ddt_type_allowed(int type);
bool ddt_type_has_children(int type);  // 0, 17, 18, 19, 20

// One node of the path stack. A frame node (vertex 0) starts a frame made by
// Dn_Root or Sav_Prc and keeps the local level of the frame below it.
struct DDT_PATH {
    DDT_PATH* next;
    uint16_t saved_level;  // frame node: the local level to restore
    uint8_t mark;          // frame node: bit 0 a save point of Sav_Prc
    uint8_t state;         // DdtState
    int32_t vertex;        // 0 on a frame node
    int32_t extra;         // copied along with the vertex (the access layer's)
};

// The seven move links of a slot, indexed through ddt_link_index.
enum { LINK_COUNT = 7 };
int ddt_link_index(int op);  // -1: the move records no link

// One cached vertex description.
struct DDT_SLOT {
    int32_t number;      // while free: the next free slot
    int32_t parent_key;  // the parent under which it was found (0 at level 0)
    int32_t link[LINK_COUNT];  // vertex last reached by a move; 1 unknown, 0 none
    int32_t target;      // of a reference, else 0
    DdtRecord rec;       // the record as loaded (a followed reference: its target's)
    LD_TEXT* name;       // the name, when the vertex was looked up by name
    int16_t num_next, num_prev, name_next, name_prev, use_newer, use_older;
    int32_t sflags;      // bit 0 reached through a reference, bit 1 by a type move
};

constexpr char DDTCB_MAGIC[4] = {'D', 'D', 'T', '\0'};

// The description handle. Slots and hash arrays follow it in one allocation.
struct DDTCB {
    char magic[4];
    TREECB* vh;         // vertex handle: sections 2 and 4
    TREECB* nh;         // name handle: sections 1 and 3
    DDTCB* next_open;   // list of all open descriptions
    DDTCB* ring;        // next description sharing these tree handles
    DDT_PATH* top;      // path stack; its bottom node holds the root 17
    uint8_t trace;      // 1 trace lines, 2 also the DN line
    char trace_name[12];
    uint8_t copy;       // 1 for a duplicate made by Dup_Prc
    int16_t local_level, global_level;
    TREE_REQ cmd;       // the current command
    uint8_t report;     // report switches (1 after open)
    int16_t free_head, oldest, current;
    uint8_t follow_refs;
    uint8_t read_only;  // opened 'r' or 'g': write commands are refused
    char seen_trans;    // the file's transaction state at the last command
    int16_t nslots;
    DDT_SLOT* slots;
    int16_t* num_hash;   // 2n bucket heads (slot indices)
    int16_t* name_hash;
};

// ---- module state ----------------------------------------------------------------
struct DdtModule {
    DDTCB* open_list = nullptr;
    DDTCB* cur = nullptr;
    int32_t cur_vertex = 0;
    int read_rc = 0, write_rc = 0;
    DdtRecord rec;            // the record last loaded
    int32_t rec_target = 0;   // target number of a loaded reference
    TREE_REQ remembered{};    // the command of the last not-found result (trace)
    char remembered_key[256] = {};
    bool have_remembered = false;
    int write_pos = 0;        // 0 none, 1 after Lvl_Key, 2 after Dn_Key
    int trace_letter = 0;     // the command's data letter, before the runner overwrites it
    int slot_setting = 80;
    // Counts the resets of any description's cache and the attribute
    // cursors handed to applications: a value read from a description's
    // attributes and kept by another layer is valid while it stands.
    uint32_t attr_epoch = 0;
};
DdtModule& ddt();

// ---- open, close, handles (ddt_open.cpp) ----------------------------------------------
DDTCB* q7ddtop(int* err, const char* name, char mode, int* user_size, const char* password, int wait);
DDTCB* ddt_open_plain(int* err, const char* name, char mode, int* user_size, const char* password);
int q7ddtcl(DDTCB* d);
DDTCB* gettabl();
void ddt_free_handle(DDTCB* d);  // names and path freed, memory given back
DDTCB* ddt_find_open(const char* file_name);
bool ddt_magic_ok(const DDTCB* d);
void ddt_free_all();
// Requests a slot count for handles allocated later: accepted only while no
// description is open and for 2 <= n <= 989. Returns the count in force.
int ddt_set_slot_count(int n);
void ddt_report(int mode, int code, const DDTCB* d);

// ---- tree access on the two handles (ddt_tree.cpp) --------------------------------------
// One tree request on h; the result as the tree gives it.
int ddt_tree(TREECB* h, int nav, int act, int key_type, const void* key, int data_type, void* data,
             int mask);
// Moves h onto its "DDT" vertex (level 1).
int ddt_at_top(TREECB* h);
// Moves h into section `sec`, onto key `key` (Lvl/Dn_Key): the tree result.
int ddt_at_record(TREECB* h, int32_t sec, int32_t key);
// Reads the 26-byte record of v through h into rec: 0, -56 when missing, -51
// when the stored data is not a 26-byte record.
int ddt_read_record(TREECB* h, int32_t v, DdtRecord* rec);
int ddt_write_record(DDTCB* d, int32_t v, const DdtRecord& rec);
// Rd_Dat of the vertex at h's cursor, accepted only with the stored type:
// a long, or a text (out: 256 bytes). -51 for any other stored value.
int ddt_read_long(TREECB* h, int32_t* out);
int ddt_read_text(TREECB* h, char* out);
// Name index: the number of the vertex named `name` under `parent`: -10 when
// there is none.
int ddt_name_lookup(DDTCB* d, const char* name, int32_t parent, int32_t* number);

// ---- loading and navigation primitives (ddt_load.cpp) -----------------------------------
int ddt_load_vertex(int32_t v);  // into ddt().rec, for ddt().cur
int ddt_find_child_by_name(DDTCB* d, int32_t parent, const char* name, int32_t* out);
int ddt_find_child_by_number(DDTCB* d, int32_t parent, int32_t v);
// A vertex named `name` anywhere: 0 and its number, -10 missing, -77 not unique.
int ddt_find_name_anywhere(DDTCB* d, const char* name, int32_t* out);
TREECB* ddt_vertex_cursor(int* err, DDTCB* d, const int32_t* v, int code);
int ddt_user_release(DDTCB* d, TREECB* cursor);

// ---- the vertex cache (ddt_cache.cpp) ----------------------------------------------------
int16_t ddt_cache_find_number(DDTCB* d, int32_t v, int32_t parent);
int16_t ddt_cache_find_name(DDTCB* d, const char* name, int32_t parent);
// Stores the record just loaded (ddt().rec) for v under parent; records the
// link of move `op` in the slot that was current; makes it current. The
// name is kept when given. The slot, or 0 when none could be had.
int16_t ddt_cache_store(DDTCB* d, int32_t v, int32_t parent, int op, const char* name, int32_t sflags);
void ddt_cache_touch(DDTCB* d, int16_t s);
void ddt_cache_reset(DDTCB* d);
// After a change of the file: every description of the ring resets its
// cache and reloads its current vertex; `deleted` (non-zero) marks path
// nodes that hold that vertex.
void ddt_invalidate(DDTCB* d, int32_t deleted);
void ddt_cache_free_names(DDTCB* d);
DDT_SLOT* ddt_cur_slot(DDTCB* d);

// ---- the path stack (ddt_path.cpp) -------------------------------------------------------
DDT_PATH* ddt_node_new();
void ddt_node_free(DDT_PATH* n);
void ddt_node_spares_free();  // the kept spare nodes back to the heap
int ddt_push(DDTCB* d, int32_t v, uint8_t state);   // a vertex node: both levels + 1
int ddt_push_frame(DDTCB* d, uint8_t mark);         // a frame node keeping the local level
void ddt_pop(DDTCB* d);                              // one node (a frame restores the level)
void ddt_pop_all(DDTCB* d);
int32_t ddt_parent_key(const DDTCB* d);              // the vertex below the top, 0 at level 0
const DDT_PATH* ddt_node_below(const DDTCB* d);      // the vertex node below the top, or null
// The slot of the top node's vertex (found or loaded): 0 or an error.
int ddt_top_slot(DDTCB* d, int16_t* out);
// Finds or loads v under parent `parent` and makes it current, recording the
// link of move `op`: 0 or an error.
int ddt_reach(DDTCB* d, int32_t v, int32_t parent, int op, const char* name = nullptr, int32_t sflags = 0);

// ---- commands (ddt_command.cpp, ddt_moves.cpp, ddt_read.cpp) -----------------------------
int ddt_read(DDTCB* d, int nav, int act, int key_type, void* key, int data_type, void* data, int mask);
int ddt_write(DDTCB* d, int nav, int act, int key_type, void* key, int data_type, void* data, int mask);
int ddt_read_run(DDTCB* d, TREE_REQ* cmd);
int ddt_write_run(DDTCB* d, TREE_REQ* cmd);
int ddt_move(DDTCB* d, int op);
// The vertices from the root 17 down to v, read from the records' parent
// fields: 0, or -51 when the chain does not end at the root.
int ddt_ancestors(DDTCB* d, int32_t v, std::vector<int32_t>* chain);
int ddt_read_action(DDTCB* d, int op);
int ddt_write_action(DDTCB* d, int op);
int ddt_rd_key(DDTCB* d);
int ddt_rd_dat(DDTCB* d);
int ddt_dup_prc(DDTCB* d, DDTCB** slot);
int ddt_rem_cpy(DDTCB* d, DDTCB** slot);
int ddt_sav_prc(DDTCB* d);
int ddt_rst_prc(DDTCB* d);

// The DDT_DESC exchanged with callers: field offsets (q7zepa32.h).
enum { DESC_SHORT = 30 };
void ddt_desc_from_slot(const DDT_SLOT& s, int32_t number, unsigned char* out);
DdtRecord ddt_desc_to_record(const unsigned char* in);

// ---- attribute lines (ddt_attr_text.cpp) --------------------------------------------------
// Letters: 'C' replace line 0, 'D' read line 0 then delete the vertex's whole
// attribute subtree (unless flag), 'N' line 0, 'R' all lines, 'T' the path
// text of code 7, 'W' append the lines of *text. Text results go to *text
// (a long text) or, for 'N' and 'D', to buf (256 bytes) when buf is given.
int ddt_attr_text(DDTCB* d, int32_t v, int letter, int flag, LD_TEXT** text, char* buf = nullptr);
// The name of v (line 0 of code 5) into buf (256 bytes).
int ddt_vertex_name(DDTCB* d, int32_t v, char* buf);

// ---- writes (ddt_write*.cpp) ----------------------------------------------------------------
int ddt_wrt_vrt(DDTCB* d);
int ddt_upd_vrt(DDTCB* d);
int ddt_del_vrt(DDTCB* d);
int ddt_cpy_vrt(DDTCB* d, int op);
int ddt_cpy_dat(DDTCB* d);
int ddt_next_number(DDTCB* d, int32_t* out);
int ddt_create_vertex(DDTCB* d, int32_t parent, int32_t after, const char* name, const DdtRecord& in,
                      const LD_TEXT* name_text, int32_t* out);
int ddt_delete_subtree(DDTCB* d, int32_t v);

// ---- trace (ddt_trace.cpp) ------------------------------------------------------------------
void ddt_trace(DDTCB* d, const TREE_REQ* cmd, int result);
void ddt_trace_close(DDTCB* d);
// Shared by the traces of the layers above: the base name of a tree's file,
// and a type name (message `message` of "q7tr", at most 14 characters).
const char* trace_file_name(const TREECB* t);
std::string trace_type_name(int message);

// ---- DodAttr (ddt_attr.cpp) -------------------------------------------------------------------
int ddt_attr(DDTCB* d, int level, const char* index_name, const char* key_level_name, int flags);

}  // namespace zepa
