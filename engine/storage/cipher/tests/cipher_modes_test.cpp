// q7Crypt's modes against values that do not come from the engine: the
// simple replacement and the first two feedback groups against the values
// published for the id-tc26-gost-28147-param-Z substitution set (GOST R
// 34.13-2015, appendix A.2), and the gamma, feedback and authentication
// modes against a reference computation written here from the text of
// GOST 28147-89 (4-bit boxes, the N1..N4 registers, the constants C1, C2).
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "q7zepa32.h"

namespace {

// ---- The reference, from the standard's text ----------------------------

// Box i replaces bits 4i..4i+3 of the 32-bit sum (param-Z, RFC 8891),
// copied from the publication rather than taken from the engine, so that a
// mistyped engine table shows.
constexpr uint8_t kBox[8][16] = {
    {12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1},
    {6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15},
    {11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0},
    {12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11},
    {7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12},
    {5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0},
    {8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7},
    {1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2},
};

struct Ref {
    uint32_t k[8];

    explicit Ref(const uint8_t key[32]) {
        for (int i = 0; i < 8; ++i) k[i] = le32(key + 4 * i);
    }
    static uint32_t le32(const uint8_t* p) {
        return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    }
    static uint32_t f(uint32_t n1, uint32_t key) {
        const uint32_t sum = n1 + key;  // CM1: modulo 2^32
        uint32_t s = 0;
        for (int i = 0; i < 8; ++i) s |= static_cast<uint32_t>(kBox[i][(sum >> (4 * i)) & 15]) << (4 * i);
        return s << 11 | s >> 21;
    }
    // The key word of round j (0..31) of the 32-round cycle; `decipher`
    // reverses the order.
    uint32_t key_of(int j, bool decipher) const {
        if (decipher) j = 31 - j;
        return j < 24 ? k[j % 8] : k[31 - j];
    }
    // The 32-3 (or 32-P) cycle: each round puts f(N1 + K) XOR N2 into N1
    // and the old N1 into N2, except round 32, which leaves N1 and writes
    // the value into N2.
    void cycle32(uint32_t& n1, uint32_t& n2, bool decipher = false) const {
        for (int j = 0; j < 32; ++j) {
            const uint32_t t = f(n1, key_of(j, decipher)) ^ n2;
            if (j == 31) {
                n2 = t;
            } else {
                n2 = n1;
                n1 = t;
            }
        }
    }
    // The 16-3 cycle of the authentication mode: 16 ordinary rounds, K0..K7
    // twice.
    void cycle16(uint32_t& n1, uint32_t& n2) const {
        for (int j = 0; j < 16; ++j) {
            const uint32_t t = f(n1, k[j % 8]) ^ n2;
            n2 = n1;
            n1 = t;
        }
    }
    static void xor_gamma(uint8_t* p, size_t n, uint32_t g1, uint32_t g2) {
        for (size_t i = 0; i < n; ++i) p[i] ^= static_cast<uint8_t>((i < 4 ? g1 : g2) >> (8 * (i % 4)));
    }
    static void halves(const uint8_t* p, size_t n, uint32_t& a, uint32_t& b) {
        uint8_t g[8] = {};
        std::memcpy(g, p, n);
        a = le32(g);
        b = le32(g + 4);
    }
    // Gamma: S into N1, N2, enciphered and copied to N3, N4; per group N4
    // adds C1 modulo 2^32 - 1 (CM3), N3 adds C2 modulo 2^32 (CM4), N3, N4
    // go back into N1, N2 and are enciphered into the group's gamma.
    void gamma(const uint32_t s[2], uint8_t* p, size_t len) const {
        constexpr uint32_t C1 = 0x01010104, C2 = 0x01010101;
        uint32_t n1 = s[0], n2 = s[1];
        cycle32(n1, n2);
        uint32_t n3 = n1, n4 = n2;
        for (size_t off = 0; off < len; off += 8) {
            const uint64_t sum = static_cast<uint64_t>(n4) + C1;
            n4 = static_cast<uint32_t>(sum % 0xFFFFFFFFull);
            n3 += C2;
            n1 = n3;
            n2 = n4;
            cycle32(n1, n2);
            xor_gamma(p + off, len - off < 8 ? len - off : 8, n1, n2);
        }
    }
    // Gamma with feedback: the gamma of a group is the enciphered previous
    // cipher group, of the first the enciphered S.
    void feedback(const uint32_t s[2], uint8_t* p, size_t len, bool decipher) const {
        uint32_t n1 = s[0], n2 = s[1];
        for (size_t off = 0; off < len; off += 8) {
            const size_t n = len - off < 8 ? len - off : 8;
            uint32_t c1 = 0, c2 = 0;
            if (decipher) halves(p + off, n, c1, c2);
            cycle32(n1, n2);
            xor_gamma(p + off, n, n1, n2);
            if (!decipher) halves(p + off, n, c1, c2);
            n1 = c1;
            n2 = c2;
        }
    }
    // Authentication: each group XORed into N1, N2 (the last padded with
    // zeros), then the 16-3 cycle; the value's low 32 bits are N1.
    uint32_t mac(const uint8_t* p, size_t len) const {
        uint32_t n1 = 0, n2 = 0;
        for (size_t off = 0; off < len; off += 8) {
            uint32_t a = 0, b = 0;
            halves(p + off, len - off < 8 ? len - off : 8, a, b);
            n1 ^= a;
            n2 ^= b;
            cycle16(n1, n2);
        }
        return n1;
    }
};

// ---- Test data ----------------------------------------------------------

// The published key ffeeddcc...fcfdfeff is one big-endian number whose first
// 32 bits are K0; our key words are little-endian reads of the key bytes.
struct PublishedKey {
    uint8_t bytes[32];
    PublishedKey() {
        const uint32_t words[8] = {0xffeeddcc, 0xbbaa9988, 0x77665544, 0x33221100,
                                   0xf0f1f2f3, 0xf4f5f6f7, 0xf8f9fafb, 0xfcfdfeff};
        for (int i = 0; i < 8; ++i)
            for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    }
};

// A published 64-bit block is N2 || N1: our bytes are its bytes reversed.
std::vector<uint8_t> groups_of(std::initializer_list<uint64_t> blocks) {
    std::vector<uint8_t> out;
    for (uint64_t v : blocks)
        for (int b = 0; b < 8; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
    return out;
}

const std::vector<uint8_t> kPlain = groups_of({0x92def06b3c130a59, 0xdb54c704f8189d20, 0x4a98fb2e67a8024c,
                                               0x8912409b17b57e41});

std::vector<uint8_t> crypt(int flags, const uint8_t key[32], const std::vector<uint8_t>& in, const uint32_t* iv,
                           int* result = nullptr) {
    char k[32];
    std::memcpy(k, key, 32);
    std::vector<uint8_t> out(in.size(), 0xEE);
    const int r = q7Crypt(flags | Q7CRY_LOAD_KEY, k, 32, in.data(), out.data(), static_cast<int>(in.size()), iv);
    if (result != nullptr) *result = r;
    return out;
}

std::vector<uint8_t> pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 131 + (i >> 3));
    return v;
}

