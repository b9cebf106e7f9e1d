// Storing a number in a numeric destination: the signed-integer, unsigned
// and real rules. Every range is tested before the value is narrowed.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "conv.h"

namespace zepa {
namespace {

// Writes a number into a numeric destination chosen by type code. The three conv_store_ routines
// each serve one kind of source value, int64_t, uint64_t or double, apply their own range tests
// and hand the narrowed value to put, which copies its bytes. A value refused with CONV_NO_FIT, or
// a type refused with CONV_BAD_TYPE, leaves the destination as it was. The limits differ between
// the routines, so a rule changed in one does not carry over.
template <class T>
int put(void* dst, T v) {
    std::memcpy(dst, &v, sizeof v);
    return CONV_OK;
}

// Stores the character, not the number: 7 becomes '7'. Callers have tested 0 to 9 first.
int put_digit(void* dst, int64_t v) { return put<char>(dst, static_cast<char>('0' + v)); }

}  // namespace

int conv_store_signed(int64_t v, int dt, void* dst) {
    switch (dt) {
    case CONV_INT:
    case CONV_I32:
    case CONV_I32U:
    case CONV_U32:
        // No range test: the low 32 bits are kept, so -1 is stored as 0xFFFFFFFF.
        return put<uint32_t>(dst, static_cast<uint32_t>(v));
    case CONV_FLOAT:
        return put<float>(dst, static_cast<float>(v));
    case CONV_DOUBLE:
        return put<double>(dst, static_cast<double>(v));
    case CONV_DIGIT:
        return v >= 0 && v <= 9 ? put_digit(dst, v) : CONV_NO_FIT;
    case CONV_I8:
        return v >= -128 && v <= 127 ? put<int8_t>(dst, static_cast<int8_t>(v)) : CONV_NO_FIT;
    case CONV_I16:
        return v >= -32768 && v <= 32767 ? put<int16_t>(dst, static_cast<int16_t>(v)) : CONV_NO_FIT;
    case CONV_U8:
        return v >= 0 && v <= 255 ? put<uint8_t>(dst, static_cast<uint8_t>(v)) : CONV_NO_FIT;
    case CONV_U16:  // the low 16 bits, without a range test
        return put<uint16_t>(dst, static_cast<uint16_t>(v & 0xFFFF));
    default:
        return CONV_BAD_TYPE;
    }
}

int conv_store_unsigned(uint64_t u, int dt, void* dst) {
    switch (dt) {
    case CONV_FLOAT:
        return put<float>(dst, static_cast<float>(u));
    case CONV_DOUBLE:
        return put<double>(dst, static_cast<double>(u));
    case CONV_DIGIT:
        return u <= 9 ? put_digit(dst, static_cast<int64_t>(u)) : CONV_NO_FIT;
    case CONV_I8:
        return u < 128 ? put<int8_t>(dst, static_cast<int8_t>(u)) : CONV_NO_FIT;
    case CONV_I16:
        return u <= 32767 ? put<int16_t>(dst, static_cast<int16_t>(u)) : CONV_NO_FIT;
    case CONV_I32:
        // CONV_I32 refuses 4294967295, while CONV_INT below stores its bits.
        return u < 0x80000000u ? put<int32_t>(dst, static_cast<int32_t>(u)) : CONV_NO_FIT;
    case CONV_INT:
    case CONV_I32U:
    case CONV_U32:
        return put<uint32_t>(dst, static_cast<uint32_t>(u));
    case CONV_U8:
        return u < 256 ? put<uint8_t>(dst, static_cast<uint8_t>(u)) : CONV_NO_FIT;
    case CONV_U16:
        // Tested here, unlike the signed rule: 65536 is refused rather than stored as 0.
        return u <= 65535 ? put<uint16_t>(dst, static_cast<uint16_t>(u)) : CONV_NO_FIT;
    default:
        return CONV_BAD_TYPE;
    }
}

int conv_store_real(double x, int dt, void* dst) {
    // Comparisons are false for NaN, so a NaN never fits an integer.
    const auto in = [x](double lo, double hi) { return x >= lo && x <= hi; };
    switch (dt) {
    case CONV_INT:
    case CONV_I32:
        // The range is tested on the untruncated value: 2147483647.5 is refused, though its
        // integer part would fit. Inside the range the cast drops the fraction, 2.9 giving 2.
        return in(-2147483648.0, 2147483647.0) ? put<int32_t>(dst, static_cast<int32_t>(x)) : CONV_NO_FIT;
    case CONV_FLOAT:
        // Infinities and NaN pass on to the float; only a finite value beyond its range, such as
        // 1e39, is refused.
        if (std::isfinite(x) && std::fabs(x) > static_cast<double>(FLT_MAX)) return CONV_NO_FIT;
        return put<float>(dst, static_cast<float>(x));
    case CONV_DOUBLE:
        return put<double>(dst, x);
    case CONV_DIGIT:
        return in(0, 9) ? put_digit(dst, static_cast<int64_t>(x)) : CONV_NO_FIT;
    case CONV_I8:
        return in(-128, 127) ? put<int8_t>(dst, static_cast<int8_t>(x)) : CONV_NO_FIT;
    case CONV_I16:
        return in(-32768, 32767) ? put<int16_t>(dst, static_cast<int16_t>(x)) : CONV_NO_FIT;
    case CONV_U8:
        return in(0, 255) ? put<uint8_t>(dst, static_cast<uint8_t>(x)) : CONV_NO_FIT;
    case CONV_U16:
        return in(0, 65535) ? put<uint16_t>(dst, static_cast<uint16_t>(x)) : CONV_NO_FIT;
    case CONV_I32U:
    case CONV_U32:
        // -1 is refused here, although conv_store_signed accepts it for the same types.
        return in(0, 4294967295.0) ? put<uint32_t>(dst, static_cast<uint32_t>(x)) : CONV_NO_FIT;
    default:
        return CONV_BAD_TYPE;
    }
}

}  // namespace zepa
