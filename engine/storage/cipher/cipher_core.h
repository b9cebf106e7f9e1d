// The cipher's primitives and modes (GOST 28147-89 structure).
//
// - Key: 32 bytes read as the key words K0..K7, little-endian.
// - Data: an 8-byte group is the two halves N1 = bytes 0..3 and N2 = bytes
//   4..7, each little-endian.
// - Round: N1 + Ki (mod 2^32), each byte of the sum through its substitution
//   table, rotated left by 11, XORed into N2; the halves then swap.
// - Enciphering: K0..K7 three times, then K7..K0 (32 rounds, the last swap
//   undone); deciphering runs the keys in the opposite order. The
//   authentication rounds are K0..K7 twice (16 rounds, no final swap undone).
//
// Every function here works on the key words it is given and nothing else:
// no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zepa {

// A key schedule: the eight key words. Wiped when it goes out of scope.
struct CryKeyWords {
    uint32_t k[8];

    explicit CryKeyWords(const uint8_t key[32]);
    ~CryKeyWords();
    CryKeyWords(const CryKeyWords&) = delete;
    CryKeyWords& operator=(const CryKeyWords&) = delete;
};

// The substitution of the four bytes of a word through their tables.
uint32_t cry_substitute(uint32_t x);
// The round function: substitute(half + key word) rotated left by 11.
uint32_t cry_round(uint32_t half, uint32_t key_word);

// One 8-byte group held as its two halves.
void cry_encipher_halves(const CryKeyWords& kw, uint32_t& n1, uint32_t& n2);
void cry_decipher_halves(const CryKeyWords& kw, uint32_t& n1, uint32_t& n2);
void cry_mac_halves(const CryKeyWords& kw, uint32_t& n1, uint32_t& n2);

// Simple replacement over the whole 8-byte groups of `len` bytes.
void cry_ecb_encipher(const CryKeyWords& kw, uint8_t* data, size_t len);
void cry_ecb_decipher(const CryKeyWords& kw, uint8_t* data, size_t len);

// Gamma (counter) mode: the initial vector is enciphered once; before each
// group N1 adds 0x01010101 (mod 2^32) and N2 adds 0x01010104 (mod 2^32 - 1),
// and the enciphered pair is XORed into the data. A last partial group uses
// the first bytes of its gamma. Enciphering and deciphering are the same.
void cry_gamma(const CryKeyWords& kw, const uint32_t iv[2], uint8_t* data, size_t len);

// Gamma with feedback: the gamma of each group is the enciphered previous
// cipher group (the initial vector for the first). A last partial group uses
// the first bytes of its gamma.
void cry_cfb_encipher(const CryKeyWords& kw, const uint32_t iv[2], uint8_t* data, size_t len);
void cry_cfb_decipher(const CryKeyWords& kw, const uint32_t iv[2], uint8_t* data, size_t len);

// The engine's word scramble over the len / 4 whole words.
void cry_scramble_encipher(const CryKeyWords& kw, uint8_t* data, size_t len);
void cry_scramble_decipher(const CryKeyWords& kw, uint8_t* data, size_t len);

// The authentication value of `len` bytes: the last group padded with zero
// bytes; N1 in the low 32 bits, N2 in the high 32 bits.
uint64_t cry_mac(const CryKeyWords& kw, const uint8_t* data, size_t len);

}  // namespace zepa
