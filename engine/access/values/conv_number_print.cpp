// Printing numbers and texts under the working format. The printf pattern is
// built only from validated pieces: flags that are defined for the chosen
// conversion, a width and precision of at most 126, and a length modifier
// that matches the argument actually passed (long long, unsigned long long
// or double). A number format read from a file can therefore never make
// printf read an argument of another type.
#include <cmath>
#include <cstring>
#include <string>

#include "conv.h"

namespace zepa {
namespace {

constexpr int INT_TEXT_MAX = 19;   // longest text of an integer
constexpr int REAL_TEXT_MAX = 31;  // longest text of a real

enum Conv : int { C_OWN = 0, C_D, C_U, C_X, C_F, C_E, C_G, C_S };

struct Pieces {
    bool minus, plus, blank, hash, zero;
    int width;      // -1 none
    int precision;  // -1 none
    int size;       // 0 none, 1 'h', 2 'l', 3 'I' (64 bits)
    int conv;
};

Pieces pieces_of(const ConvFormat& f) {
    Pieces p{};
    p.minus = f.num0 & 0x01;
    p.plus = f.num0 & 0x02;
    p.blank = f.num0 & 0x04;
    p.hash = f.num0 & 0x08;
    p.zero = f.num0 & 0x10;
    const int w = f.num1 & 0x7F;
    p.width = w == 0 || w == 127 ? -1 : w;
    p.precision = f.precision > 126 ? 126 : f.precision;
    // A fill character together with a width pads with zeros, which the fill
    // character then replaces.
    if (f.fill && p.width > 0) p.zero = true;
    p.size = ((f.num1 & 0x80) ? 2 : 0) | (f.size_low ? 1 : 0);
    p.conv = f.num0 >> 5;
    return p;
}

// "%" flags width [.precision], for a conversion that accepts `allowed`.
std::string head(const Pieces& p, const char* allowed) {
    std::string s = "%";
    const auto flag = [&](bool on, char c) {
        if (on && std::strchr(allowed, c)) s += c;
    };
    flag(p.minus, '-');
    flag(p.plus, '+');
    flag(p.zero, '0');
    flag(p.blank, ' ');
    flag(p.hash, '#');
    if (p.width > 0) s += std::to_string(p.width);
    if (p.precision >= 0) s += "." + std::to_string(p.precision);
    return s;
}

// The fill character replaces leading zeros (the digit before the point or
// the end stays, so that zero still shows as a digit).
void apply_fill(char* s, char fill, char point) {
    if (!fill || fill == '0') return;
    for (char* p = s; *p == '0'; ++p) {
        if (p[1] == '\0' || p[1] == point || p[1] < '0' || p[1] > '9') break;
        *p = fill;
    }
}

// Groups the significant digits before the decimal point by three and keeps
// the width by taking back padding.
void apply_thousands(char* s, const ConvFormat& f, const Pieces& p, char point) {
    if (!f.thousands) return;
    const size_t len = std::strlen(s);
    size_t start = 0;
    while (start < len && (s[start] < '1' || s[start] > '9')) {
        if (s[start] == point) return;
        ++start;
    }
    size_t end = start;
    while (end < len && s[end] >= '0' && s[end] <= '9') ++end;
    const size_t digits = end - start;
    if (digits < 4) return;
    const size_t seps = (digits - 1) / 3;
    std::string out(s, start);
    for (size_t i = 0; i < digits; ++i) {
        if (i > 0 && (digits - i) % 3 == 0) out += f.thousands;
        out += s[start + i];
    }
    out.append(s + end);
    size_t removed = 0;
    if (p.minus) {
        while (removed < seps && !out.empty() && out.back() == ' ') {
            out.pop_back();
            ++removed;
        }
    } else {
        const char fill = f.fill ? f.fill : '0';
        while (removed < seps && !out.empty() && (out[0] == ' ' || out[0] == fill) && out.size() > 1 &&
               out[1] != f.thousands) {
            out.erase(0, 1);
            ++removed;
        }
    }
    if (out.size() > CONV_TEXT_MAX) return;
    std::memcpy(s, out.c_str(), out.size() + 1);
}

int finish(char* out, const char* text, int n, int limit, bool real) {
    if (n < 0 || n > limit) return CONV_NO_FIT;
    const ConvFormat& f = conv_state().fmt;
    std::memcpy(out, text, static_cast<size_t>(n) + 1);
    const char point = f.decimal_point ? f.decimal_point : '.';
    if (real && point != '.') {
        if (char* dot = std::strchr(out, '.')) *dot = point;
    }
    apply_fill(out, f.fill, point);
    apply_thousands(out, f, pieces_of(f), point);
    return CONV_OK;
}

// A real under 'f', 'e' or 'g'; without a precision reals print two
// decimals, an integer printed this way the C default.
int print_as_real(double x, const Pieces& p0, int conv, int default_precision, char* out) {
    Pieces p = p0;
    if (p.precision < 0) p.precision = default_precision;
    const char letter = conv == C_E ? 'e' : conv == C_G ? 'g' : 'f';
    const std::string pattern = head(p, "-+0 #") + letter;
    char text[512];
    const int n = conv_snprintf_c(text, sizeof text, pattern.c_str(), x);
    return finish(out, text, n, REAL_TEXT_MAX, true);
}

// An integer with a 'd', 'u' or 'x' conversion. `v` holds the value's bits;
// the size picks how many of them print.
int print_as_integer(int64_t v, bool is_signed, const Pieces& p, int conv, char* out) {
    char text[512];
    int n;
    if (conv == C_D) {
        int64_t value = v;
        if (p.size == 1) value = static_cast<int16_t>(v);
        else if (p.size != 3) value = static_cast<int32_t>(v);
        if (!is_signed && p.size != 3 && p.size != 1) value = static_cast<int64_t>(static_cast<uint32_t>(v));
        const std::string pattern = head(p, "-+0 ") + "lld";
        n = conv_snprintf_c(text, sizeof text, pattern.c_str(), static_cast<long long>(value));
    } else {
        uint64_t value = static_cast<uint64_t>(v);
        if (p.size == 1) value = static_cast<uint16_t>(v);
        else if (p.size != 3) value = static_cast<uint32_t>(v);
        const std::string pattern = head(p, conv == C_X ? "-0#" : "-0") + (conv == C_X ? "llx" : "llu");
        n = conv_snprintf_c(text, sizeof text, pattern.c_str(), static_cast<unsigned long long>(value));
    }
    return finish(out, text, n, INT_TEXT_MAX, false);
}

int print_integer(int64_t v, bool is_signed, char* out) {
    const Pieces p = pieces_of(conv_state().fmt);
    int conv = p.conv;
    if (conv == C_OWN || conv == C_S) conv = is_signed ? C_D : C_U;
    if (conv == C_F || conv == C_E || conv == C_G) {
        const double x = is_signed ? static_cast<double>(v) : static_cast<double>(static_cast<uint64_t>(v));
        return print_as_real(x, p, conv, 6, out);
    }
    return print_as_integer(v, is_signed, p, conv, out);
}

}  // namespace

int conv_print_signed(int64_t v, char* out) { return print_integer(v, true, out); }

int conv_print_unsigned(uint64_t u, char* out) { return print_integer(static_cast<int64_t>(u), false, out); }

int conv_print_real(double x, char* out) {
    const Pieces p = pieces_of(conv_state().fmt);
    int conv = p.conv;
    if (conv == C_OWN || conv == C_S) conv = C_F;
    if (conv == C_F || conv == C_E || conv == C_G) return print_as_real(x, p, conv, 2, out);
    // An integer conversion prints the real's integer part.
    const double t = std::trunc(x);
    if (!(t >= -9.2e18 && t <= 9.2e18)) return CONV_NO_FIT;
    return print_as_integer(static_cast<int64_t>(t), true, p, conv, out);
}

int conv_print_text(const char* text, char* out) {
    const Pieces p = pieces_of(conv_state().fmt);
    const std::string pattern = head(p, "-") + "s";
    char buf[CONV_TEXT_BUF];
    const int n = conv_snprintf_c(buf, sizeof buf, pattern.c_str(), text);
    if (n < 0 || n > CONV_TEXT_MAX) return CONV_NO_FIT;
    std::memcpy(out, buf, static_cast<size_t>(n) + 1);
    return CONV_OK;
}

}  // namespace zepa
