// Reading a number from a text: hexadecimal with "0x" (or under an 'x'
// conversion), else a decimal real made only of digits, signs, the decimal
// point character, 'e', 'E' and blanks. Values are range-tested against the
// destination before they are narrowed.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conv.h"

namespace zepa {
namespace {

template <class T>
int put(void* dst, T v) {
    std::memcpy(dst, &v, sizeof v);
    return CONV_OK;
}

int store_parsed(double x, int dt, void* dst) {
    const double t = std::trunc(x);
    const auto in = [t](double lo, double hi) { return t >= lo && t <= hi; };
    switch (dt) {
    case CONV_INT:
    case CONV_I32:
        return in(-2147483648.0, 2147483647.0) ? put<int32_t>(dst, static_cast<int32_t>(t)) : CONV_NO_FIT;
    case CONV_I32U:
    case CONV_U32:  // the 32 bits of a value that an unsigned or a signed integer can hold
        if (!in(-2147483648.0, 4294967295.0)) return CONV_NO_FIT;
        return put<uint32_t>(dst, static_cast<uint32_t>(static_cast<int64_t>(t)));
    case CONV_FLOAT:
    case CONV_DOUBLE:
        return conv_store_real(x, dt, dst);
    case CONV_I8:
    case CONV_I16:
    case CONV_U8:
    case CONV_U16:
        if (!in(-2147483648.0, 2147483647.0)) return CONV_NO_FIT;
        return conv_store_signed(static_cast<int64_t>(t), dt, dst);
    default:
        return CONV_BAD_TYPE;
    }
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int parse_hex(const char* p, double sign, bool prefixed, int dt, void* dst) {
    if (prefixed) p += 2;
    if (!*p) return CONV_NOT_NUMBER;
    for (const char* q = p; *q; ++q) {
        if (!is_hex_digit(*q)) return CONV_NOT_NUMBER;
    }
    errno = 0;
    const unsigned long long u = std::strtoull(p, nullptr, 16);
    if (errno == ERANGE) return CONV_NO_FIT;
    return store_parsed(sign * static_cast<double>(u), dt, dst);
}

}  // namespace

int conv_parse_number(const char* text, int dt, void* dst) {
    const ConvFormat& f = conv_state().fmt;
    const char point = f.decimal_point ? f.decimal_point : '.';
    const char* p = text;
    double sign = 1;
    if (*p == '-' || *p == '+') {
        sign = *p == '-' ? -1 : 1;
        ++p;
    }
    const bool prefixed = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (prefixed || (f.num0 >> 5) == 3) return parse_hex(p, sign, prefixed, dt, dst);

    int points = 0;
    for (const char* q = text; *q; ++q) {
        if (*q == point) ++points;
        else if (!std::strchr("0123456789+- eE", *q)) return CONV_NOT_NUMBER;
    }
    if (points > 1) return CONV_NOT_NUMBER;
    if (points == 1) {
        if (p[0] == point && p[1] == '\0') return store_parsed(0, dt, dst);
    } else {
        if (*p == '\0') return store_parsed(0, dt, dst);
        // After the first digit or sign no further sign or exponent may follow.
        const char* q = text;
        while (*q == ' ') ++q;
        for (++q; *q; ++q) {
            if (std::strchr("+-eE", *q)) return CONV_NOT_NUMBER;
        }
    }
    std::string copy(text);
    for (char& c : copy) {
        if (c == point) c = '.';
    }
    const double x = conv_strtod_c(copy.c_str(), nullptr);
    if (x == 0 && text[0] >= '1' && text[0] <= '9') return CONV_NOT_NUMBER;
    if (!std::isfinite(x) && dt != CONV_DOUBLE) return CONV_NO_FIT;
    return store_parsed(x, dt, dst);
}

}  // namespace zepa
