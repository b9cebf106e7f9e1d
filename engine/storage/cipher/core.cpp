// The cipher's round function and its modes; see cipher_core.h.
#include "cipher_core.h"

#include <array>

#include "cipher.h"

namespace zepa {
namespace {

// The substitution boxes of the parameter set id-tc26-gost-28147-param-Z
// (the set fixed with GOST R 34.12-2015 and published in RFC 8891), box i
// acting on bits 4i..4i+3 of the word. Using a published set lets the
// published test vectors check the round function.
constexpr uint8_t kBoxes[8][16] = {
    {12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1},
    {6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15},
    {11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0},
    {12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11},
    {7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12},
    {5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0},
    {8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7},
    {1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2},
};

// The four 256-byte tables, one per byte of the word: table j substitutes
// the low nibble of byte j through box 2j and the high nibble through box
// 2j + 1.
using ByteTables = std::array<std::array<uint8_t, 256>, 4>;

constexpr ByteTables make_byte_tables() {
    ByteTables t{};
    for (int j = 0; j < 4; ++j)
        for (int b = 0; b < 256; ++b)
            t[j][b] = static_cast<uint8_t>(kBoxes[2 * j][b & 15] | (kBoxes[2 * j + 1][b >> 4] << 4));
    return t;
}

constexpr ByteTables kTables = make_byte_tables();

// Gamma constants of the counter mode.
constexpr uint32_t kGammaC1 = 0x01010104;  // added to N2 modulo 2^32 - 1
constexpr uint32_t kGammaC2 = 0x01010101;  // added to N1 modulo 2^32

// Start of the word scramble's running value.
constexpr uint32_t kScrambleStart = 0x6A09E667;

constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void store_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Addition modulo 2^32 - 1 with the end-around carry.
uint32_t add_mod_2_32_minus_1(uint32_t a, uint32_t b) {
    uint64_t s = static_cast<uint64_t>(a) + b;
    return static_cast<uint32_t>((s & 0xFFFFFFFFu) + (s >> 32));
}

// One round with the halves swapped afterwards.
inline void round_step(uint32_t& n1, uint32_t& n2, uint32_t k) {
    uint32_t t = n2 ^ cry_round(n1, k);
    n2 = n1;
    n1 = t;
}

// The gamma of one group, `len` (1..8) bytes of which are XORed into data.
void xor_group(uint8_t* data, size_t len, uint32_t g1, uint32_t g2) {
    uint8_t g[8];
    store_le32(g, g1);
    store_le32(g + 4, g2);
    for (size_t i = 0; i < len; ++i) data[i] ^= g[i];
    cry_wipe(g, sizeof g);
}

// The group at `p` with `len` (1..8) bytes, zero-padded, as halves.
void load_group(const uint8_t* p, size_t len, uint32_t& n1, uint32_t& n2) {
    uint8_t g[8] = {};
    for (size_t i = 0; i < len; ++i) g[i] = p[i];
    n1 = load_le32(g);
    n2 = load_le32(g + 4);
    cry_wipe(g, sizeof g);
}

}  // namespace

CryKeyWords::CryKeyWords(const uint8_t key[32]) {
    for (int i = 0; i < 8; ++i) k[i] = load_le32(key + 4 * i);
}

CryKeyWords::~CryKeyWords() { cry_wipe(k, sizeof k); }

uint32_t cry_substitute(uint32_t x) {
    return static_cast<uint32_t>(kTables[0][x & 0xFF]) | static_cast<uint32_t>(kTables[1][(x >> 8) & 0xFF]) << 8 |
           static_cast<uint32_t>(kTables[2][(x >> 16) & 0xFF]) << 16 |
           static_cast<uint32_t>(kTables[3][x >> 24]) << 24;
}

uint32_t cry_round(uint32_t half, uint32_t key_word) { return rotl(cry_substitute(half + key_word), 11); }

void cry_encipher_halves(const CryKeyWords& kw, uint32_t& n1, uint32_t& n2) {
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < 8; ++i) round_step(n1, n2, kw.k[i]);
    for (int i = 7; i >= 0; --i) round_step(n1, n2, kw.k[i]);
    // The last round writes N2 and keeps N1: undo its swap.
    uint32_t t = n1;
    n1 = n2;
    n2 = t;
}

