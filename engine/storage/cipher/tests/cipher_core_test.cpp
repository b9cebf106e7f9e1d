// The cipher's primitives against the published vectors of the
// id-tc26-gost-28147-param-Z substitution set (RFC 8891, appendix A), and
// the properties of its modes.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "cipher_core.h"

namespace {

using zepa::CryKeyWords;

// The publication writes the key as one big-endian 256-bit number whose
// first 32 bits are the first round key; our key words are little-endian
// 32-bit reads of the key bytes, so each group of four bytes is reversed.
// Likewise its block a1||a0 is our N2||N1 with N1 = bytes 0..3 LE.
constexpr uint32_t kVectorKeyWords[8] = {0xffeeddcc, 0xbbaa9988, 0x77665544, 0x33221100,
                                         0xf0f1f2f3, 0xf4f5f6f7, 0xf8f9fafb, 0xfcfdfeff};

void key_bytes_of(const uint32_t words[8], uint8_t key[32]) {
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b) key[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
}

struct VectorKey {
    uint8_t bytes[32];
    VectorKey() { key_bytes_of(kVectorKeyWords, bytes); }
};

TEST(CipherCore, SubstitutionMatchesPublishedVectors) {
    const uint32_t chain[] = {0xfdb97531, 0x2a196f34, 0xebd9f03a, 0xb039bb3d, 0x68695433};
    for (size_t i = 0; i + 1 < std::size(chain); ++i) EXPECT_EQ(zepa::cry_substitute(chain[i]), chain[i + 1]) << i;
}

TEST(CipherCore, RoundFunctionMatchesPublishedVectors) {
    // g[k](a) of the publication: k the key word, a the half.
    struct Case {
        uint32_t key, half, out;
    };
    const Case cases[] = {{0x87654321, 0xfedcba98, 0xfdcbc20c},
                          {0xfdcbc20c, 0x87654321, 0x7e791a4b},
                          {0x7e791a4b, 0xfdcbc20c, 0xc76549ec},
                          {0xc76549ec, 0x7e791a4b, 0x9791c849}};
    for (const auto& c : cases) EXPECT_EQ(zepa::cry_round(c.half, c.key), c.out) << std::hex << c.key;
}

TEST(CipherCore, BlockMatchesPublishedVector) {
    VectorKey key;
    CryKeyWords kw(key.bytes);
    uint32_t n1 = 0x76543210, n2 = 0xfedcba98;
    zepa::cry_encipher_halves(kw, n1, n2);
    EXPECT_EQ(n2, 0x4ee901e5u);
    EXPECT_EQ(n1, 0xc2d8ca3du);
    zepa::cry_decipher_halves(kw, n1, n2);
    EXPECT_EQ(n1, 0x76543210u);
    EXPECT_EQ(n2, 0xfedcba98u);

    // The same through the byte form of simple replacement.
    uint8_t data[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
    const uint8_t expected[8] = {0x3d, 0xca, 0xd8, 0xc2, 0xe5, 0x01, 0xe9, 0x4e};
    zepa::cry_ecb_encipher(kw, data, sizeof data);
    EXPECT_EQ(std::memcmp(data, expected, 8), 0);
}

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37 + 11);
    return v;
}

TEST(CipherCore, FeedbackGammaEnciphersAPartialLastGroup) {
    VectorKey key;
    CryKeyWords kw(key.bytes);
    const uint32_t iv[2] = {1, 2};
    for (size_t len : {1u, 7u, 8u, 13u, 31u}) {
        auto plain = pattern(len);
        auto data = plain;
        zepa::cry_cfb_encipher(kw, iv, data.data(), len);
        // Every group, the partial last one too, is changed.
        for (size_t off = 0; off < len; off += 8) {
            size_t n = std::min<size_t>(8, len - off);
            EXPECT_NE(std::memcmp(data.data() + off, plain.data() + off, n), 0) << len << " at " << off;
        }
        // Truncation agrees with the whole stream: the prefix is enciphered alike.
        auto longer = pattern(len + 8);
        zepa::cry_cfb_encipher(kw, iv, longer.data(), len + 8);
        EXPECT_EQ(std::memcmp(longer.data(), data.data(), len), 0) << len;
        zepa::cry_cfb_decipher(kw, iv, data.data(), len);
        EXPECT_EQ(data, plain) << len;
    }
}

TEST(CipherCore, GammaIsItsOwnInverseAndDependsOnTheVector) {
    VectorKey key;
    CryKeyWords kw(key.bytes);
    const uint32_t iv[2] = {0xFFFFFFFF, 0xFFFFFFFE};
    const uint32_t other_iv[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    auto plain = pattern(40);
    auto data = plain, other = plain;
    zepa::cry_gamma(kw, iv, data.data(), data.size());
    zepa::cry_gamma(kw, other_iv, other.data(), other.size());
    EXPECT_NE(data, plain);
    EXPECT_NE(data, other);
    zepa::cry_gamma(kw, iv, data.data(), data.size());
    EXPECT_EQ(data, plain);
}

TEST(CipherCore, GammaCounterAddsModulo2To32Minus1) {
    // Long enough for N2 to pass 2^32 many times, where an addition modulo
    // 2^32 would drift from the standard's end-around carry.
    VectorKey key;
    CryKeyWords kw(key.bytes);
    const uint32_t iv[2] = {0x01234567, 0x89abcdef};
    const size_t groups = 2048;
    std::vector<uint8_t> stream(groups * 8, 0);
    zepa::cry_gamma(kw, iv, stream.data(), stream.size());

    uint32_t n3 = iv[0], n4 = iv[1];
    zepa::cry_encipher_halves(kw, n3, n4);
    for (size_t g = 0; g < groups; ++g) {
        n3 += 0x01010101;
        uint64_t sum = static_cast<uint64_t>(n4) + 0x01010104;
        n4 = static_cast<uint32_t>(sum >= 0xFFFFFFFFull ? sum - 0xFFFFFFFFull : sum);
        uint32_t g1 = n3, g2 = n4;
        zepa::cry_encipher_halves(kw, g1, g2);
        uint32_t s1 = 0, s2 = 0;
        for (int b = 0; b < 4; ++b) {
            s1 |= static_cast<uint32_t>(stream[8 * g + b]) << (8 * b);
            s2 |= static_cast<uint32_t>(stream[8 * g + 4 + b]) << (8 * b);
        }
        ASSERT_EQ(s1, g1) << g;
        ASSERT_EQ(s2, g2) << g;
    }
}

TEST(CipherCore, AuthenticationValueIsStableAndSeesEveryBitAndKeyByte) {
    VectorKey key;
    auto data = pattern(20);
    uint64_t base;
    {
        CryKeyWords kw(key.bytes);
        base = zepa::cry_mac(kw, data.data(), data.size());
        EXPECT_EQ(zepa::cry_mac(kw, data.data(), data.size()), base);
        for (size_t bit = 0; bit < data.size() * 8; ++bit) {
            data[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            EXPECT_NE(zepa::cry_mac(kw, data.data(), data.size()), base) << "bit " << bit;
            data[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        }
        // The last group is padded with zeros: explicit zero bytes give the same value.
        auto padded = data;
        padded.resize(24, 0);
        EXPECT_EQ(zepa::cry_mac(kw, padded.data(), padded.size()), base);
    }
    for (int i = 0; i < 32; ++i) {
        uint8_t changed[32];
        std::memcpy(changed, key.bytes, 32);
        changed[i] ^= 0x01;
        CryKeyWords kw(changed);
        EXPECT_NE(zepa::cry_mac(kw, data.data(), data.size()), base) << "key byte " << i;
    }
}

}  // namespace
