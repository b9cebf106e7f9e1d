// The cipher's key register, key loading and password settings.
//
// The key register (32 bytes, process-wide) is the key of q7Crypt only: it
// starts with the first 32 characters of the default key text and changes
// only through q7Crypt's flag 0x01. The DA-file operations never load a
// file's key into it, so q7Crypt's flag 0x02 cannot hand one out.
// The register is used under the API lock.
#pragma once

#include <cstdint>

#include "q7zepa32.h"

namespace zepa {

// The initial vector of the block cipher of DA files and of the key-check
// block.
inline constexpr uint32_t CRY_FIXED_IV[2] = {0x3C6EF372, 0xA54FF53A};

// The register's 32 bytes.
uint8_t* cry_key_register();

// Key length that copies the register into the key text instead of loading.
constexpr int CRY_KEY_READ_BACK = 5911;

// Loads `reg` from `text` of `length` bytes: the first min(length, 32) bytes
// are the text's; every later position p (length..31, in order) is derived
// from the byte at p - length, so a short text fills the whole key. A
// negative length counts as 0, which derives every byte from the old
// contents of `reg`.
void cry_load_key_into(uint8_t reg[32], const char* text, int length);

// The register form: length 5911 copies the register into `text` (32
// bytes), any other length loads the register from `text`.
void cry_load_key(char* text, int length);

// The application's password callback (the default refuses with -106).
void cry_set_psw_func(PSW_FUNC func);
PSW_FUNC cry_psw_func();

// The password of files enciphered without one: the environment variable
// ZEPA_BUILTIN_PASSWORD when set and not empty (its first 32 characters),
// else the default. Written NUL-terminated into `buf` (33 bytes).
void cry_builtin_password(char buf[33]);

}  // namespace zepa
