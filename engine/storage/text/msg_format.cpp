// The checked formatter. A message text is walked conversion by conversion;
// each one is rebuilt as a small printf pattern from validated pieces (flags,
// digits, one optional 'l', the conversion letter) and formatted with the
// argument in its place, converted to exactly the C type that the pattern
// names. The text itself never reaches printf.
#include <cstdio>
#include <cstring>

#include "msg_format.h"

namespace zepa {
namespace {

// Widths and precisions of message texts are small; a longer digit run is
// refused so that no single conversion can ask for an enormous output.
constexpr int kMaxDigits = 4;

// Appends to the caller's buffer, cutting at its size while counting the
// full length as snprintf does.
class Output {
public:
    Output(char* out, size_t size) : out_(out), size_(out ? size : 0) {
        if (size_) out_[0] = '\0';
    }
    void put(const char* s, size_t n) {
        if (pos_ < size_) {
            const size_t room = size_ - 1 - pos_;
            const size_t k = n < room ? n : room;
            std::memcpy(out_ + pos_, s, k);
            out_[pos_ + k] = '\0';
        }
        pos_ += n;
    }
    template <class T>
    bool format(const char* pattern, T value) {
        char small[64];
        const int n = std::snprintf(small, sizeof small, pattern, value);
        if (n < 0) return false;
        if (static_cast<size_t>(n) < sizeof small) {
            put(small, static_cast<size_t>(n));
            return true;
        }
        // A wide field or a long string: format into the rest of the buffer.
        if (pos_ + 1 < size_) std::snprintf(out_ + pos_, size_ - pos_, pattern, value);
        pos_ += static_cast<size_t>(n);
        if (size_ && pos_ >= size_) out_[size_ - 1] = '\0';
        return true;
    }
    size_t length() const { return pos_; }

private:
    char* out_;
    size_t size_;
    size_t pos_ = 0;
};

struct Conversion {
    char pattern[24];  // '%', flags, width, '.', precision, 'l', letter, NUL
    bool minus = false, plus = false, space = false, hash = false, zero = false;
    bool precision = false;
    bool is_long = false;
    char letter = 0;
};

bool read_digits(const char*& p, char*& w) {
    int count = 0;
    while (*p >= '0' && *p <= '9') {
        if (++count > kMaxDigits) return false;
        *w++ = *p++;
    }
    return true;
}

// Parses one conversion after its '%'; p is left after the letter.
bool parse_conversion(const char*& p, Conversion& s) {
    char* w = s.pattern;
    *w++ = '%';
    for (;; ++p) {
        bool* flag = nullptr;
        switch (*p) {
            case '-': flag = &s.minus; break;
            case '+': flag = &s.plus; break;
            case ' ': flag = &s.space; break;
            case '#': flag = &s.hash; break;
            case '0': flag = &s.zero; break;
            default: break;
        }
        if (!flag) break;
        if (!*flag) *w++ = *p;  // a repeated flag adds nothing
        *flag = true;
    }
    if (!read_digits(p, w)) return false;
    if (*p == '.') {
        s.precision = true;
        *w++ = *p++;
        if (!read_digits(p, w)) return false;
    }
    if (*p == 'l') {
        s.is_long = true;
        *w++ = *p++;
    }
    s.letter = *p;
    if (!s.letter) return false;
    ++p;
    *w++ = s.letter;
    *w = '\0';

    // Combinations that the C standard leaves undefined are refused.
    switch (s.letter) {
        case 'd': case 'i':
            return !s.hash;
        case 'u': case 'x': case 'X': case 'o':
            return s.letter != 'u' || !s.hash;
        case 'c':
        case 'p':
            return !s.is_long && !s.hash && !s.zero && !s.precision && !s.plus && !s.space;
        case 's':
            return !s.is_long && !s.hash && !s.zero && !s.plus && !s.space;
        case 'f': case 'e': case 'E': case 'g': case 'G':
            return !s.is_long;
        default:
            return false;  // %n, %a, %h..., '*' and anything else
    }
}

bool format_one(Output& o, const Conversion& s, const FmtArg& a) {
    if (!fmt_accepts(s.letter, s.is_long, a.kind)) return false;
    switch (s.letter) {
        case 'd': case 'i':
            if (s.is_long) return o.format(s.pattern, static_cast<long>(a.i));
            return o.format(s.pattern, static_cast<int>(a.i));
        case 'c':
            return o.format(s.pattern, static_cast<int>(a.kind == FmtArg::Int ? a.i : static_cast<long long>(a.u)));
        case 'u': case 'x': case 'X': case 'o': {
            const bool is_signed = a.kind == FmtArg::Int || a.kind == FmtArg::Long;
            if (s.is_long) return o.format(s.pattern, static_cast<unsigned long>(is_signed ? a.i : static_cast<long long>(a.u)));
            return o.format(s.pattern, static_cast<unsigned>(is_signed ? a.i : static_cast<long long>(a.u)));
        }
        case 's':
            return o.format(s.pattern, a.s ? a.s : "(null)");
        case 'p':
            return o.format(s.pattern, a.p);
        default:  // f e E g G
            return o.format(s.pattern, a.d);
    }
}

}  // namespace

int fmt_checked(char* out, size_t size, const char* format, const FmtArg* args, size_t nargs) {
    Output o(out, size);
    if (!format || (nargs && !args)) return -1;
    size_t used = 0;
    const char* p = format;
    while (*p) {
        const char* pct = std::strchr(p, '%');
        if (!pct) {
            o.put(p, std::strlen(p));
            break;
        }
        o.put(p, static_cast<size_t>(pct - p));
        p = pct + 1;
        if (*p == '%') {
            o.put("%", 1);
            ++p;
            continue;
        }
        Conversion s;
        if (!parse_conversion(p, s) || used >= nargs || !format_one(o, s, args[used])) {
            if (size && out) out[0] = '\0';
            return -1;
        }
        ++used;
    }
    if (used != nargs) {
        if (size && out) out[0] = '\0';
        return -1;
    }
    return o.length() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(o.length());
}

}  // namespace zepa
