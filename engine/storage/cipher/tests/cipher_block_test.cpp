// Enciphering DA blocks in place: which bytes change, the round trip at
// every boundary of the used count, and the shared key register.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "q7zepa32.h"
#include "cipher.h"

namespace {

// Checks block enciphering against a synthetic 1024-byte block whose 28-byte head stays in the
// clear and carries the used count that sets the enciphered span. Each test compares a processed
// block with an untouched copy, using keys derived from fixed passwords, so results repeat from
// run to run. The last test also goes through q7Crypt to show that file keys stay out of the
// process-wide register.
constexpr int kBlockSize = 1024;
constexpr int kPlainHead = 28;

// The used count sits little-endian at offsets 18 and 19, over the fill pattern: 300 is stored as
// 0x2C, 0x01.
std::vector<uint8_t> make_block(unsigned used) {
    std::vector<uint8_t> b(kBlockSize);
    for (int i = 0; i < kBlockSize; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    b[18] = static_cast<uint8_t>(used);
    b[19] = static_cast<uint8_t>(used >> 8);
    return b;
}

struct FileKey {
    uint8_t key[32];
    uint8_t check[32];
    FileKey() { zepa::cry_derive_key("block password", key, check); }
};

std::vector<uint8_t> read_register() {
    std::vector<uint8_t> reg(32);
    // Only loading looks at the key length, so 0 does here; the buffer still receives all 32
    // bytes.
    q7Crypt(Q7CRY_READ_KEY, reinterpret_cast<char*>(reg.data()), 0, nullptr, nullptr, 0, nullptr);
    return reg;
}

TEST(CipherBlock, UsedCountBoundaries) {
    FileKey fk;
    // The enciphered span is used - 1 bytes from offset 28: 996 is the most a
    // 1024-byte block holds.
    const unsigned enciphered[] = {9, 10, 15, 16, 17, 18, 24, 25, 100, 996, 997};
    // Counts up to 8 give a span under one 8-byte group; 998 would need 28 + 997 = 1025 bytes, one
    // more than the block has.
    const unsigned plain[] = {0, 1, 7, 8, 998, 1100, 0xFFFF};
    for (unsigned used : enciphered) {
        auto original = make_block(used);
        auto block = original;
        zepa::cry_encrypt_block(fk.key, block.data(), kBlockSize);
        size_t span = used - 1;
        EXPECT_EQ(std::memcmp(block.data(), original.data(), kPlainHead), 0) << used;
        // No 8-byte group of the content stays in the clear, the partial last
        // one included.
        for (size_t off = 0; off < span; off += 8) {
            size_t n = std::min<size_t>(8, span - off);
            // Counts 10 and 18 leave a one-byte last group, which another password or fill pattern
            // could by chance encipher to itself, failing this check.
            EXPECT_NE(std::memcmp(block.data() + kPlainHead + off, original.data() + kPlainHead + off, n), 0)
                << "used " << used << " group at " << off;
        }
        // At 997 the span reaches the block's end and this compares 0 bytes.
        EXPECT_EQ(std::memcmp(block.data() + kPlainHead + span, original.data() + kPlainHead + span,
                              kBlockSize - kPlainHead - span),
                  0)
            << used;
        // Deciphering finds the same span because the used count lies in the unchanged head.
        zepa::cry_decrypt_block(fk.key, block.data(), kBlockSize);
        EXPECT_EQ(block, original) << used;
    }
    for (unsigned used : plain) {
        auto original = make_block(used);
        auto block = original;
        zepa::cry_encrypt_block(fk.key, block.data(), kBlockSize);
        EXPECT_EQ(block, original) << used;
        zepa::cry_decrypt_block(fk.key, block.data(), kBlockSize);
        EXPECT_EQ(block, original) << used;
    }
}

TEST(CipherBlock, AnotherKeyDoesNotDecipher) {
    FileKey fk;
    uint8_t other[32], check[32];
    zepa::cry_derive_key("other password", other, check);
    auto original = make_block(200);
    auto block = original;
    zepa::cry_encrypt_block(fk.key, block.data(), kBlockSize);
    zepa::cry_decrypt_block(other, block.data(), kBlockSize);
    EXPECT_NE(block, original);
}

TEST(CipherBlock, TooSmallOrMissingBlocksAreLeftAlone) {
    FileKey fk;
    auto block = make_block(50);
    auto original = block;
    // One byte short of the 28-byte head, so even the head does not fit.
    zepa::cry_encrypt_block(fk.key, block.data(), 27);
    zepa::cry_encrypt_block(fk.key, block.data(), -1);
    zepa::cry_encrypt_block(fk.key, nullptr, kBlockSize);
    zepa::cry_decrypt_block(fk.key, nullptr, kBlockSize);
    EXPECT_EQ(block, original);
    // Exactly the header: a used count of 1 fits, larger ones do not.
    zepa::cry_encrypt_block(fk.key, block.data(), kPlainHead);
    // The block's count is still 50, whose 49 content bytes have no room in 28.
    EXPECT_EQ(block, original);
}

TEST(CipherBlock, FileOperationsLeaveTheKeyRegisterAlone) {
    char app_key[33] = "application key, not a file key";
    // The text has 31 characters and the array's zero fill supplies the 32nd byte, so no key byte
    // is derived.
    q7Crypt(Q7CRY_LOAD_KEY, app_key, 32, nullptr, nullptr, 0, nullptr);
    auto before = read_register();

    FileKey fk;
    auto block = make_block(300);
    zepa::cry_encrypt_block(fk.key, block.data(), kBlockSize);
    zepa::cry_decrypt_block(fk.key, block.data(), kBlockSize);
    uint8_t key[32];
    // A non-empty password is used directly, without the callback; a match returns 0 and copies
    // the derived key out.
    EXPECT_EQ(zepa::cry_check_password("f.da", fk.check, "block password", false, nullptr, key), 0);

    auto after = read_register();
    EXPECT_EQ(after, before);
    // Rules out a pass in which the register held the file's key both times.
    EXPECT_NE(std::memcmp(after.data(), fk.key, 32), 0);
}

}  // namespace
