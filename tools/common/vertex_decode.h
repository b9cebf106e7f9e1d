// The one bounds-checked decoder of stored tree vertices that the tools
// share (the DA utility, the checker and the packer).
//
// The vertex format belongs to the tree engine (storage/da_format.h for the
// block headers); in short: a vertex is a code byte (bits 0-2 the key type,
// bits 3-7 the data code), the key bytes of its key type and the data bytes
// of its data code. A subtree (STRUCT, LOG_L) is a u16 length L, L bytes of
// child vertices and one END_G byte that L does not count. END_G and END_L
// are stored as 0xB1 and 0xB9 but carry no key bytes; a reference of key
// type MinKEY carries none either.
//
// Every read is checked against `limit`, the end of the run being decoded
// (never beyond the block buffer): a vertex whose bytes would cross it is
// reported as truncated and nothing past the limit is touched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zepa::tools {

enum KeyType : int {
    KEY_EMPTY = 0,
    KEY_TEXT = 1,
    KEY_CHAR = 2,
    KEY_SHORT = 3,
    KEY_LONG = 4,
    KEY_FLOAT = 5,
    KEY_DOUBLE = 6,
    KEY_MINKEY = 7,
};

enum DataCode : int {
    DATA_EMPTY = 0,
    DATA_TEXT = 1,
    DATA_CHAR = 2,
    DATA_SHORT = 3,
    DATA_LONG = 4,
    DATA_FLOAT = 5,
    DATA_DOUBLE = 6,
    DATA_LOG_L = 15,
    DATA_LOG_S = 16,
    DATA_STRUCT = 17,
    DATA_END_G = 22,
    DATA_END_L = 23,
    DATA_REF_S = 28,
    DATA_REF_G = 29,
};

// Offset of the vertex area in a block, and of the used count.
constexpr size_t TREE_VERTEX_AREA = 26;
constexpr size_t TREE_USED_AT = 18;
constexpr size_t TREE_OWN_ADDRESS_AT = 22;

enum class VertexKind {
    Plain,      // no data, or a value (TEXT, integers, floats, LOG_S)
    Subtree,    // STRUCT or LOG_L
    Reference,  // REF_S or REF_G
    End,        // END_G or END_L
    Bad,        // a data code that no vertex may carry (30 and 31 included)
};

enum class DecodeStatus {
    Ok,
    Truncated,   // the vertex's bytes cross the limit
    BadData,     // VertexKind::Bad
};

struct Vertex {
    size_t pos = 0;          // offset of the code byte
    uint8_t code = 0;
    int key_type = 0;
    int data_code = 0;
    VertexKind kind = VertexKind::Plain;
    size_t key_pos = 0;      // first key byte (after the length byte of TEXT)
    size_t key_len = 0;      // key bytes (text length for TEXT)
    size_t data_pos = 0;     // first data byte (after the length byte of TEXT and LOG_S)
    size_t data_len = 0;     // data bytes (for subtrees: 0)
    size_t sub_pos = 0;      // first child byte of a subtree
    int sub_len = 0;         // the stored subtree length L, read as signed 16 bits
    int32_t ref = 0;         // the stored address of a reference
    size_t next = 0;         // the byte after the vertex (after a subtree's END_G);
                             // only meaningful for a subtree whose L lies inside the limit
};

// Fixed key bytes per key type (TEXT: variable, shown as 0 here).
int key_fixed_size(int key_type);
// The names that dumps print.
const char* key_type_name(int key_type);
const char* data_code_name(int data_code);
// Key class for the check that one level's keys are comparable: CHAR,
// SHORT and LONG share one; MinKEY has none (-1).
int key_class(int key_type);

// Decodes the vertex at `pos` of `buf`, reading nothing at or past `limit`.
// For a subtree the fields up to sub_len are filled; whether L fits is the
// walker's decision (see tree_walk.h).
DecodeStatus decode_vertex(const uint8_t* buf, size_t limit, size_t pos, Vertex& v);

// Signed integer of 1, 2 or 4 bytes, little-endian (the widths of CHAR,
// SHORT and LONG). The caller has checked the bytes lie inside the buffer.
int32_t read_int_le(const uint8_t* p, size_t width);

// Block addresses of current files: block b is stored as b * block size
// when b is below the block limit (1 GiB / block size), as -b otherwise.
int32_t block_limit_of(int block_size);
int32_t block_to_ref(int32_t block, int block_size);
// The block a stored address names, or -1 when it names none (not a
// multiple of the block size, or zero).
int32_t ref_to_block(int32_t ref, int block_size);

}  // namespace zepa::tools
