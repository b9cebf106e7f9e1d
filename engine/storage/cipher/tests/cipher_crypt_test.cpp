// q7Crypt through the exported C interface: the modes, the length rule, the
// key register and the authentication value.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "q7zepa32.h"

namespace {

struct Bytes {
    std::vector<uint8_t> v;
    explicit Bytes(size_t n, uint8_t seed = 3) : v(n) {
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 29);
    }
};

// A fixed 32-byte key for the tests, loaded in the call that uses it.
char g_key[33] = "0123456789abcdefghijklmnopqrstuv";
const uint32_t kIv[2] = {0x11223344, 0x55667788};

int crypt(int flags, const void* in, void* out, int len) {
    char key[32];
    std::memcpy(key, g_key, 32);
    return q7Crypt(flags | Q7CRY_LOAD_KEY, key, 32, in, out, len, kIv);
}

std::vector<uint8_t> read_register() {
    std::vector<uint8_t> reg(32);
    q7Crypt(Q7CRY_READ_KEY, reinterpret_cast<char*>(reg.data()), 0, nullptr, nullptr, 0, nullptr);
    return reg;
}

class CipherCrypt : public ::testing::TestWithParam<int> {};

TEST_P(CipherCrypt, SixteenBytesRoundTrip) {
    int mode = Q7CRY_MODE(GetParam());
    Bytes plain(16);
    std::vector<uint8_t> enc(16), dec(16);
    EXPECT_EQ(crypt(Q7CRY_ENCIPHER | mode, plain.v.data(), enc.data(), 16), 0);
    EXPECT_NE(enc, plain.v);
    crypt(Q7CRY_DECIPHER | mode, enc.data(), dec.data(), 16);
    EXPECT_EQ(dec, plain.v);

    // In place gives the same, and Q7CRY_DECIPHER is ignored beside Q7CRY_ENCIPHER.
    auto inplace = plain.v;
    crypt(Q7CRY_ENCIPHER | Q7CRY_DECIPHER | mode, inplace.data(), inplace.data(), 16);
    EXPECT_EQ(inplace, enc);
}

