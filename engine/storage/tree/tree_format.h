// The stored format of a key tree inside a DA file (a Tree file).
//
// Blocks 1 and up of the DA file (da_format.h) hold the tree. Each block's
// user area (block bytes 18..) starts with the tree block header, and the
// vertex area follows from block offset 26; it is U = block size - 26 bytes
// long (998, 2022, 4070, 8166). Everything is little-endian.
//
// TREE_BLK_HEADER, 8 bytes at user-area offset 0:
//   off size field
//     0   2  used         u16 vertex bytes, not counting the end marker that
//                         closes them; always below U
//     2   2  zero
//     4   4  own address  i32 address of this block (below)
// The vertex area holds `used` bytes of vertices and then one end marker
// (END_G or END_L) closing the run of sibling vertices at its start.
//
// Addresses: shift s is the smallest s with 2^s > user size (10..13). Block b
// below the file's block limit is stored as b << s, at or above it as -b.
// Decoding masks the low s bits of a positive address.
//
// VERTEX_CODE, the first byte of a vertex: key type in bits 0-2, data code in
// bits 3-7. A vertex is the code byte, the key bytes, the data bytes.
//   key type  0 EMPTY (none)  1 TEXT (length byte n <= 255, n bytes)
//             2 CHAR (1)  3 SHORT (2)  4 LONG (4)  5 FLOAT (4)  6 DOUBLE (8)
//             7 MinKEY (none; a placeholder below every key, only as the
//               first vertex of a continuation run)
//   data code 0 EMPTY  1 TEXT (length byte, bytes)  2 CHAR  3 SHORT  4 LONG
//             5 FLOAT  6 DOUBLE
//             15 LOG_L long data: u16 L, L bytes of child vertices, END_G
//             16 LOG_S short byte data: length byte n, n bytes
//             17 STRUCT subtree: u16 L, L bytes of child vertices, END_G
//                (the END_G is not counted in L)
//             22 END_G end of a level, 23 END_L end of this block's run
//                (written as 0xB1 and 0xB9; readers look at bits 3-7 only)
//             28 REF_S, 29 REF_G: i32 address of the block that holds the
//                next run of this level; 30, 31 transient marks read alike
//             all other codes are invalid (-47)
// Integers take the smallest width that holds them (CHAR -128..127, SHORT
// -32768..32767, else LONG); readers accept any width.
//
// Long data of n bytes: n <= C = min(U / 4, 255) is one LOG_S value; longer
// data is a LOG_L subtree: the length vertex 0x20 + i32 n, then chunks 0x80 +
// length byte m + m bytes (C bytes each but the last), then END_G.
//
// A level (the children of a vertex, sorted by key) starts in its parent's
// subtree bytes and ends with END_G. A reference vertex (REF) stands in for a
// run of the level stored at offset 0 of another block's vertex area; its key
// is never greater than the run's first key (MinKEY when the run starts with
// the placeholder). A run closes with END_L when the level goes on after the
// REF, with END_G when it reaches the level's end.
//
// Block 1 starts with the version vertex, the root of the tree: TEXT key
// "ZEPA  Version 5.72  11.02.2013", data EMPTY (empty tree) or STRUCT. A new
// block 1 holds: used 32, own address 1 << s, bytes 01 1E, the 30 characters,
// then B1. An open accepts block 1 when its first vertex has a TEXT key
// starting with "ZEPA  Version " and EMPTY or STRUCT data.
//
// Every reader here is bounds-checked against the block and its used count:
// a damaged block gives -47 and nothing is read outside it.
#pragma once

#include <cstdint>

