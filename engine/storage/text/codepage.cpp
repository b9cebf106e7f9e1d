// Byte translation between the three code pages, and the code page 866
// letter classes, case mapping and collation.
#include "codepage.h"

#include <cstdint>

namespace zepa {

unsigned char cp_xlat_byte(int from, int to, unsigned char c) {
    if (from == to || from < 0 || from > 2 || to < 0 || to > 2) return c;
    if (from != 0) c = cp_table_to_866(from)[c];  // 1251 <-> KOI8-R goes through 866
    if (to != 0) c = cp_table_from_866(to)[c];
    return c;
}

void cp_xlat_bytes(int from, int to, unsigned char* p, size_t n) {
    if (!p || from == to) return;
    for (size_t i = 0; i < n; ++i) p[i] = cp_xlat_byte(from, to, p[i]);
}

namespace {

// A char argument may arrive sign-extended; other values outside a byte are
// no letter and map to themselves.
bool as_byte(int c, int* b) {
    if (c < -128 || c > 255) return false;
    *b = c & 0xFF;
    return true;
}

bool upper_byte(int b) { return (b >= 0x80 && b <= 0x9F) || b == 0xF0 || (b >= 'A' && b <= 'Z'); }
bool lower_byte(int b) {
    return (b >= 0xA0 && b <= 0xAF) || (b >= 0xE0 && b <= 0xEF) || b == 0xF1 || (b >= 'a' && b <= 'z');
}

int lower_of(int b) {
    if (b >= 'A' && b <= 'Z') return b + 32;
    if (b >= 0x80 && b <= 0x8F) return b + 32;  // А..П -> а..п
    if (b >= 0x90 && b <= 0x9F) return b + 80;  // Р..Я -> р..я
    if (b == 0xF0) return 0xF1;
    return b;
}

int upper_of(int b) {
    if (b >= 'a' && b <= 'z') return b - 32;
    if (b >= 0xA0 && b <= 0xAF) return b - 32;
    if (b >= 0xE0 && b <= 0xEF) return b - 80;
    if (b == 0xF1) return 0xF0;
    return b;
}

int weight_of(unsigned char b) {
    if (b == 0xF0) return 267;  // Ё right after Е (0x85 * 2)
    if (b == 0xF1) return 331;  // ё right after е (0xA5 * 2)
    return 2 * b;
}

int lower_weight(unsigned char b) { return weight_of(static_cast<unsigned char>(lower_of(b))); }

}  // namespace

bool txt_isupper(int c) {
    int b;
    return as_byte(c, &b) && upper_byte(b);
}
bool txt_islower(int c) {
    int b;
    return as_byte(c, &b) && lower_byte(b);
}
bool txt_isalpha(int c) { return txt_isupper(c) || txt_islower(c); }

int txt_tolower(int c) {
    int b;
    return as_byte(c, &b) && upper_byte(b) ? lower_of(b) : c;
}
int txt_toupper(int c) {
    int b;
    return as_byte(c, &b) && lower_byte(b) ? upper_of(b) : c;
}

char* txt_strlwr(char* s) {
    if (!s) return s;
    for (char* p = s; *p; ++p) *p = static_cast<char>(lower_of(static_cast<unsigned char>(*p)));
    return s;
}
char* txt_strupr(char* s) {
    if (!s) return s;
    for (char* p = s; *p; ++p) *p = static_cast<char>(upper_of(static_cast<unsigned char>(*p)));
    return s;
}

int txt_weight(int c) {
    int b;
    return as_byte(c, &b) ? weight_of(static_cast<unsigned char>(b)) : 2 * c;
}

namespace {

// The string forms stop after comparing the first NUL of either string, so
// a prefix sorts first; the memory forms compare exactly n bytes.
template <int (*W)(unsigned char)>
int compare(const unsigned char* a, const unsigned char* b, size_t n, bool stop_at_nul) {
    for (size_t i = 0; i < n; ++i) {
        const int d = W(a[i]) - W(b[i]);
        if (d != 0) return d;
        if (stop_at_nul && a[i] == 0) return 0;
    }
    return 0;
}

const unsigned char* bytes(const void* p) { return static_cast<const unsigned char*>(p); }

}  // namespace

int txt_strcmp(const char* a, const char* b) { return compare<weight_of>(bytes(a), bytes(b), SIZE_MAX, true); }
int txt_stricmp(const char* a, const char* b) { return compare<lower_weight>(bytes(a), bytes(b), SIZE_MAX, true); }
int txt_strnicmp(const char* a, const char* b, size_t n) { return compare<lower_weight>(bytes(a), bytes(b), n, true); }
int txt_memcmp(const void* a, const void* b, size_t n) { return compare<weight_of>(bytes(a), bytes(b), n, false); }
int txt_memicmp(const void* a, const void* b, size_t n) { return compare<lower_weight>(bytes(a), bytes(b), n, false); }

}  // namespace zepa
