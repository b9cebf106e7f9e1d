// The one checked formatter for every format that comes from a message text.
//
// A message text is outside input (the library is found along a search path),
// so it is never handed to printf as it stands. The call site passes typed
// arguments; the formatter walks the text's conversions and accepts it only
// when each conversion matches the argument in its place and no argument is
// left over:
//   %d %i               an Int (int, short, char)
//   %c                  an Int or Unsigned (a character in either form)
//   %ld %li             a Long or an Int
//   %u %x %X %o         an Int or Unsigned; %lu %lx %lX %lo a Long/ULong/Int/Unsigned
//   %s                  a Str (a null pointer prints "(null)")
//   %f %e %E %g %G      a Double
//   %p                  a Ptr
//   %%                  a percent sign, no argument
// with the flags "-+ #0", a width and a precision given as at most four
// digits (never '*'). %n, any other length modifier or conversion, a flag or
// precision that C leaves undefined for the conversion (such as %#d, %05s,
// %.2c), and a text that does not match make the formatter return -1: the
// caller then prints the no-library form "Message #%d file '%s'" instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zepa {

struct FmtArg {
    enum Kind : unsigned char { Int, Long, Unsigned, ULong, Double, Str, Ptr } kind;
    union {
        long long i;
        unsigned long long u;
        double d;
        const char* s;
        const void* p;
    };
};

// The kind of argument a value of type T passes.
template <class T>
constexpr FmtArg::Kind fmt_kind_of() {
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        return FmtArg::Str;
    } else if constexpr (std::is_floating_point_v<U>) {
        return FmtArg::Double;
    } else if constexpr (std::is_pointer_v<U>) {
        return FmtArg::Ptr;
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        return sizeof(U) > sizeof(int) ? FmtArg::Long : FmtArg::Int;
    } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
        return sizeof(U) > sizeof(unsigned) ? FmtArg::ULong : FmtArg::Unsigned;
    } else {
        static_assert(sizeof(U) == 0, "unsupported message argument type");
    }
}

template <class T>
FmtArg fmt_arg(T v) {
    constexpr FmtArg::Kind kind = fmt_kind_of<T>();
    FmtArg a{};
    a.kind = kind;
    if constexpr (kind == FmtArg::Str) {
        a.s = v;
    } else if constexpr (kind == FmtArg::Ptr) {
        a.p = static_cast<const void*>(v);
    } else if constexpr (kind == FmtArg::Double) {
        a.d = static_cast<double>(v);
    } else if constexpr (kind == FmtArg::Int || kind == FmtArg::Long) {
        a.i = static_cast<long long>(v);
    } else {
        a.u = static_cast<unsigned long long>(v);
    }
    return a;
}

// Whether a conversion (`letter`, with the length modifier 'l' when
// `is_long`) takes an argument of `kind`: the table at the top of this file.
constexpr bool fmt_accepts(char letter, bool is_long, FmtArg::Kind kind) {
    switch (letter) {
        case 'd': case 'i':
            return kind == FmtArg::Int || (is_long && kind == FmtArg::Long);
        case 'c':
            return !is_long && (kind == FmtArg::Int || kind == FmtArg::Unsigned);
        case 'u': case 'x': case 'X': case 'o':
            return kind == FmtArg::Int || kind == FmtArg::Unsigned ||
                   (is_long && (kind == FmtArg::Long || kind == FmtArg::ULong));
        case 's': return !is_long && kind == FmtArg::Str;
        case 'p': return !is_long && kind == FmtArg::Ptr;
        case 'f': case 'e': case 'E': case 'g': case 'G': return !is_long && kind == FmtArg::Double;
        default: return false;
    }
}

// Formats `format` with `args` into `out` (`size` bytes, always NUL-ended when
// size > 0; a longer result is cut). Returns the full length of the result
// (as snprintf does), or -1 when the format does not match the arguments.
int fmt_checked(char* out, size_t size, const char* format, const FmtArg* args, size_t nargs);

template <class... A>
int fmt_message(char* out, size_t size, const char* format, A... args) {
    const FmtArg list[sizeof...(A) + 1] = {fmt_arg(args)..., FmtArg{}};
    return fmt_checked(out, size, format, list, sizeof...(A));
}

}  // namespace zepa
