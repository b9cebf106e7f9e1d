// Key derivation and the password check of enciphered files, with the
// application's callback installed through q7SetPswFunc.
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "q7zepa32.h"
#include "cipher.h"

namespace {

// Runs the derivation once for a password, so a test can pass `check` as a file's stored block and
// compare `key` with what the password check hands back.
struct Derived {
    uint8_t key[32];
    uint8_t check[32];
    explicit Derived(const char* password) { zepa::cry_derive_key(password, key, check); }
};

// What the callback saw and what it answers.
std::string g_asked_name;
int g_asked_size = 0;
std::string g_answer;
// Returned by the callback whatever it wrote, so a test can pair a correct password with a
// refusal.
int g_result = 0;

// Records its arguments for the tests, then copies at most `size` bytes: a 32-byte answer with
// size 32 fills the buffer and leaves no room for a NUL.
int test_callback(const char* file_name, char* buffer, int size) {
    g_asked_name = file_name;
    g_asked_size = size;
    // Writes exactly the answer's bytes, without a NUL when it fills the size.
    std::memcpy(buffer, g_answer.data(), std::min<size_t>(g_answer.size(), static_cast<size_t>(size)));
    return g_result;
}

class CipherPassword : public ::testing::Test {
protected:
    // An empty `g_asked_name` later proves that the callback was not called, so it must be cleared
    // before each test. The variable is unset because a value inherited from the environment would
    // replace the built-in password.
    void SetUp() override {
        g_asked_name.clear();
        g_asked_size = 0;
        unsetenv("ZEPA_BUILTIN_PASSWORD");
    }
    // The installed callback and the environment outlive the test object, so both are reset here
    // to keep one test from influencing the next.
    void TearDown() override {
        q7SetPswFunc(nullptr);
        unsetenv("ZEPA_BUILTIN_PASSWORD");
    }
    // Sets text and result together before installing the callback, since SetUp leaves both at
    // their previous values.
    static void answer(const std::string& text, int result) {
        g_answer = text;
        g_result = result;
        q7SetPswFunc(&test_callback);
    }
};

TEST_F(CipherPassword, DerivationIsStableAndCutsAt32Characters) {
    // The third password differs from the first only in its last character, which must be enough
    // to change the check block.
    Derived a("secret"), b("secret"), c("secreu");
    EXPECT_EQ(std::memcmp(a.key, b.key, 32), 0);
    EXPECT_EQ(std::memcmp(a.check, b.check, 32), 0);
    EXPECT_NE(std::memcmp(a.check, c.check, 32), 0);
    // The check block is not the key.
    EXPECT_NE(std::memcmp(a.key, a.check, 32), 0);
    // The longer password has 36 characters; the four after the 32nd must not affect the result.
    std::string p32(32, 'x');
    Derived full(p32.c_str()), longer((p32 + "tail").c_str());
    EXPECT_EQ(std::memcmp(full.check, longer.check, 32), 0);
}

TEST_F(CipherPassword, GivenPasswordIsCheckedAgainstTheStoredBlock) {
    Derived stored("right one");
    uint8_t key[32] = {};
    EXPECT_EQ(zepa::cry_check_password("f.da", stored.check, "right one", false, nullptr, key), 0);
    EXPECT_EQ(std::memcmp(key, stored.key, 32), 0);

    // Starts at zero so that a key written in spite of the mismatch would show.
    uint8_t untouched[32] = {};
    EXPECT_EQ(zepa::cry_check_password("f.da", stored.check, "wrong one", false, nullptr, untouched), -106);
    EXPECT_EQ(std::memcmp(untouched, std::vector<uint8_t>(32, 0).data(), 32), 0);
    EXPECT_TRUE(g_asked_name.empty()) << "a given password never asks the callback";
}

TEST_F(CipherPassword, WithoutPasswordTheDefaultCallbackRefuses) {
    Derived stored("anything");
    uint8_t key[32];
    EXPECT_EQ(zepa::cry_check_password("f.da", stored.check, nullptr, false, nullptr, key), -106);
    EXPECT_EQ(zepa::cry_check_password("f.da", stored.check, "", false, nullptr, key), -106);
}

TEST_F(CipherPassword, CallbackAnswersAreCheckedOrPassedOn) {
    Derived stored("from callback");
    uint8_t key[32] = {};
    answer("from callback", 0);
    EXPECT_EQ(zepa::cry_check_password("/data/f.da", stored.check, nullptr, false, nullptr, key), 0);
    EXPECT_EQ(g_asked_name, "/data/f.da");
    EXPECT_EQ(g_asked_size, 32);
    EXPECT_EQ(std::memcmp(key, stored.key, 32), 0);

    // A callback result of 0 does not accept the password by itself: the answer is still compared
    // with the stored block.
    answer("not it", 0);
    EXPECT_EQ(zepa::cry_check_password("f.da", stored.check, nullptr, false, nullptr, key), -106);

    // A refusal passes through unchanged.
    answer("from callback", -77);
    // The answer is the right password here, so -77 can only be the callback's own result.
    EXPECT_EQ(zepa::cry_check_password("f.da", stored.check, nullptr, false, nullptr, key), -77);

    // After q7SetPswFunc(null) the default refuses again.
    q7SetPswFunc(nullptr);
    EXPECT_EQ(zepa::cry_check_password("f.da", stored.check, nullptr, false, nullptr, key), -106);
}

TEST_F(CipherPassword, AFullLengthCallbackAnswerIsTerminated) {
    std::string p32(32, 'q');
    Derived stored(p32.c_str());
    answer(p32, 0);
    uint8_t key[32];
    EXPECT_EQ(zepa::cry_check_password("f.da", stored.check, nullptr, false, nullptr, key), 0);
    // The 32 characters and their NUL need all 33 bytes. The 'Z' fill ensures that a terminator at
    // index 32 was put there by the call.
    char buf[33];
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(zepa::cry_check_password("f.da", nullptr, nullptr, false, buf, nullptr), 0);
    EXPECT_EQ(std::string(buf), p32);
}

TEST_F(CipherPassword, WithoutStoredBlockTheAnswerGoesToTheBuffer) {
    // With no block to compare against, the callback's result comes back as it is, here a positive
    // 5.
    answer("for the server", 5);
    char buf[33] = {};
    EXPECT_EQ(zepa::cry_check_password("srv:f.da", nullptr, nullptr, false, buf, nullptr), 5);
    EXPECT_STREQ(buf, "for the server");
    // The callback would still return 5, so the 0 and the new text show that a given password
    // takes precedence over it.
    EXPECT_EQ(zepa::cry_check_password("srv:f.da", nullptr, "given", false, buf, nullptr), 0);
    EXPECT_STREQ(buf, "given");
}

TEST_F(CipherPassword, BuiltinPasswordServesFilesWithoutOneAndIsConfigurable) {
    Derived builtin_default("Q7zp");
    uint8_t key[32];
    EXPECT_EQ(zepa::cry_check_password("f.da", builtin_default.check, nullptr, true, nullptr, key), 0);
    EXPECT_EQ(std::memcmp(key, builtin_default.key, 32), 0);
    EXPECT_TRUE(g_asked_name.empty());

    setenv("ZEPA_BUILTIN_PASSWORD", "site value", 1);
    // The same check passed a moment ago, so the variable takes effect on a later call within the
    // same process.
    EXPECT_EQ(zepa::cry_check_password("f.da", builtin_default.check, nullptr, true, nullptr, key), -106);
    Derived configured("site value");
    EXPECT_EQ(zepa::cry_check_password("f.da", configured.check, nullptr, true, nullptr, key), 0);
    // An empty setting keeps the default.
    setenv("ZEPA_BUILTIN_PASSWORD", "", 1);
    EXPECT_EQ(zepa::cry_check_password("f.da", builtin_default.check, nullptr, true, nullptr, key), 0);
}

TEST_F(CipherPassword, WipeZeroesTheBuffer) {
    uint8_t secret[40];
    // Every byte starts nonzero, so any byte the wipe misses fails the loop below.
    std::memset(secret, 0xA5, sizeof secret);
    zepa::cry_wipe(secret, sizeof secret);
    for (uint8_t b : secret) EXPECT_EQ(b, 0);
}

}  // namespace