// ---- Published values ---------------------------------------------------

TEST(CipherPublished, SimpleReplacementOfFourBlocks) {
    PublishedKey key;
    const auto expected = groups_of({0x2b073f0494f372a0, 0xde70e715d3556e48, 0x11d8d9e9eacfbc1e,
                                     0x7c68260996c67efb});
    EXPECT_EQ(crypt(Q7CRY_ENCIPHER | Q7CRY_MODE(Q7CRY_SIMPLE), key.bytes, kPlain, nullptr), expected);
    EXPECT_EQ(crypt(Q7CRY_DECIPHER | Q7CRY_MODE(Q7CRY_SIMPLE), key.bytes, expected, nullptr), kPlain);
}

// The published feedback example keeps a two-block register (IV
// 1234567890abcdef || 234567890abcdef1): its C1 is P1 XOR E(first IV half),
// and its C3 is P3 XOR E(C1), so E(C1) = C3 XOR P3. With a one-block
// register and S = 1234567890abcdef, the standard's feedback mode gives the
// same C1 and C2 = P2 XOR E(C1).
TEST(CipherPublished, FeedbackGammaFirstTwoGroups) {
    PublishedKey key;
    const uint32_t s[2] = {0x90abcdef, 0x12345678};
    const uint64_t c1 = 0xdb37e0e266903c83, c3 = 0x24bdd2035315d38b;
    const uint64_t p2 = 0xdb54c704f8189d20, p3 = 0x4a98fb2e67a8024c;
    const auto expected = groups_of({c1, p2 ^ c3 ^ p3});
    const std::vector<uint8_t> two(kPlain.begin(), kPlain.begin() + 16);
    EXPECT_EQ(crypt(Q7CRY_ENCIPHER | Q7CRY_MODE(Q7CRY_GAMMA_FEEDBACK), key.bytes, two, s), expected);
    EXPECT_EQ(crypt(Q7CRY_DECIPHER | Q7CRY_MODE(Q7CRY_GAMMA_FEEDBACK), key.bytes, expected, s), two);
}

