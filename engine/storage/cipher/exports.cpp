// The exported cipher functions: q7SetPswFunc and q7Crypt.
#include <cstring>

#include "q7zepa32.h"
#include "attach.h"
#include "cipher.h"
#include "cipher_core.h"
#include "cipher_keys.h"
#include "export.h"

namespace zepa {
namespace {

// Puts the process-wide cipher state behind two C entry points, each of which takes the API lock
// first. One installs the password callback. The other loads the key register, reads it back,
// enciphers or deciphers a buffer and computes an authentication value, in that order, so a single
// call can do several of these with the key it has just loaded.
constexpr int kFlagLoadKey = 0x01;
constexpr int kFlagReadKey = 0x02;
constexpr int kFlagEncipher = 0x04;
constexpr int kFlagDecipher = 0x08;
constexpr int kFlagMac = 0x10;

enum CryptMode { kScramble = 1, kSimple = 2, kGamma = 3, kGammaFeedback = 4 };

void run_mode(const CryKeyWords& kw, int mode, bool encipher, const uint32_t iv[2], uint8_t* data, size_t len) {
    switch (mode) {
        case kScramble:
            encipher ? cry_scramble_encipher(kw, data, len) : cry_scramble_decipher(kw, data, len);
            break;
        case kSimple:
            encipher ? cry_ecb_encipher(kw, data, len) : cry_ecb_decipher(kw, data, len);
            break;
        case kGamma:
            // XORing the same gamma twice restores the data, so both directions share this call.
            cry_gamma(kw, iv, data, len);
            break;
        case kGammaFeedback:
            encipher ? cry_cfb_encipher(kw, iv, data, len) : cry_cfb_decipher(kw, iv, data, len);
            break;
        default:  // other modes only copy
            break;
    }
}

int crypt(int flags, char* key, int key_length, const void* input, void* output, int length, const uint32_t* iv) {
    if ((flags & kFlagLoadKey) != 0 && key != nullptr) cry_load_key(key, key_length);
    // Runs after the load, so both flags together hand back the derived key: a 3-byte text comes
    // back as 32 bytes, and `key` needs that room whatever key_length says.
    if ((flags & kFlagReadKey) != 0 && key != nullptr) std::memcpy(key, cry_key_register(), CRY_KEY_SIZE);
    size_t len = length > 0 ? static_cast<size_t>(length) : 0;

    CryKeyWords kw(cry_key_register());
    bool ciphering = (flags & (kFlagEncipher | kFlagDecipher)) != 0 && output != nullptr;
    if (ciphering) {
        // memmove allows overlapping buffers; with a null input the output's own contents are
        // processed.
        if (input != nullptr && input != output) std::memmove(output, input, len);
        const uint32_t no_iv[2] = {0, 0};
        // Flags 0x304 mean mode 3, enciphering. A length of 13 is cut to 8 here, so the last 5
        // bytes stay as copied.
        run_mode(kw, (flags >> 8) & 0xF, (flags & kFlagEncipher) != 0, iv != nullptr ? iv : no_iv,
                 static_cast<uint8_t*>(output), len & ~static_cast<size_t>(7));
    }
    if ((flags & kFlagMac) == 0) return 0;
    // Without enciphering or deciphering the output holds nothing defined:
    // the value is then taken over the input.
    const void* data = ciphering ? output : input;
    if (data == nullptr) return 0;
    // Covers the whole length, partial last group included, and keeps the low 32 bits, the N1
    // half.
    return static_cast<int>(static_cast<uint32_t>(cry_mac(kw, static_cast<const uint8_t*>(data), len)));
}

}  // namespace
}  // namespace zepa

ZEPA_EXPORT void q7SetPswFunc(PSW_FUNC func) {
    zepa::ApiLock lock;
    zepa::cry_set_psw_func(func);
}

ZEPA_EXPORT int q7Crypt(int flags, char* key, int key_length, const void* input, void* output, int length,
                        const uint32_t* iv) {
    zepa::ApiLock lock;
    return zepa::guard_export([&] { return zepa::crypt(flags, key, key_length, input, output, length, iv); }, 0);
}