namespace zepa {

constexpr int TREE_BLK_HEADER_SIZE = 8;   // in the user area
constexpr int TREE_VERTEX_START = 26;     // block offset of the vertex area

enum KeyType : int {
    KT_EMPTY = 0, KT_TEXT = 1, KT_CHAR = 2, KT_SHORT = 3, KT_LONG = 4,
    KT_FLOAT = 5, KT_DOUBLE = 6, KT_MINKEY = 7,
};

enum DataCode : int {
    DC_EMPTY = 0, DC_TEXT = 1, DC_CHAR = 2, DC_SHORT = 3, DC_LONG = 4, DC_FLOAT = 5, DC_DOUBLE = 6,
    DC_LOG_L = 15, DC_LOG_S = 16, DC_STRUCT = 17, DC_END_G = 22, DC_END_L = 23,
    DC_REF_S = 28, DC_REF_G = 29, DC_MARK_S = 30, DC_MARK_G = 31,
};

constexpr uint8_t END_G_BYTE = 0xB1;
constexpr uint8_t END_L_BYTE = 0xB9;
constexpr uint8_t MINKEY_BYTE = 0x07;
constexpr uint8_t LENGTH_VERTEX_CODE = 0x20;   // EMPTY key, LONG data
constexpr uint8_t CHUNK_VERTEX_CODE = 0x80;    // EMPTY key, LOG_S data

constexpr char TREE_VERSION_TEXT[] = "ZEPA  Version 5.72  11.02.2013";
constexpr int TREE_VERSION_LEN = 30;
constexpr int TREE_VERSION_CHECKED = 14;

constexpr int TREE_E_DAMAGED = -47;

inline int vtx_key_type(uint8_t code) { return code & 7; }
inline int vtx_data_code(uint8_t code) { return code >> 3; }
inline bool dc_is_end(int d) { return d == DC_END_G || d == DC_END_L; }
inline bool dc_is_ref(int d) { return d >= DC_REF_S && d <= DC_MARK_G; }
inline bool dc_has_subtree(int d) { return d == DC_STRUCT || d == DC_LOG_L; }

// A decoded vertex; offsets are within the vertex area.
struct Vtx {
    int off = 0;        // the code byte
    uint8_t code = 0;
    int key_type = 0;
    int data_code = 0;
    int key_off = 0;    // first key byte (for TEXT the length byte)
    int key_len = 0;    // key bytes, length byte included
    int data_off = 0;   // first data byte
    int data_len = 0;   // data bytes; for STRUCT/LOG_L 2 + L + 1
    int size = 0;       // the whole vertex (0 for an end marker)
    bool is_end() const { return dc_is_end(data_code); }
    bool is_ref() const { return dc_is_ref(data_code); }
    // First child position of a STRUCT or LOG_L vertex (after the u16 L).
    int child_off() const { return data_off + 2; }
};

// A tree block seen through its user area. `area` is the vertex area
// (user + 8) of `usable` bytes; `used` is the stored used count.
struct TreeBlock {
    const uint8_t* user = nullptr;
    int usable = 0;
    int used = 0;
    const uint8_t* area() const { return user + TREE_BLK_HEADER_SIZE; }
};

// Reads the header of a block's user area; -47 when used is not below U.
// (Inline: every step of a walk views its block.)
inline int tree_block_view(const uint8_t* user, int usable, TreeBlock& b) {
    b.user = user;
    b.usable = usable;
    b.used = user[0] | (user[1] << 8);  // u16 little-endian at offset 0
    if (b.used >= usable) {
        b.used = 0;
        return TREE_E_DAMAGED;
    }
    return 0;
}

// Decodes the vertex at `off`: 0, or -47 when the code is invalid or the
// vertex (or, for an end marker, the marker itself) lies beyond the used
// bytes. A STRUCT or LOG_L must end in an END_G inside the used bytes.
int vtx_decode(const TreeBlock& b, int off, Vtx& v);

// Stored integer of `len` bytes (1, 2 or 4), sign-extended.
int32_t vtx_int(const uint8_t* p, int len);
// The i32 address of a REF vertex.
int32_t vtx_ref_address(const TreeBlock& b, const Vtx& v);

// Address codec (see the top of this file).
int32_t addr_encode(int32_t block, int shift, int32_t limit);
// The block number, or -47 for INT32_MIN or 0.
int32_t addr_decode(int32_t address, int shift);

// The address shift of a file with `user_size` bytes of user area.
int tree_shift(int user_size);
// Long-data chunk size C of a tree with vertex area `usable`.
inline int tree_chunk_size(int usable) { return usable / 4 < 255 ? usable / 4 : 255; }
// Integer width (1, 2 or 4 bytes) and the matching key type / data code.
int int_width(int32_t v);
inline int int_type_of_width(int width) { return width == 1 ? KT_CHAR : width == 2 ? KT_SHORT : KT_LONG; }

// Block 1: 0 when its first vertex is a version vertex, else -15.
int tree_check_version(const uint8_t* user, int usable);
// Writes the version vertex into a new block 1's user area.
void tree_init_version(uint8_t* user, int usable, int shift, int32_t limit);

}  // namespace zepa
