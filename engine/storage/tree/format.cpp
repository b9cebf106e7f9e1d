// Decoding of tree blocks and vertices, addresses and the version vertex
// (format in tree_format.h).
#include "tree_format.h"

#include <climits>
#include <cstring>

#include "byte_io.h"

namespace zepa {
namespace {

// Fixed key sizes by key type; TEXT (-1) is variable.
constexpr int kKeySize[8] = {0, -1, 1, 2, 4, 4, 8, 0};

// Fixed data sizes by data code; -1 variable, -2 invalid, 0 for end markers.
constexpr int kDataSize[32] = {0,  -1, 1,  2,  4,  4,  8,  -2, -2, -2, -2, -2, -2, -2, -2, -1,
                               -1, -1, -2, -2, -2, -2, 0,  0,  -2, -2, -2, -2, 4,  4,  4,  4};

}  // namespace

int vtx_decode(const TreeBlock& b, int off, Vtx& v) {
    // The used vertex bytes plus the one end marker that closes them.
    const int limit = b.used + 1;
    v = Vtx{};
    v.off = off;
    if (off < 0 || off >= limit) return TREE_E_DAMAGED;
    ByteReader r(b.area(), static_cast<size_t>(limit));
    v.code = r.u8(static_cast<size_t>(off));
    v.key_type = vtx_key_type(v.code);
    v.data_code = vtx_data_code(v.code);
    if (v.is_end()) return 0;  // ends the run; the walker does not step over it
    const int dsize = kDataSize[v.data_code];
    if (dsize == -2) return TREE_E_DAMAGED;
    v.key_off = off + 1;
    v.key_len = kKeySize[v.key_type];
    if (v.key_len < 0) v.key_len = 1 + r.u8(static_cast<size_t>(v.key_off));
    v.data_off = v.key_off + v.key_len;
    if (dsize >= 0) {
        v.data_len = dsize;
    } else if (dc_has_subtree(v.data_code)) {
        v.data_len = 2 + r.u16(static_cast<size_t>(v.data_off)) + 1;
    } else {
        v.data_len = 1 + r.u8(static_cast<size_t>(v.data_off));
    }
    if (!r.ok()) return TREE_E_DAMAGED;
    v.size = v.data_off + v.data_len - off;
    // A vertex lies wholly inside the used bytes: the end marker after them
    // closes the run and belongs to no vertex.
    if (v.data_off + v.data_len > b.used) return TREE_E_DAMAGED;
    if (dc_has_subtree(v.data_code)) {
        const uint8_t closing = b.area()[v.data_off + v.data_len - 1];
        if (vtx_data_code(closing) != DC_END_G) return TREE_E_DAMAGED;
    }
    return 0;
}

int32_t vtx_int(const uint8_t* p, int len) {
    ByteReader r(p, static_cast<size_t>(len));
    switch (len) {
    case 1: return static_cast<int8_t>(r.u8(0));
    case 2: return r.i16(0);
    default: return r.i32(0);
    }
}

int32_t vtx_ref_address(const TreeBlock& b, const Vtx& v) {
    ByteReader r(b.area(), static_cast<size_t>(b.used));
    return r.i32(static_cast<size_t>(v.data_off));
}

int32_t addr_encode(int32_t block, int shift, int32_t limit) {
    if (block >= limit) return -block;
    return static_cast<int32_t>(static_cast<uint32_t>(block) << shift);
}

int32_t addr_decode(int32_t address, int shift) {
    if (address == INT32_MIN || address == 0) return TREE_E_DAMAGED;
    if (address < 0) return -address;
    return address >> shift;  // the low bits would carry an offset: never used
}

int tree_shift(int user_size) {
    int s = 0;
    while ((1 << s) <= user_size && s < 30) ++s;
    return s;
}

int int_width(int32_t v) {
    if (v >= -128 && v <= 127) return 1;
    if (v >= -32768 && v <= 32767) return 2;
    return 4;
}

int tree_check_version(const uint8_t* user, int usable) {
    TreeBlock b;
    Vtx v;
    if (tree_block_view(user, usable, b) < 0 || vtx_decode(b, 0, v) < 0) return -15;
    if (v.key_type != KT_TEXT || (v.data_code != DC_EMPTY && v.data_code != DC_STRUCT)) return -15;
    if (v.key_len - 1 < TREE_VERSION_CHECKED) return -15;
    if (std::memcmp(b.area() + v.key_off + 1, TREE_VERSION_TEXT, TREE_VERSION_CHECKED) != 0) return -15;
    return 0;
}

void tree_init_version(uint8_t* user, int usable, int shift, int32_t limit) {
    ByteWriter w(user, static_cast<size_t>(usable + TREE_BLK_HEADER_SIZE));
    w.u16(0, 2 + TREE_VERSION_LEN);
    w.u16(2, 0);
    w.i32(4, addr_encode(1, shift, limit));
    w.u8(TREE_BLK_HEADER_SIZE + 0, 0x01);  // TEXT key, EMPTY data
    w.u8(TREE_BLK_HEADER_SIZE + 1, TREE_VERSION_LEN);
    w.bytes(TREE_BLK_HEADER_SIZE + 2, TREE_VERSION_TEXT, TREE_VERSION_LEN);
    w.u8(TREE_BLK_HEADER_SIZE + 2 + TREE_VERSION_LEN, END_G_BYTE);
}

}  // namespace zepa
