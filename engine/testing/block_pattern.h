// Test helper: the recognisable pattern a test writes into a block's user
// area, and the seed read back from it, so that a test tells one committed
// state of a block from another.
#pragma once

#include <cstdint>

#include "block_cache.h"

namespace zepa::testing {

// The used count and pattern that fill_block writes: content = used + 27
// bytes from the block's start, i.e. used + 9 bytes of the user area.
constexpr uint16_t kUsed = 100;

inline uint8_t pattern_byte(int block, int seed, int i) {
    return static_cast<uint8_t>((block * 31 + seed * 7 + i) & 0xFF);
}

inline void put_pattern(uint8_t* user, int block, int seed) {
    user[0] = static_cast<uint8_t>(kUsed & 0xFF);
    user[1] = static_cast<uint8_t>(kUsed >> 8);
    for (int i = 2; i < kUsed + 9; ++i) user[i] = pattern_byte(block, seed, i);
}

// The seed that a block's user area carries, or -1 when it is no pattern.
inline int seed_of(const uint8_t* user, int block) {
    if (user[0] != (kUsed & 0xFF) || user[1] != (kUsed >> 8)) return -1;
    for (int seed = 0; seed < 256; ++seed) {
        bool all = true;
        for (int i = 2; i < kUsed + 9 && all; ++i) all = user[i] == pattern_byte(block, seed, i);
        if (all) return seed;
    }
    return -1;
}

// The change the transaction tests make: block 2 gets the pattern of
// `seed` and one block is appended. 0 or the DA layer's code.
inline int change_block2(DAFILE* f, int seed) {
    int e = 0;
    int32_t b = 2;
    uint8_t* u = dio_get_block(&e, f, &b);
    if (u == nullptr) return e;
    if (dio_get_block_upd(&e, f, &b) != 0) return e;
    put_pattern(u, b, seed);
    dio_unpin(&e, f, &b);
    u = dio_new_block(&e, f, &b);
    if (u == nullptr) return e;
    put_pattern(u, b, seed);
    return dio_unpin(&e, f, &b);
}

// The seed block 2 carries, -1 for no pattern, or the read's code.
inline int seed_of_block2(DAFILE* f) {
    int e = 0;
    int32_t b = 2;
    uint8_t* u = dio_get_block(&e, f, &b);
    if (u == nullptr) return e;
    const int s = seed_of(u, b);
    dio_unpin(&e, f, &b);
    return s;
}

}  // namespace zepa::testing