TEST_P(CipherCrypt, LengthThirteenChangesOnlyTheFirstEightBytes) {
    int mode = Q7CRY_MODE(GetParam());
    Bytes plain(13);
    std::vector<uint8_t> enc(13, 0xEE);
    crypt(Q7CRY_ENCIPHER | mode, plain.v.data(), enc.data(), 13);
    EXPECT_NE(std::memcmp(enc.data(), plain.v.data(), 8), 0);
    EXPECT_EQ(std::memcmp(enc.data() + 8, plain.v.data() + 8, 5), 0);
    // The first 8 bytes are enciphered as the first group of a longer input.
    Bytes longer(16);
    std::vector<uint8_t> enc16(16);
    crypt(Q7CRY_ENCIPHER | mode, longer.v.data(), enc16.data(), 16);
    EXPECT_EQ(std::memcmp(enc.data(), enc16.data(), 8), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, CipherCrypt, ::testing::Values(Q7CRY_SCRAMBLE, Q7CRY_SIMPLE, Q7CRY_GAMMA,
                                                               Q7CRY_GAMMA_FEEDBACK));

TEST(CipherCryptModes, OtherModeNumbersOnlyCopy) {
    for (int mode : {0, 5, 9, 15}) {
        Bytes plain(16);
        std::vector<uint8_t> out(16, 0);
        EXPECT_EQ(crypt(Q7CRY_ENCIPHER | Q7CRY_MODE(mode), plain.v.data(), out.data(), 16), 0);
        EXPECT_EQ(out, plain.v) << mode;
    }
}

TEST(CipherCryptModes, ModesDifferAndTheGammaModesUseTheVector) {
    Bytes plain(16);
    std::vector<std::vector<uint8_t>> results;
    for (int mode = 1; mode <= 4; ++mode) {
        std::vector<uint8_t> out(16);
        crypt(Q7CRY_ENCIPHER | Q7CRY_MODE(mode), plain.v.data(), out.data(), 16);
        for (const auto& r : results) EXPECT_NE(r, out) << mode;
        results.push_back(out);
    }
    for (int mode : {Q7CRY_GAMMA, Q7CRY_GAMMA_FEEDBACK}) {
        std::vector<uint8_t> a(16), b(16);
        char key[32];
        std::memcpy(key, g_key, 32);
        const uint32_t iv2[2] = {kIv[0] ^ 1, kIv[1]};
        q7Crypt(Q7CRY_LOAD_KEY | Q7CRY_ENCIPHER | Q7CRY_MODE(mode), key, 32, plain.v.data(), a.data(), 16, kIv);
        q7Crypt(Q7CRY_LOAD_KEY | Q7CRY_ENCIPHER | Q7CRY_MODE(mode), key, 32, plain.v.data(), b.data(), 16, iv2);
        EXPECT_NE(a, b) << mode;
    }
}

TEST(CipherCryptModes, PublishedVectorThroughSimpleReplacement) {
    // Key ffeeddcc...fcfdfeff and block fedcba9876543210 of the publication,
    // its 32-bit groups stored little-endian.
    const uint32_t words[8] = {0xffeeddcc, 0xbbaa9988, 0x77665544, 0x33221100,
                               0xf0f1f2f3, 0xf4f5f6f7, 0xf8f9fafb, 0xfcfdfeff};
    char key[32];
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b) key[4 * i + b] = static_cast<char>(words[i] >> (8 * b));
    const uint8_t in[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
    const uint8_t expected[8] = {0x3d, 0xca, 0xd8, 0xc2, 0xe5, 0x01, 0xe9, 0x4e};
    uint8_t out[8];
    q7Crypt(Q7CRY_LOAD_KEY | Q7CRY_ENCIPHER | Q7CRY_MODE(Q7CRY_SIMPLE), key, 32, in, out, 8, nullptr);
    EXPECT_EQ(std::memcmp(out, expected, 8), 0);
}

TEST(CipherCryptKey, ReadBackReturnsTheRegisterUnchanged) {
    char key[32];
    std::memcpy(key, g_key, 32);
    q7Crypt(Q7CRY_LOAD_KEY, key, 32, nullptr, nullptr, 0, nullptr);
    auto reg = read_register();
    EXPECT_EQ(std::memcmp(reg.data(), g_key, 32), 0);

    // Key length 5911 with the load flag reads back too.
    std::vector<uint8_t> again(32, 0);
    q7Crypt(Q7CRY_LOAD_KEY, reinterpret_cast<char*>(again.data()), Q7CRY_KEY_READ_BACK, nullptr, nullptr, 0,
            nullptr);
    EXPECT_EQ(again, reg);
    EXPECT_EQ(read_register(), reg);
}

TEST(CipherCryptKey, AShortKeyFillsTheRegisterFromItsOwnBytes) {
    char key[32] = "abc";
    q7Crypt(Q7CRY_LOAD_KEY, key, 3, nullptr, nullptr, 0, nullptr);
    auto first = read_register();
    EXPECT_EQ(std::memcmp(first.data(), "abc", 3), 0);
    // The rest depends on the text only, not on what the register held.
    std::memcpy(key, g_key, 32);
    q7Crypt(Q7CRY_LOAD_KEY, key, 32, nullptr, nullptr, 0, nullptr);
    std::memcpy(key, "abc", 4);
    q7Crypt(Q7CRY_LOAD_KEY, key, 3, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(read_register(), first);
    // And differs from another short text in the derived bytes.
    std::memcpy(key, "abd", 4);
    q7Crypt(Q7CRY_LOAD_KEY, key, 3, nullptr, nullptr, 0, nullptr);
    auto other = read_register();
    EXPECT_NE(std::memcmp(other.data() + 3, first.data() + 3, 29), 0);
}

TEST(CipherCryptMac, ValueIsStableOverTheOutputAndTheInput) {
    Bytes plain(21);
    std::vector<uint8_t> out(21);
    int mac_in = crypt(Q7CRY_MAC, plain.v.data(), nullptr, 21);
    EXPECT_EQ(crypt(Q7CRY_MAC, plain.v.data(), nullptr, 21), mac_in);
    EXPECT_NE(mac_in, 0);
    // With enciphering the value is taken over the output.
    int mac_out = crypt(Q7CRY_ENCIPHER | Q7CRY_MAC | Q7CRY_MODE(Q7CRY_SIMPLE), plain.v.data(), out.data(), 21);
    EXPECT_EQ(crypt(Q7CRY_MAC, out.data(), nullptr, 21), mac_out);
    // A change in the last, partial group changes the value.
    plain.v[20] ^= 0x80;
    EXPECT_NE(crypt(Q7CRY_MAC, plain.v.data(), nullptr, 21), mac_in);
    // Without the flag the result is 0.
    EXPECT_EQ(crypt(Q7CRY_ENCIPHER | Q7CRY_MODE(Q7CRY_SIMPLE), plain.v.data(), out.data(), 21), 0);
}

TEST(CipherCryptArgs, NullAndNegativeArgumentsDoNothingHarmful) {
    auto before = read_register();
    EXPECT_EQ(q7Crypt(Q7CRY_LOAD_KEY | Q7CRY_READ_KEY | Q7CRY_ENCIPHER | Q7CRY_MAC, nullptr, 32, nullptr, nullptr,
                      16, nullptr),
              0);
    EXPECT_EQ(read_register(), before);
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(q7Crypt(Q7CRY_ENCIPHER | Q7CRY_MODE(Q7CRY_GAMMA), nullptr, 0, buf, buf, -5, nullptr), 0);
    const uint8_t same[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(buf, same, 8), 0);
}

}  // namespace
