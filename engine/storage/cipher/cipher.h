// The block cipher of DA files, as the DA-file layer and the server call it.
//
// The cipher is a 64-bit block cipher with a 256-bit key (eight 32-bit
// little-endian key words) and 32 rounds; see cipher_core.h. A DA file's key
// is derived from its password; the header stores the key-check block
// (`cryptkey`, 32 bytes) that proves a password without storing it.
//
// Enciphered block (the DA block layout is owned by the DA-file layer):
//   bytes 0..27            always plain (the block header and its used count)
//   u16 at offset 18       the used count u; the content is bytes 0..u+26
//   bytes 28..28+u-2       enciphered in the feedback-gamma mode with the
//                          fixed initial vector when u > 8 and u - 1 <= block
//                          size - 28; the last partial 8-byte group is
//                          enciphered too (truncated feedback gamma)
//   a block with u <= 8 (or a used count that does not fit) stays plain.
//
// None of these functions touches the shared key register that q7Crypt uses:
// each works on its own key schedule, which it wipes before it returns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zepa {

constexpr int CRY_KEY_SIZE = 32;

// Derives a file's key and its key-check block from `password` (at most its
// first 32 characters are used; null counts as empty).
void cry_derive_key(const char* password, uint8_t key[32], uint8_t check[32]);

// The password check of an enciphered file's open.
// - A non-empty `password` is used, cut to 32 characters.
// - Without one: the built-in password when `builtin` (a file enciphered
//   without a password), otherwise the application's password callback is
//   asked with `file_name`; a negative answer is returned unchanged.
// - With `stored_check` null the password found is copied into
//   `password_buf` (33 bytes, NUL-terminated; may be null) and the result is
//   the callback's result (0 for a given or built-in password); `key_out` is
//   left alone.
// - Otherwise the key-check block derived from the password is compared with
//   `stored_check` (32 bytes): -106 when it differs, else 0 and `key_out`
//   holds the file key.
int cry_check_password(const char* file_name, const uint8_t* stored_check, const char* password, bool builtin,
                       char* password_buf /*33 bytes*/, uint8_t key_out[32]);

// Encipher or decipher a DA block of `block_size` bytes in place (layout
// above). The block header's CRYPT flag is the caller's.
void cry_encrypt_block(const uint8_t key[32], uint8_t* block, int block_size);
void cry_decrypt_block(const uint8_t key[32], uint8_t* block, int block_size);

// Zeroes `n` bytes at `p` with writes the compiler cannot drop (keys,
// passwords).
void cry_wipe(void* p, size_t n);

}  // namespace zepa
