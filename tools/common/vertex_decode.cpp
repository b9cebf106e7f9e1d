/*
 * Turns the bytes of one stored vertex into offsets and lengths, and converts between block
 * numbers and stored addresses. decode_vertex() splits the code byte, lets kind_of() choose the
 * layout, then measures the key and after it the data, checking with fits() before it reads. It
 * copies no key or data bytes, so the caller reads them from the buffer through the offsets. After
 * Truncated, `next` is still 0 and must not be used to go on.
 */
#include "common/vertex_decode.h"

#include <climits>

namespace zepa::tools {

namespace {

constexpr int kKeyFixed[8] = {0, 0, 1, 2, 4, 4, 8, 0};
constexpr const char* kKeyNames[8] = {"EMPTY", "TEXT", "CHAR", "SHORT", "LONG", "FLOAT", "DOUBLE", "MinKEY"};

// Data bytes of the fixed-size data codes 0..6 (TEXT is variable).
constexpr int kDataFixed[7] = {0, 0, 1, 2, 4, 4, 8};

// The code is the top five bits of a byte, 0 to 31, so the first test needs no lower bound.
VertexKind kind_of(int data_code) {
    if (data_code <= DATA_DOUBLE || data_code == DATA_LOG_S) return VertexKind::Plain;
    if (data_code == DATA_LOG_L || data_code == DATA_STRUCT) return VertexKind::Subtree;
    if (data_code == DATA_END_G || data_code == DATA_END_L) return VertexKind::End;
    if (data_code == DATA_REF_S || data_code == DATA_REF_G) return VertexKind::Reference;
    // 30 and 31 are transient marks of the subtree copy; a stored file
    // never keeps them, so the tools treat them as damage.
    return VertexKind::Bad;
}

// at + n is never formed and the subtraction follows the test of `at`, so large values cannot wrap
// around.
bool fits(size_t at, size_t n, size_t limit) { return at <= limit && n <= limit - at; }

}  // namespace

int key_fixed_size(int key_type) { return (key_type >= 0 && key_type < 8) ? kKeyFixed[key_type] : 0; }

const char* key_type_name(int key_type) { return (key_type >= 0 && key_type < 8) ? kKeyNames[key_type] : "????"; }

const char* data_code_name(int data_code) {
    switch (data_code) {
    case DATA_EMPTY: return "EMPTY";
    case DATA_TEXT: return "TEXT";
    case DATA_CHAR: return "CHAR";
    case DATA_SHORT: return "SHORT";
    case DATA_LONG: return "LONG";
    case DATA_FLOAT: return "FLOAT";
    case DATA_DOUBLE: return "DOUBLE";
    case DATA_LOG_L: return "LOG_L";
    case DATA_LOG_S: return "LOG_S";
    case DATA_STRUCT: return "STRUCT";
    case DATA_END_G: return "END_G";
    case DATA_END_L: return "END_L";
    case DATA_REF_S: return "REF_S";
    case DATA_REF_G: return "REF_G";
    default: return "????";
    }
}

// KEY_LONG stands for the whole integer class; the remaining types are each their own class.
int key_class(int key_type) {
    if (key_type == KEY_CHAR || key_type == KEY_SHORT) return KEY_LONG;
    if (key_type == KEY_MINKEY) return -1;
    return key_type;
}

int32_t read_int_le(const uint8_t* p, size_t width) {
    switch (width) {
    case 1: return static_cast<int8_t>(p[0]);
    // The 16-bit cast brings back the sign: bytes FF FF are 65535 when joined and -1 afterwards.
    case 2: return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    default:
        // Any width but 1 and 2 reads four bytes. The shifts are unsigned because a top byte of
        // 0x80 or more would not fit a signed int.
        return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                    (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
    }
}

DecodeStatus decode_vertex(const uint8_t* buf, size_t limit, size_t pos, Vertex& v) {
    v = Vertex{};
    v.pos = pos;
    if (!fits(pos, 1, limit)) return DecodeStatus::Truncated;
    v.code = buf[pos];
    // Code 0x8C, for example, has key type 4 (LONG) and data code 17 (STRUCT).
    v.key_type = v.code & 7;
    v.data_code = v.code >> 3;
    v.kind = kind_of(v.data_code);
    size_t at = pos + 1;
    if (v.kind == VertexKind::Bad) {
        v.next = at;
        return DecodeStatus::BadData;
    }
    // An end marker's key-type bits say nothing: it has no key bytes.
    if (v.kind == VertexKind::End) {
        v.key_pos = at;
        v.next = at;
        return DecodeStatus::Ok;
    }
    if (v.key_type == KEY_TEXT) {
        // The length byte needs its own check before it is read; the text it announces is checked
        // below.
        if (!fits(at, 1, limit)) return DecodeStatus::Truncated;
        v.key_len = buf[at];
        v.key_pos = at + 1;
    } else {
        v.key_len = static_cast<size_t>(kKeyFixed[v.key_type]);
        v.key_pos = at;
    }
    if (!fits(v.key_pos, v.key_len, limit)) return DecodeStatus::Truncated;
    at = v.key_pos + v.key_len;

    switch (v.kind) {
    case VertexKind::Plain:
        if (v.data_code == DATA_TEXT || v.data_code == DATA_LOG_S) {
            if (!fits(at, 1, limit)) return DecodeStatus::Truncated;
            v.data_len = buf[at];
            v.data_pos = at + 1;
        } else {
            // Only codes 0 and 2 to 6 arrive here, so the index stays inside the table.
            v.data_len = static_cast<size_t>(kDataFixed[v.data_code]);
            v.data_pos = at;
        }
        if (!fits(v.data_pos, v.data_len, limit)) return DecodeStatus::Truncated;
        v.next = v.data_pos + v.data_len;
        return DecodeStatus::Ok;
    case VertexKind::Subtree: {
        if (!fits(at, 2, limit)) return DecodeStatus::Truncated;
        v.sub_len = static_cast<int16_t>(static_cast<uint16_t>(buf[at] | (buf[at + 1] << 8)));
        v.sub_pos = at + 2;
        v.data_pos = at;
        // A length of 0 or less counts as 0 here, whereas the tree walk takes it as the largest
        // block and computes its own end. For a LONG key at 26, the length is at 31 and the
        // children at 33; L = 10 puts END_G at 43 and `next` at 44.
        const size_t l = v.sub_len > 0 ? static_cast<size_t>(v.sub_len) : 0;
        v.next = v.sub_pos + l + 1;
        return DecodeStatus::Ok;
    }
    case VertexKind::Reference:
        if (!fits(at, 4, limit)) return DecodeStatus::Truncated;
        v.data_pos = at;
        v.data_len = 4;
        v.ref = read_int_le(buf + at, 4);
        v.next = at + 4;
        return DecodeStatus::Ok;
    default:
        return DecodeStatus::BadData;
    }
}

int32_t block_limit_of(int block_size) { return block_size > 0 ? static_cast<int32_t>((1L << 30) / block_size) : 0; }

int32_t block_to_ref(int32_t block, int block_size) {
    // With blocks of 2048 the limit is 524288: block 3 is stored as 6144, block 524288 as -524288.
    // Below the limit the product stays under 1 GiB and fits 32 bits.
    if (block >= block_limit_of(block_size)) return -block;
    return static_cast<int32_t>(static_cast<int64_t>(block) * block_size);
}

int32_t ref_to_block(int32_t ref, int block_size) {
    if (block_size <= 0) return -1;
    // INT32_MIN has no positive counterpart, so negating it would overflow.
    if (ref < 0) return ref == INT32_MIN ? -1 : -ref;
    if (ref % block_size != 0) return -1;
    return ref / block_size;
}

}  // namespace zepa::tools