// ---- Against the reference ----------------------------------------------

TEST(CipherReference, ReferenceAgreesWithThePublishedBlock) {
    // The check of the reference itself: the first published block.
    PublishedKey key;
    Ref ref(key.bytes);
    uint32_t n1 = 0x3c130a59, n2 = 0x92def06b;
    ref.cycle32(n1, n2);
    EXPECT_EQ(n2, 0x2b073f04u);
    EXPECT_EQ(n1, 0x94f372a0u);
    ref.cycle32(n1, n2, true);
    EXPECT_EQ(n1, 0x3c130a59u);
    EXPECT_EQ(n2, 0x92def06bu);
}

struct ModeCase {
    const char* what;
    size_t len;
    uint32_t s[2];
};

// Lengths of one group to many (the counter N4 passes 2^32 several times),
// zero and all-ones initial vectors.
const ModeCase kModeCases[] = {
    {"one group", 8, {0x01234567, 0x89abcdef}},
    {"five groups", 40, {0, 0}},
    {"all-ones vector", 64, {0xFFFFFFFF, 0xFFFFFFFF}},
    {"a long stream", 8 * 600, {0x11223344, 0x55667788}},
};

TEST(CipherReference, GammaMatchesTheStandardsRegisters) {
    const uint8_t* key = reinterpret_cast<const uint8_t*>("a key of thirty-two bytes here!!");
    Ref ref(key);
    for (const ModeCase& c : kModeCases) {
        SCOPED_TRACE(c.what);
        const auto plain = pattern(c.len, 7);
        auto expected = plain;
        ref.gamma(c.s, expected.data(), expected.size());
        EXPECT_EQ(crypt(Q7CRY_ENCIPHER | Q7CRY_MODE(Q7CRY_GAMMA), key, plain, c.s), expected);
        EXPECT_EQ(crypt(Q7CRY_DECIPHER | Q7CRY_MODE(Q7CRY_GAMMA), key, expected, c.s), plain);
    }
}

TEST(CipherReference, FeedbackGammaMatchesTheStandard) {
    const uint8_t* key = reinterpret_cast<const uint8_t*>("another key of 32 bytes for cfb.");
    Ref ref(key);
    for (const ModeCase& c : kModeCases) {
        SCOPED_TRACE(c.what);
        const auto plain = pattern(c.len, 91);
        auto expected = plain;
        ref.feedback(c.s, expected.data(), expected.size(), false);
        EXPECT_EQ(crypt(Q7CRY_ENCIPHER | Q7CRY_MODE(Q7CRY_GAMMA_FEEDBACK), key, plain, c.s), expected);
        auto back = expected;
        ref.feedback(c.s, back.data(), back.size(), true);
        EXPECT_EQ(back, plain);
        EXPECT_EQ(crypt(Q7CRY_DECIPHER | Q7CRY_MODE(Q7CRY_GAMMA_FEEDBACK), key, expected, c.s), plain);
    }
}

TEST(CipherReference, AuthenticationValueMatchesTheStandard) {
    PublishedKey published;
    const uint8_t* other = reinterpret_cast<const uint8_t*>("a key of thirty-two bytes here!!");
    for (const uint8_t* key : {static_cast<const uint8_t*>(published.bytes), other}) {
        Ref ref(key);
        // Whole groups, a padded last group, one byte, the published text.
        for (const auto& data : {pattern(8, 1), pattern(13, 2), pattern(1, 3), pattern(200, 4), kPlain}) {
            SCOPED_TRACE("length " + std::to_string(data.size()));
            int value = 0;
            const auto out = crypt(Q7CRY_MAC, key, data, nullptr, &value);
            EXPECT_EQ(static_cast<uint32_t>(value), ref.mac(data.data(), data.size()));
            // Beside enciphering, the value is taken over the output.
            const uint32_t s[2] = {5, 6};
            const auto enc = crypt(Q7CRY_ENCIPHER | Q7CRY_MAC | Q7CRY_MODE(Q7CRY_GAMMA_FEEDBACK), key, data, s, &value);
            EXPECT_EQ(static_cast<uint32_t>(value), ref.mac(enc.data(), enc.size()));
        }
    }
}

}  // namespace
