// The DA header as the utility reads it, in all its generations, decoded
// field by field from the stored bytes (the current layout is documented in
// storage/da_format.h; the utility reads it with its own code so that it
// cross-checks the engine).
//
// Generations by the `blk0 size` field at offset 18:
//   87  "OLDOLD"  only UNCOMPLETE of the flags counts
//   147 "OLD"     20 bytes of an old key-check value at offset 127
//   163 "NEW"     the current header
//   167 "ARK"     block size 512..8192, two-digit years (80..210, 1900 added),
//                 plain block numbers as references, 20 bytes of an old
//                 key-check value at offset 147
// All generations share the fields up to offset 127.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zepa::q7da {

constexpr size_t HDR_NEW = 163;
constexpr size_t HDR_OLD = 147;
constexpr size_t HDR_OLDOLD = 87;
constexpr size_t HDR_ARK = 167;
constexpr size_t HDR_READ = 167;   // bytes read to tell the generations apart
constexpr int BLOCK_MAX = 8192;    // the block buffer
constexpr int BLK_HEADER = 18;
constexpr int BLK_FREE_IMAGE = 22;

// The value written into the fixed field at offset 36 (the engine writes the same).
constexpr uint32_t FIXED_FIELD = 0x5A455041;
constexpr char VERSION_TEXT[] = "5.72";
constexpr char SYSJ_NAME[] = "ZP$$$$$$.$SJ";
constexpr char ROOT_WORD[] = "ZEPA  Version 5.72  11.02.2013";

enum HeaderFlag : uint16_t {
    F_CRYP = 0x0001,
    F_PSW = 0x0002,
    F_CRYP0 = 0x0020,
    F_UNCOMPLETE = 0x0040,
    F_LINKED = 0x0080,
};
enum BlockFlag : uint16_t { B_CRYPT = 0x01, B_FREE = 0x40 };

enum class Generation { Unknown, OldOld, Old, New, Ark };

struct DaHeader {
    int16_t cordt[6] = {};  // year, month, day, hour, minute, second
    int32_t fcounter = 0;
    uint16_t flags = 0;
    uint16_t blk0_size = 0;
    uint16_t block_size = 0;
    uint16_t user_size = 0;
    int32_t freelist = 0;
    int32_t notused = 0;
    int32_t space = 0;
    uint32_t fixed = 0;
    char version[6] = {};
    uint8_t code_t = 0;
    uint8_t reserve = 0;
    char sysj_name[81] = {};
    uint32_t trans_time = 0;
    uint8_t cryptkey[32] = {};  // NEW: 32 bytes at 131
    uint8_t old_key[20] = {};   // OLD: at 127; ARK: at 147

    Generation generation() const;
};

// Decodes `n` bytes (missing bytes read as zero).
void decode_header(const uint8_t* bytes, size_t n, DaHeader& h);
// Encodes the 163 bytes of a NEW header.
void encode_new_header(const DaHeader& h, uint8_t* out);

const char* generation_name(Generation g);

// The shared header check: block size 1024, 2048, 4096 or 8192 and user
// size + 18 = block size; with `dates`, cordt a well-formed time of the
// years 1980..2110. (Only the four block sizes fit the block buffer.)
bool header_check(const DaHeader& h, bool dates);
// The ARK form of the check: block size 512..8192, two-digit years 80..210.
bool ark_header_check(const DaHeader& h, bool dates);
bool date_ok(const int16_t cordt[6], int year_lo, int year_hi);

// The block-header fields on a block's bytes.
inline uint16_t u16_at(const uint8_t* p, size_t at) { return static_cast<uint16_t>(p[at] | (p[at + 1] << 8)); }
int32_t i32_at(const uint8_t* p, size_t at);
void put_u16(uint8_t* p, size_t at, uint16_t v);
void put_i32(uint8_t* p, size_t at, int32_t v);
void read_cordt(const uint8_t* p, int16_t out[6]);
void write_cordt(uint8_t* p, const int16_t in[6]);

// dautil_print_blk0: the header print of the dump.
void print_header(const DaHeader& h);
// "   cordt: dd-mm-yyyy hh:mm:ss" with `year_add` added to the year.
void print_cordt(const int16_t cordt[6], int year_add);

}  // namespace zepa::q7da
