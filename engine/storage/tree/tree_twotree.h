// Operations on two tree handles at once: copies and moves between trees
// (ops 40-43), the merges Add_Tre, Sub_Tre and Crs_Tre (ops 48-50), the
// exported key-level set operations and the attribute walk mAttr.
//
// Only one handle is current at a time. These operations run from inside a
// request on the source handle and drive both handles through nested
// requests (tree_sub): each nested request makes its handle current, runs
// one navigation/action pair through the op table and leaves the outer
// request's record and flags as they were. The operation makes the source
// current again before it returns, so that the outer runner records the
// source's position.
//
// Copies are logical: the source subtree is walked vertex by vertex and
// rebuilt in the target with the ordinary inserts, so the target's own
// block split lays out its blocks and every cursor correction of the
// editing layer applies. No block of one file is copied raw into another.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tree_engine.h"

namespace zepa {

enum TwoTreeErr : int { TE_SIZES = -43, TE_TARGET = -44, TE_MERGE = -45, TE_EXISTS = -36 };

// Makes h current with its cursor top loaded; nothing when it already is,
// unless mode is 3 (reload).
int tree_make_current(TREECB* h, int mode);

// One nested request on h: returns the request's result (0 or minus the
// cursor state, or an error). Traces and reports of h are off while it runs:
// the outer request reports its result once. `out`, when given, receives
// the request record afterwards (key and data types of the vertex reached).
int tree_sub(TREECB* h, int nav, int act, int key_type = 0, void* key = nullptr, int data_type = 0,
             void* data = nullptr, TREE_REQ* out = nullptr);

// Key and data of the vertex at a handle's cursor, read by nested requests.
struct VertexValue {
    int key_type = 0;
    int data_type = 0;      // value type: 0, 1, 4, 5, 6, 15 or 17
    alignas(8) uint8_t key[256] = {};
    alignas(8) uint8_t data[256] = {};
    std::vector<uint8_t> bytes;   // byte data (type 15)
    TREE_BYTES pair{};
    void* data_ptr() { return data_type == TREE_T_BYTES ? static_cast<void*>(&pair) : data; }
};
// Reads the key and the types; the data too when `with_data` (byte data
// whole, a subtree not at all). 0 or an error.
int tree_read_value(TREECB* h, VertexValue& v, bool with_data);
// Compares two keys read by tree_read_value: <0, 0, >0 in the engine's key
// order (texts as unsigned bytes, numbers numerically, NaN equal to NaN and
// above every number). Keys of different classes compare by class.
int tree_value_cmp(const VertexValue& a, const VertexValue& b);

// Whether any node of h's cursor (the top too, when `with_top`) stands at
// the vertex (block, offset) of the same file: h's path passes through it.
bool tree_path_passes(const TREECB* h, int32_t block, int32_t offset, bool with_top);

// Guard of a change through another handle: 0, or -19, -23, -42, -24.
int tree_target_ok(const TREECB* t);

// Ops 40-43 on the current handle; the target handle is the request's data.
int tree_copy_move(int op);
// Ops 48-50 on the current handle; the target handle is the request's data.
int tree_merge(int op);
// Copies the data or subtree of S's vertex onto T's vertex (both on a
// vertex): 0 or an error. Used by the copies and Add_Tre.
int tree_copy_content(TREECB* s, TREECB* t);

// The attribute walk of the access layer's value index: in T (standing on
// the index vertex) the entry value -> b -> the keys of S's path from local
// level a + 2 to S's top is made (op 26) or, for op 37, its vertices left
// empty are removed on the way back up to T's local level a + 1. S is
// current at the end; on an error it is back at its starting local level.
int mAttr(TREECB* t, TREECB* s, int op, int a, int b, void* key, int key_type);
// Its trace line (tree_trace.cpp): "TREE: <S> mAttr <T> op a b" and the key.
void tree_trace_mattr(const TREECB* s, const TREECB* t, int op, int a, int b, int key_type, const void* key);

}  // namespace zepa