void cry_decipher_halves(const CryKeyWords& kw, uint32_t& n1, uint32_t& n2) {
    for (int i = 0; i < 8; ++i) round_step(n1, n2, kw.k[i]);
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 7; i >= 0; --i) round_step(n1, n2, kw.k[i]);
    uint32_t t = n1;
    n1 = n2;
    n2 = t;
}

void cry_mac_halves(const CryKeyWords& kw, uint32_t& n1, uint32_t& n2) {
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 8; ++i) round_step(n1, n2, kw.k[i]);
}

void cry_ecb_encipher(const CryKeyWords& kw, uint8_t* data, size_t len) {
    for (size_t off = 0; off + 8 <= len; off += 8) {
        uint32_t n1 = load_le32(data + off), n2 = load_le32(data + off + 4);
        cry_encipher_halves(kw, n1, n2);
        store_le32(data + off, n1);
        store_le32(data + off + 4, n2);
    }
}

void cry_ecb_decipher(const CryKeyWords& kw, uint8_t* data, size_t len) {
    for (size_t off = 0; off + 8 <= len; off += 8) {
        uint32_t n1 = load_le32(data + off), n2 = load_le32(data + off + 4);
        cry_decipher_halves(kw, n1, n2);
        store_le32(data + off, n1);
        store_le32(data + off + 4, n2);
    }
}

void cry_gamma(const CryKeyWords& kw, const uint32_t iv[2], uint8_t* data, size_t len) {
    uint32_t n3 = iv[0], n4 = iv[1];
    cry_encipher_halves(kw, n3, n4);
    for (size_t off = 0; off < len; off += 8) {
        n3 += kGammaC2;
        n4 = add_mod_2_32_minus_1(n4, kGammaC1);
        uint32_t g1 = n3, g2 = n4;
        cry_encipher_halves(kw, g1, g2);
        xor_group(data + off, len - off < 8 ? len - off : 8, g1, g2);
    }
}

void cry_cfb_encipher(const CryKeyWords& kw, const uint32_t iv[2], uint8_t* data, size_t len) {
    uint32_t n1 = iv[0], n2 = iv[1];
    for (size_t off = 0; off < len; off += 8) {
        size_t n = len - off < 8 ? len - off : 8;
        cry_encipher_halves(kw, n1, n2);
        xor_group(data + off, n, n1, n2);
        load_group(data + off, n, n1, n2);  // the cipher group feeds the next gamma
    }
}

void cry_cfb_decipher(const CryKeyWords& kw, const uint32_t iv[2], uint8_t* data, size_t len) {
    uint32_t n1 = iv[0], n2 = iv[1];
    for (size_t off = 0; off < len; off += 8) {
        size_t n = len - off < 8 ? len - off : 8;
        uint32_t c1 = 0, c2 = 0;
        load_group(data + off, n, c1, c2);
        cry_encipher_halves(kw, n1, n2);
        xor_group(data + off, n, n1, n2);
        n1 = c1;
        n2 = c2;
    }
}

void cry_scramble_encipher(const CryKeyWords& kw, uint8_t* data, size_t len) {
    uint32_t running = kScrambleStart;
    for (size_t i = 0; 4 * i + 4 <= len; ++i) {
        uint32_t x = rotl(load_le32(data + 4 * i) ^ running, 11) + kw.k[i % 8];
        running += x;
        store_le32(data + 4 * i, x);
    }
}

void cry_scramble_decipher(const CryKeyWords& kw, uint8_t* data, size_t len) {
    uint32_t running = kScrambleStart;
    for (size_t i = 0; 4 * i + 4 <= len; ++i) {
        uint32_t x = load_le32(data + 4 * i);
        store_le32(data + 4 * i, rotr(x - kw.k[i % 8], 11) ^ running);
        running += x;
    }
}

uint64_t cry_mac(const CryKeyWords& kw, const uint8_t* data, size_t len) {
    uint32_t n1 = 0, n2 = 0;
    for (size_t off = 0; off < len; off += 8) {
        uint32_t d1 = 0, d2 = 0;
        load_group(data + off, len - off < 8 ? len - off : 8, d1, d2);
        n1 ^= d1;
        n2 ^= d2;
        cry_mac_halves(kw, n1, n2);
    }
    return static_cast<uint64_t>(n2) << 32 | n1;
}

void cry_wipe(void* p, size_t n) {
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) v[i] = 0;
    // Keeps the compiler from treating the buffer as dead before the stores.
    asm volatile("" : : "r"(p) : "memory");
}

}  // namespace zepa
