// Address expressions of the address box: numbers, quoted characters and
// the operators + - * / & | ^ < > taken left to right. The value wraps
// around in 64 bits: no overflow, no shift by 64 or more, no division trap.
#include <cstdint>
#include <limits>

#include "hex_viewer.h"

namespace zepa {
namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

bool is_operator(char c) {
    switch (c) {
        case '+': case '-': case '*': case '/': case '&': case '|': case '^': case '<': case '>': return true;
        default: return false;
    }
}

uint64_t apply(uint64_t a, char op, uint64_t b) {
    switch (op) {
        case '+': return a + b;
        case '-': return a - b;
        case '*': return a * b;
        case '/': {
            auto sa = static_cast<int64_t>(a), sb = static_cast<int64_t>(b);
            if (sb == 0) return 0;
            if (sb == -1) return 0 - a;  // also INT64_MIN / -1, which stays INT64_MIN
            return static_cast<uint64_t>(sa / sb);
        }
        case '&': return a & b;
        case '|': return a | b;
        case '^': return a ^ b;
        case '<': return b >= 64 ? 0 : a << b;
        case '>': return b >= 64 ? 0 : a >> b;
        default: return b;
    }
}

// A number or a quoted character at p; false when there is none.
bool term(const HEX_VIEWER* v, const char*& p, int base, uint64_t* out) {
    if (*p == '\'' || *p == '"') {
        char quote = *p++;
        if (!*p) return false;
        auto ch = static_cast<unsigned char>(*p++);
        if (*p == quote) ++p;
        *out = hex_input(v ? v->codepage : 0, ch);
        return true;
    }
    if (digit_value(*p) >= (base ? base : 10)) return false;
    int b = base;
    if (b == 0) {
        b = 10;
        if (*p == '0') {
            b = 8;
            if ((p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
                b = 16;
                p += 2;
            }
        }
    } else if (b == 16 && *p == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
        p += 2;
    }
    uint64_t value = 0;
    for (int d; (d = digit_value(*p)) < b; ++p) value = value * static_cast<uint64_t>(b) + static_cast<uint64_t>(d);
    *out = value;
    return true;
}

}  // namespace

int64_t hex_parse_addr(const HEX_VIEWER* v, const char* text, const char** end, int base) {
    if (base == 1 || base < 0 || base > 36) base = 0;
    const char* p = text ? text : "";
    auto blanks = [&] {
        while (*p == ' ' || *p == '\t') ++p;
    };
    uint64_t acc = 0;
    char op = '+';  // an operator before the first number is applied to 0
    for (bool first = true;; first = false) {
        blanks();
        const char* before = p;
        if (is_operator(*p)) {
            op = *p++;
            if ((op == '>' || op == '<') && *p == op) ++p;  // ">>" counts as ">"
            blanks();
        } else if (!first) {
            break;  // a number must follow an operator
        }
        uint64_t value;
        if (!term(v, p, base, &value)) {
            p = before;
            break;
        }
        acc = apply(acc, op, value);
    }
    if (end) *end = p;
    return static_cast<int64_t>(acc);
}

}  // namespace zepa
