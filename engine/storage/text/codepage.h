// Code pages 866 (0), 1251 (1) and KOI8-R (2), and the code page 866 letter
// classes and collation. The exported q7xlat, q7code and trims are declared in
// q7zepa32.h.
#pragma once

#include <cstddef>

namespace zepa {

// One byte from code page `from` to code page `to` (0..2). Bytes 0..127 map
// to themselves; every pair of tables is a bijection.
unsigned char cp_xlat_byte(int from, int to, unsigned char c);
// A run of bytes in place.
void cp_xlat_bytes(int from, int to, unsigned char* p, size_t n);
// The 256-byte tables (codepage_tables.cpp): 866 -> `to` and `from` -> 866,
// for code page 1 (1251) or 2 (KOI8-R).
const unsigned char* cp_table_from_866(int to);
const unsigned char* cp_table_to_866(int from);

// Code page 866 letters: upper 0x80..0x9F and 0xF0 (Ё), lower 0xA0..0xAF,
// 0xE0..0xEF and 0xF1 (ё); bytes below 0x80 follow the C classes.
bool txt_isalpha(int c);
bool txt_islower(int c);
bool txt_isupper(int c);
int txt_tolower(int c);
int txt_toupper(int c);
char* txt_strlwr(char* s);  // in place; null tolerated
char* txt_strupr(char* s);
// Collation weight: 2 * c, except Ё 267 (right after Е) and ё 331 (after е).
int txt_weight(int c);
// Comparisons by collation weight (the -i forms by the weight of the lower
// case letter); the first non-zero weight difference. The string forms
// compare the terminating NUL too, so "abc" < "abcd".
int txt_strcmp(const char* a, const char* b);
int txt_stricmp(const char* a, const char* b);
int txt_strnicmp(const char* a, const char* b, size_t n);
int txt_memcmp(const void* a, const void* b, size_t n);
int txt_memicmp(const void* a, const void* b, size_t n);

}  // namespace zepa
