// Key register, key derivation, the key-check block and the password check.
#include "cipher_keys.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "cipher.h"
#include "cipher_core.h"

namespace zepa {
namespace {

// The register's first contents are the first 32 characters of this text.
constexpr char kDefaultKeyText[] = "ZEPA cipher key register start 5.72";
static_assert(sizeof kDefaultKeyText - 1 == 35);

// XORed into the key before its check block is enciphered, so the check
// block is not the key enciphered under itself.
constexpr char kCheckMask[] = "zepa check mask of the key block";
static_assert(sizeof kCheckMask - 1 == 32);

// XORed into each key byte that a short key text derives.
constexpr uint8_t kLoadFix = 0xA5;

// The password of files enciphered without one, unless configured.
constexpr char kDefaultBuiltinPassword[] = "Q7zp";
static_assert(sizeof kDefaultBuiltinPassword - 1 == 4);
constexpr const char* kBuiltinPasswordVariable = "ZEPA_BUILTIN_PASSWORD";

constexpr int kWrongPassword = -106;
constexpr int kPasswordMax = 32;

struct KeyRegister {
    uint8_t bytes[32];
    KeyRegister() { std::memcpy(bytes, kDefaultKeyText, sizeof bytes); }
};

KeyRegister& key_register() {
    static KeyRegister reg;
    return reg;
}

int default_psw_func(const char*, char*, int) { return kWrongPassword; }

std::atomic<PSW_FUNC> g_psw_func{&default_psw_func};

uint8_t rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

// Compares without stopping at the first difference.
bool same_block(const uint8_t* a, const uint8_t* b, size_t n) {
    uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

// Copies `text` cut to 32 characters into `buf` (33 bytes), NUL-terminated.
void copy_password(char buf[33], const char* text) {
    size_t n = strnlen(text, kPasswordMax);
    std::memcpy(buf, text, n);
    std::memset(buf + n, 0, kPasswordMax + 1 - n);
}

}  // namespace

uint8_t* cry_key_register() { return key_register().bytes; }

void cry_load_key_into(uint8_t reg[32], const char* text, int length) {
    if (length < 0 || (text == nullptr && length > 0)) length = 0;
    int n = length < 32 ? length : 32;
    std::memcpy(reg, text, static_cast<size_t>(n));
    for (int p = length; p < 32; ++p)
        reg[p] = static_cast<uint8_t>(rotl8(static_cast<uint8_t>(reg[p - length] - p + 32), 3) ^ kLoadFix);
}

void cry_load_key(char* text, int length) {
    if (length == CRY_KEY_READ_BACK) {
        if (text != nullptr) std::memcpy(text, cry_key_register(), CRY_KEY_SIZE);
        return;
    }
    cry_load_key_into(cry_key_register(), text, length);
}

void cry_set_psw_func(PSW_FUNC func) { g_psw_func.store(func != nullptr ? func : &default_psw_func); }

PSW_FUNC cry_psw_func() { return g_psw_func.load(); }

void cry_builtin_password(char buf[33]) {
    const char* configured = std::getenv(kBuiltinPasswordVariable);
    copy_password(buf, configured != nullptr && configured[0] != '\0' ? configured : kDefaultBuiltinPassword);
}

// The key is loaded as the key register would be, but into a buffer of its
// own that starts from the default key text: the shared register never sees
// a file's key, and even an empty password gives the same key every time.
void cry_derive_key(const char* password, uint8_t key[32], uint8_t check[32]) {
    int length = password != nullptr ? static_cast<int>(strnlen(password, kPasswordMax)) : 0;
    uint8_t reg[32];
    std::memcpy(reg, kDefaultKeyText, sizeof reg);
    cry_load_key_into(reg, password, length);

    uint8_t masked[32];
    for (int i = 0; i < 32; ++i)
        masked[i] = static_cast<uint8_t>((reg[i] ^ static_cast<uint8_t>(kCheckMask[i])) + i);
    {
        CryKeyWords kw(reg);
        cry_cfb_encipher(kw, CRY_FIXED_IV, masked, sizeof masked);
    }
    std::memcpy(key, reg, sizeof reg);
    std::memcpy(check, masked, sizeof masked);
    cry_wipe(reg, sizeof reg);
    cry_wipe(masked, sizeof masked);
}

int cry_check_password(const char* file_name, const uint8_t* stored_check, const char* password, bool builtin,
                       char* password_buf, uint8_t key_out[32]) {
    char used[kPasswordMax + 1];
    int answer = 0;
    if (password != nullptr && password[0] != '\0') {
        copy_password(used, password);
    } else if (builtin) {
        cry_builtin_password(used);
    } else {
        std::memset(used, 0, sizeof used);
        answer = cry_psw_func()(file_name != nullptr ? file_name : "", used, kPasswordMax);
        // The callback is told 32 bytes; the 33rd keeps a full-length answer
        // terminated.
        used[kPasswordMax] = '\0';
        if (answer < 0) {
            cry_wipe(used, sizeof used);
            return answer;
        }
    }

    if (stored_check == nullptr) {
        if (password_buf != nullptr) std::memcpy(password_buf, used, sizeof used);
        cry_wipe(used, sizeof used);
        return answer;
    }

    uint8_t key[32], check[32];
    cry_derive_key(used, key, check);
    cry_wipe(used, sizeof used);
    int rc = same_block(check, stored_check, sizeof check) ? 0 : kWrongPassword;
    if (rc == 0 && key_out != nullptr) std::memcpy(key_out, key, sizeof key);
    cry_wipe(key, sizeof key);
    cry_wipe(check, sizeof check);
    return rc;
}

}  // namespace zepa
