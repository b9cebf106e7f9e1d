// Enciphered DA files through the cipher operations table: a stand-in table
// always, and the engine's own table when the build has the cipher.
#include "da_fixture.h"

#include "cry_ops.h"

namespace zepa::testing {
namespace {

// The stand-in: the key is the password repeated, the check block the key
// with every byte complemented, and a block is XORed with the key from 28 on.
void standin_key(const char* password, uint8_t* key) {
    const size_t n = std::strlen(password);
    for (int i = 0; i < 32; ++i) key[i] = n == 0 ? 0x33 : static_cast<uint8_t>(password[i % n]);
}
int standin_make_key(DAFILE* f, const char* password) {
    standin_key(password, f->key);
    for (int i = 0; i < 32; ++i) f->hdr.cryptkey[i] = static_cast<uint8_t>(~f->key[i]);
    return 0;
}
int standin_get_password(DAFILE* f, const uint8_t* stored, const char* password, bool, char*) {
    uint8_t key[32];
    standin_key(password != nullptr ? password : "", key);
    for (int i = 0; i < 32; ++i) {
        if (stored[i] != static_cast<uint8_t>(~key[i])) return -106;
    }
    std::memcpy(f->key, key, 32);
    return 0;
}
int standin_xor(DAFILE* f, uint8_t* block) {
    for (int i = 28; i < f->hdr.block_size; ++i) block[i] ^= static_cast<uint8_t>(f->key[i % 32] ^ i);
    return 0;
}
const CRY_OPS kStandIn = {standin_make_key, standin_get_password, standin_xor, standin_xor};

class CipherFile : public DaTest, public ::testing::WithParamInterface<bool> {
protected:
    int cache_buffers() const override { return 6; }
    void SetUp() override {
        DaTest::SetUp();
        ops_ = GetParam() ? cry_ops_table() : &kStandIn;
        if (ops_ == nullptr) GTEST_SKIP() << "built without the cipher";
        dio_cry_ops = ops_;
    }
    // An enciphered file of 8 blocks with seed 1, protected by "secret".
    void make_cipher_file() {
        int e = 0;
        DAFILE* f = open("c.tre", 's', &e);
        ASSERT_NE(f, nullptr);
        f->hdr.flags |= DA_CRYP | DA_PSW;
        ops_->make_key(f, "secret");
        append_blocks(f, 8, 1);
        ASSERT_EQ(dio_close(&e, f, nullptr), 0);
    }
    const CRY_OPS* ops_ = nullptr;
};

TEST_P(CipherFile, OpensWithItsPasswordOnlyAndKeepsNoContentInTheClear) {
    make_cipher_file();
    int e = 0;
    EXPECT_EQ(open("c.tre", 'o', &e, "wrong"), nullptr);
    EXPECT_EQ(e, -106);
    EXPECT_EQ(open("c.tre", 'o', &e), nullptr);  // the default callback refuses
    EXPECT_EQ(e, -106);
    dio_cry_ops = nullptr;
    EXPECT_EQ(open("c.tre", 'o', &e, "secret"), nullptr);
    EXPECT_EQ(e, -150);
    dio_cry_ops = ops_;
    DAFILE* f = open("c.tre", 'o', &e, "secret");
    ASSERT_NE(f, nullptr) << e;
    EXPECT_EQ(common_seed(f, 8), 1);
    dio_close(&e, f, nullptr);

    const Bytes disk = read_file(path("c.tre"));
    for (int b = 1; b <= 8; ++b) {
        const uint8_t* block = &disk[static_cast<size_t>(b) * 2048];
        EXPECT_NE(block[16] & BLK_CRYPT, 0);
        EXPECT_EQ(block[18] | block[19] << 8, kUsed);  // the used count stays plain
        uint8_t plain[2048] = {};
        put_pattern(plain + 18, b, 1);
        int same = 0;
        for (int i = 28; i < kUsed + 27; ++i) same += block[i] == plain[i];
        EXPECT_LT(same, 8) << "block " << b << " holds its content in the clear";
    }
}

TEST_P(CipherFile, CrashedEncipheredFileIsRolledBack) {
    make_cipher_file();
    int e = 0;
    DAFILE* f = open("c.tre", 'o', &e, "secret");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(rewrite_blocks(f, 8, 2), 0);  // evictions write some blocks
    crash();
    // The journal keeps the blocks as stored: whole and enciphered.
    const Bytes journal = read_file(path("c.tSJ"));
    ASSERT_GT(journal.size(), 167u);
    EXPECT_EQ(journal[167], '1');
    eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB | Q7FLAG_RECOVER_NO_ASK);
    f = open("c.tre", 'o', &e, "secret");
    ASSERT_NE(f, nullptr) << e;
    EXPECT_EQ(common_seed(f, 8), 1);
}

INSTANTIATE_TEST_SUITE_P(Tables, CipherFile, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? std::string("Engine") : std::string("StandIn");
                         });

}  // namespace
}  // namespace zepa::testing
