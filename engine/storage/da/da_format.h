// The stored format of DA files: the header block and the block headers.
//
// A DA file is a sequence of fixed-size blocks; block n starts at byte
// n * block size. Block 0 holds DA_HEADER at offset 0 and zeros after it;
// blocks 1 .. notused-1 are used or free. Integers are little-endian.
//
// DA_HEADER, 163 bytes (generation "NEW"; older files have 147, "OLD", or
// 87, "OLDOLD", and share bytes 0..31 with it):
//   off size field
//     0  12  cordt        six i16: year, month, day, hour, minute, second of
//                         the last commit (local time)
//    12   4  fcounter     i32 commit counter
//    16   2  flags        u16 flags word (DaFlag)
//    18   2  blk0 size    163 / 147 / 87: the header's generation
//    20   2  block size   1024, 2048, 4096 or 8192
//    22   2  user size    block size - 18
//    24   4  freelist     first block of the free chain, 0 = none
//    28   4  notused      blocks in the file, block 0 included
//    32   4  space        notused at the last commit
//    36   4  fixed        DA_FIXED_FIELD, written at create and upgrade, never read
//    40   5  version      "5.72" NUL
//    45   1  codeT        code page of the texts: 0 cp866, 1 cp1251, 2 KOI8-R
//    46   1  reserve      0
//    47  80  sysjournal   system journal of the last linked commit, NUL-terminated
//   127   4  trans time   journal time of the last commit through that journal
//   131  32  cryptkey     key-check block of an enciphered file, else zeros
//
// BLK_HEADER, 18 bytes at the start of every block n >= 1:
//     0  12  cordt        time of the block's last change
//    12   4  fcounter     the file's commit counter at that change
//    16   2  flags        BLK_FREE (on the free chain), BLK_CRYPT (bytes from
//                         28 on are enciphered)
//    18   4  next         free block only: next block of the free chain
//    18  ..  user area    used block: the tree block; u16 at 18 is its used
//                         count, and the first used + 27 bytes are the content
//
// Commit counter rule: an open file's counter in memory is the stored one
// plus 1; each commit adds 1 and stores it. A block whose fcounter is below
// the file's counter has not been changed in the current commit period, and
// its first change is journaled before it is made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_layer.h"

namespace zepa {

constexpr int DA_HEADER_SIZE = 163;
constexpr int DA_HEADER_SIZE_OLD = 147;
constexpr int DA_HEADER_SIZE_OLDOLD = 87;
constexpr int BLK_HEADER_SIZE = 18;
constexpr int BLK_FREE_IMAGE_SIZE = 22;   // block header and next-free field
constexpr int BLK_CONTENT_EXTRA = 27;     // content = used + 27 bytes
constexpr int BLK_CIPHER_START = 28;      // enciphered blocks keep 0..27 plain
constexpr int DA_MAX_BLOCK = 8192;
constexpr int DA_SYSJ_NAME_SIZE = 80;
constexpr int DA_CRYPTKEY_SIZE = 32;
constexpr uint32_t DA_FIXED_FIELD = 0x5A455041;  // "APEZ" read little-endian
constexpr char DA_VERSION_TEXT[] = "5.72";
constexpr char SYSJ_FILE_NAME[] = "ZP$$$$$$.$SJ";

// The flags word. Bits from 0x0100 up are working bits of the in-memory
// copy: they may reach the disk with a header write, and every read clears them.
enum DaFlag : uint16_t {
    DA_CRYP = 0x0001,
    DA_PSW = 0x0002,
    DA_OLD = 0x0004,
    DA_NOSJ = 0x0008,
    DA_BIT10 = 0x0010,
    DA_CRYP0 = 0x0020,
    DA_UNCOMPLETE = 0x0040,
    DA_LINKED = 0x0080,
    DA_RDONLY = 0x0100,
    DA_REMOTE = 0x0200,
    DA_CHANGED = 0x0400,
    DA_RECOVER_LINK = 0x0800,
    DA_RESET_SJ = 0x1000,
    DA_DEFERRED = 0x2000,
    DA_WORKING_BITS = 0xFF00,
};

enum BlkFlag : uint16_t { BLK_CRYPT = 0x01, BLK_FREE = 0x40 };

struct DA_HEADER {
    OS_TIME cordt{};
    int32_t fcounter = 0;
    uint16_t flags = 0;
    uint16_t blk0_size = DA_HEADER_SIZE;
    uint16_t block_size = 0;
    uint16_t user_size = 0;
    int32_t freelist = 0;
    int32_t notused = 0;
    int32_t space = 0;
    uint32_t fixed = 0;
    char version[5] = {};
    uint8_t code_t = 0;
    uint8_t reserve = 0;
    char sysj_name[DA_SYSJ_NAME_SIZE] = {};
    uint32_t trans_time = 0;
    uint8_t cryptkey[DA_CRYPTKEY_SIZE] = {};
};

// Field-by-field codec of the 163 header bytes. The decoder takes whatever
// the bytes say (validation is the header read's job); the encoder always
// writes all 163 bytes.
void da_header_decode(const uint8_t* bytes, DA_HEADER& h);
void da_header_encode(const DA_HEADER& h, uint8_t* bytes);

// True for a well-formed time of a header or block (years 0..2110).
bool da_time_valid(const OS_TIME& t);

// True for 1024, 2048, 4096 and 8192.
bool da_block_size_valid(int size);

struct BLK_HEADER {
    OS_TIME cordt{};
    int32_t fcounter = 0;
    uint16_t flags = 0;
};

// Block header fields on a block's bytes (at least BLK_FREE_IMAGE_SIZE bytes).
void blk_header_decode(const uint8_t* block, BLK_HEADER& b);
void blk_header_encode(const BLK_HEADER& b, uint8_t* block);
int32_t blk_fcounter(const uint8_t* block);
uint16_t blk_flags(const uint8_t* block);
void blk_set_flags(uint8_t* block, uint16_t flags);
void blk_set_fcounter(uint8_t* block, int32_t counter);
void blk_set_cordt(uint8_t* block, const OS_TIME& t);
int32_t blk_next_free(const uint8_t* block);
void blk_set_next_free(uint8_t* block, int32_t next);
uint16_t blk_used(const uint8_t* block);
// The block's significant length: used + 27, clamped to the block, and at
// least the free-image length (a damaged used count never reaches past the block).
int blk_content_length(const uint8_t* block, int block_size);

}  // namespace zepa
