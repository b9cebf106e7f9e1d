// Codec of DA_HEADER and BLK_HEADER (the format is described in da_format.h).
#include "da_format.h"

#include <cstring>

#include "byte_io.h"

namespace zepa {
namespace {

// Moves headers between their stored bytes and the in-memory structs, field by field at fixed
// offsets, so compiler padding and field order never reach the disk. File and block headers both
// begin with the same 12-byte time, which the two time helpers handle. Decoding judges nothing:
// the header read calls the validity checks afterwards. The small block accessors work directly on
// a block's bytes and touch only their own field.
void time_decode(ByteReader& r, size_t at, OS_TIME& t) {
    t.year = r.i16(at);
    t.month = r.i16(at + 2);
    t.day = r.i16(at + 4);
    t.hour = r.i16(at + 6);
    t.minute = r.i16(at + 8);
    t.second = r.i16(at + 10);
}

void time_encode(ByteWriter& w, size_t at, const OS_TIME& t) {
    w.i16(at, t.year);
    w.i16(at + 2, t.month);
    w.i16(at + 4, t.day);
    w.i16(at + 6, t.hour);
    w.i16(at + 8, t.minute);
    w.i16(at + 10, t.second);
}

}  // namespace

// Reads all 163 bytes even for an older, shorter generation. The fields from space on then hold
// whatever stands there, until the upgrade in open.cpp replaces them.
void da_header_decode(const uint8_t* bytes, DA_HEADER& h) {
    ByteReader r(bytes, DA_HEADER_SIZE);
    time_decode(r, 0, h.cordt);
    h.fcounter = r.i32(12);
    h.flags = r.u16(16);
    h.blk0_size = r.u16(18);
    h.block_size = r.u16(20);
    h.user_size = r.u16(22);
    h.freelist = r.i32(24);
    h.notused = r.i32(28);
    h.space = r.i32(32);
    h.fixed = r.u32(36);
    r.bytes(40, h.version, sizeof h.version);
    h.version[sizeof h.version - 1] = '\0';
    h.code_t = r.u8(45);
    h.reserve = r.u8(46);
    r.bytes(47, h.sysj_name, sizeof h.sysj_name);
    h.sysj_name[sizeof h.sysj_name - 1] = '\0';  // a damaged name still ends
    h.trans_time = r.u32(127);
    r.bytes(131, h.cryptkey, sizeof h.cryptkey);
}

// The fields adjoin without gaps, ending with 47 + 80 = 127, 127 + 4 = 131 and 131 + 32 = 163.
// dio_write_header depends on this, as it passes a buffer it has not cleared.
void da_header_encode(const DA_HEADER& h, uint8_t* bytes) {
    ByteWriter w(bytes, DA_HEADER_SIZE);
    time_encode(w, 0, h.cordt);
    w.i32(12, h.fcounter);
    w.u16(16, h.flags);
    w.u16(18, h.blk0_size);
    w.u16(20, h.block_size);
    w.u16(22, h.user_size);
    w.i32(24, h.freelist);
    w.i32(28, h.notused);
    w.i32(32, h.space);
    w.u32(36, h.fixed);
    w.bytes(40, h.version, sizeof h.version);
    w.u8(45, h.code_t);
    w.u8(46, h.reserve);
    w.bytes(47, h.sysj_name, sizeof h.sysj_name);
    w.u32(127, h.trans_time);
    w.bytes(131, h.cryptkey, sizeof h.cryptkey);
}

// An all-zero time fails, because month and day start at 1 although year 0 is accepted.
bool da_time_valid(const OS_TIME& t) {
    return t.year >= 0 && t.year <= 2110 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
           t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

bool da_block_size_valid(int size) { return size == 1024 || size == 2048 || size == 4096 || size == 8192; }

void blk_header_decode(const uint8_t* block, BLK_HEADER& b) {
    ByteReader r(block, BLK_HEADER_SIZE);
    time_decode(r, 0, b.cordt);
    b.fcounter = r.i32(12);
    b.flags = r.u16(16);
}

void blk_header_encode(const BLK_HEADER& b, uint8_t* block) {
    ByteWriter w(block, BLK_HEADER_SIZE);
    time_encode(w, 0, b.cordt);
    w.i32(12, b.fcounter);
    w.u16(16, b.flags);
}

int32_t blk_fcounter(const uint8_t* block) { return ByteReader(block, BLK_HEADER_SIZE).i32(12); }
uint16_t blk_flags(const uint8_t* block) { return ByteReader(block, BLK_HEADER_SIZE).u16(16); }
void blk_set_flags(uint8_t* block, uint16_t flags) { ByteWriter(block, BLK_HEADER_SIZE).u16(16, flags); }
void blk_set_fcounter(uint8_t* block, int32_t counter) { ByteWriter(block, BLK_HEADER_SIZE).i32(12, counter); }
void blk_set_cordt(uint8_t* block, const OS_TIME& t) {
    ByteWriter w(block, BLK_HEADER_SIZE);
    time_encode(w, 0, t);
}
// Shares offset 18 with the used count of blk_used, so the value means a block number only while
// BLK_FREE is set.
int32_t blk_next_free(const uint8_t* block) { return ByteReader(block, BLK_FREE_IMAGE_SIZE).i32(18); }
void blk_set_next_free(uint8_t* block, int32_t next) { ByteWriter(block, BLK_FREE_IMAGE_SIZE).i32(18, next); }
uint16_t blk_used(const uint8_t* block) { return ByteReader(block, BLK_FREE_IMAGE_SIZE).u16(18); }

// The sum is made in int and cannot wrap: used 100 gives 127, while 65535 gives 65562 and is cut
// to the block size. Used 0 still gives 27, which covers the 22 bytes of a free image.
int blk_content_length(const uint8_t* block, int block_size) {
    int n = blk_used(block) + BLK_CONTENT_EXTRA;
    if (n > block_size) n = block_size;
    return n;
}

}  // namespace zepa
