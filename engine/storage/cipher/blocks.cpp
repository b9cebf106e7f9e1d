// Enciphering and deciphering DA blocks in place (layout in cipher.h).
#include <cstddef>

#include "cipher.h"
#include "cipher_core.h"
#include "cipher_keys.h"

namespace zepa {
namespace {

// The enciphered span of a DA block: from offset 28, the used count - 1
// bytes, when the used count (u16 at offset 18) is above 8 and fits.
constexpr int kPlainHead = 28;
constexpr int kMinEnciphered = 8;

size_t enciphered_span(const uint8_t* block, int block_size) {
    if (block == nullptr || block_size < kPlainHead) return 0;
    unsigned used = static_cast<unsigned>(block[18]) | static_cast<unsigned>(block[19]) << 8;
    if (used <= kMinEnciphered || used - 1 > static_cast<unsigned>(block_size - kPlainHead)) return 0;
    return used - 1;
}

}  // namespace

void cry_encrypt_block(const uint8_t key[32], uint8_t* block, int block_size) {
    size_t span = enciphered_span(block, block_size);
    if (span == 0) return;
    CryKeyWords kw(key);
    cry_cfb_encipher(kw, CRY_FIXED_IV, block + kPlainHead, span);
}

void cry_decrypt_block(const uint8_t key[32], uint8_t* block, int block_size) {
    size_t span = enciphered_span(block, block_size);
    if (span == 0) return;
    CryKeyWords kw(key);
    cry_cfb_decipher(kw, CRY_FIXED_IV, block + kPlainHead, span);
}

}  // namespace zepa
