#include "q7da/da_header.h"

#include <cstring>

#include "byte_io.h"

namespace zepa::q7da {

Generation DaHeader::generation() const {
    switch (blk0_size) {
    case HDR_OLDOLD: return Generation::OldOld;
    case HDR_OLD: return Generation::Old;
    case HDR_NEW: return Generation::New;
    case HDR_ARK: return Generation::Ark;
    default: return Generation::Unknown;
    }
}

const char* generation_name(Generation g) {
    switch (g) {
    case Generation::OldOld: return "OLDOLD";
    case Generation::Old: return "OLD";
    case Generation::New: return "NEW";
    case Generation::Ark: return "ARK";
    default: return "?";
    }
}

void decode_header(const uint8_t* bytes, size_t n, DaHeader& h) {
    uint8_t buf[HDR_READ] = {};
    std::memcpy(buf, bytes, n < HDR_READ ? n : HDR_READ);
    ByteReader r(buf, sizeof buf);
    h = DaHeader{};
    for (int i = 0; i < 6; ++i) h.cordt[i] = r.i16(static_cast<size_t>(2 * i));
    h.fcounter = r.i32(12);
    h.flags = r.u16(16);
    h.blk0_size = r.u16(18);
    h.block_size = r.u16(20);
    h.user_size = r.u16(22);
    h.freelist = r.i32(24);
    h.notused = r.i32(28);
    h.space = r.i32(32);
    h.fixed = r.u32(36);
    r.bytes(40, h.version, 5);
    h.code_t = r.u8(45);
    h.reserve = r.u8(46);
    r.bytes(47, h.sysj_name, 80);
    h.trans_time = r.u32(127);
    r.bytes(131, h.cryptkey, 32);
    r.bytes(h.blk0_size == HDR_ARK ? 147 : 127, h.old_key, 20);
}

void encode_new_header(const DaHeader& h, uint8_t* out) {
    ByteWriter w(out, HDR_NEW);
    for (int i = 0; i < 6; ++i) w.i16(static_cast<size_t>(2 * i), h.cordt[i]);
    w.i32(12, h.fcounter);
    w.u16(16, h.flags);
    w.u16(18, h.blk0_size);
    w.u16(20, h.block_size);
    w.u16(22, h.user_size);
    w.i32(24, h.freelist);
    w.i32(28, h.notused);
    w.i32(32, h.space);
    w.u32(36, h.fixed);
    w.bytes(40, h.version, 5);
    w.u8(45, h.code_t);
    w.u8(46, h.reserve);
    w.bytes(47, h.sysj_name, 80);
    w.u32(127, h.trans_time);
    w.bytes(131, h.cryptkey, 32);
}

bool date_ok(const int16_t c[6], int year_lo, int year_hi) {
    return c[0] >= year_lo && c[0] <= year_hi && c[1] >= 1 && c[1] <= 12 && c[2] >= 1 && c[2] <= 31 && c[3] >= 0 &&
           c[3] <= 23 && c[4] >= 0 && c[4] <= 59 && c[5] >= 0 && c[5] <= 59;
}

bool header_check(const DaHeader& h, bool dates) {
    const int bs = h.block_size;
    if (bs != 1024 && bs != 2048 && bs != 4096 && bs != 8192) return false;
    if (h.user_size + BLK_HEADER != bs) return false;
    return !dates || date_ok(h.cordt, 1980, 2110);
}

bool ark_header_check(const DaHeader& h, bool dates) {
    if (h.block_size < 512 || h.block_size > BLOCK_MAX) return false;
    if (h.user_size + BLK_HEADER != h.block_size) return false;
    return !dates || date_ok(h.cordt, 80, 210);
}

int32_t i32_at(const uint8_t* p, size_t at) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[at]) | (static_cast<uint32_t>(p[at + 1]) << 8) |
                                (static_cast<uint32_t>(p[at + 2]) << 16) | (static_cast<uint32_t>(p[at + 3]) << 24));
}

void put_u16(uint8_t* p, size_t at, uint16_t v) {
    p[at] = static_cast<uint8_t>(v);
    p[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put_i32(uint8_t* p, size_t at, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (size_t i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(u >> (8 * i));
}

void read_cordt(const uint8_t* p, int16_t out[6]) {
    for (size_t i = 0; i < 6; ++i) out[i] = static_cast<int16_t>(u16_at(p, 2 * i));
}

void write_cordt(uint8_t* p, const int16_t in[6]) {
    for (size_t i = 0; i < 6; ++i) put_u16(p, 2 * i, static_cast<uint16_t>(in[i]));
}

}  // namespace zepa::q7da
