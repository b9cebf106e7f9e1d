// Values to text and text to values: which family handles which type.
#include <cstring>

#include "conv.h"
#include "ld_text.h"

namespace zepa {
namespace {

// Copies the bytes out instead of casting the pointer, so src needs no particular alignment for T.
template <class T>
T load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A long text joined with '\n', at most the format's length limit and never
// more than the text buffer holds.
int long_text_to_text(const LD_TEXT* ld, char* out) {
    int limit = conv_state().fmt.ld_limit;
    // A limit of zero or less means no limit of its own and falls back to CONV_TEXT_MAX.
    if (limit <= 0 || limit > CONV_TEXT_MAX) limit = CONV_TEXT_MAX;
    // The extra byte is for the NUL. A bad first chunk makes q7ldttxt return null; the result is
    // then an empty text, still with CONV_OK.
    if (!q7ldttxt(ld, out, limit + 1)) out[0] = '\0';
    return CONV_OK;
}

int text_to_digit(const char* text, void* dst) {
    // An empty or longer text is CONV_NO_FIT, a single character other than a digit
    // CONV_NOT_NUMBER. On success dst receives the one character, without a NUL.
    if (std::strlen(text) != 1) return CONV_NO_FIT;
    if (text[0] < '0' || text[0] > '9') return CONV_NOT_NUMBER;
    std::memcpy(dst, text, 1);
    return CONV_OK;
}

}  // namespace

int conv_to_text(int st, const void* src, char* out) {
    out[0] = '\0';
    // Only codes from CONV_DATE to CONV_TIME_REC may come with a null src, which is handed on to
    // conv_date_to_text. The range test depends on the numeric order of these constants.
    if (!src && !(st >= CONV_DATE && st <= CONV_TIME_REC)) return CONV_BAD_TYPE;
    switch (st) {
    case CONV_TEXT:
        return conv_print_text(static_cast<const char*>(src), out);
    case CONV_INT:
    case CONV_I32:
        return conv_print_signed(load<int32_t>(src), out);
    case CONV_I32U:
        return conv_print_unsigned(load<uint32_t>(src), out);
    case CONV_U32:
        return conv_print_unsigned(load<uint32_t>(src), out);
    case CONV_DIGIT:
        // The value is stored as a character, so '7' is turned into the number 7 before printing.
        return conv_print_signed(load<char>(src) - '0', out);
    case CONV_I8:
        return conv_print_signed(load<int8_t>(src), out);
    case CONV_I16:
        return conv_print_signed(load<int16_t>(src), out);
    case CONV_U8:
        return conv_print_unsigned(load<uint8_t>(src), out);
    case CONV_U16:
        return conv_print_unsigned(load<uint16_t>(src), out);
    case CONV_FLOAT:
        return conv_print_real(static_cast<double>(load<float>(src)), out);
    case CONV_DOUBLE:
        return conv_print_real(load<double>(src), out);
    case CONV_BYTES_T:
        return conv_bytes_to_text(static_cast<const CONV_BYTES*>(src), out);
    case CONV_NUMFMT:
        return conv_numfmt_to_text(static_cast<const unsigned char*>(src), out);
    case CONV_LDTEXT:
        // src points at the variable holding the LD_TEXT pointer, not at the chunk itself. A null
        // pointer in that variable gives an empty text.
        return long_text_to_text(load<const LD_TEXT*>(src), out);
    case CONV_DATE:
    case CONV_DATE_REC:
    case CONV_TIME:
    case CONV_TIME_REC:
        return conv_date_to_text(st, src, out);
    case CONV_DATEFMT:
    case CONV_TIMEFMT:
        return conv_datefmt_to_text(st, static_cast<const unsigned char*>(src), out);
    default:
        return CONV_BAD_TYPE;
    }
}

// The reverse of conv_to_text for fewer types: CONV_TEXT and CONV_LDTEXT have no case here and end
// in CONV_BAD_TYPE with dst untouched.
int conv_from_text(const char* text, int dt, void* dst) {
    switch (dt) {
    case CONV_DIGIT:
        return text_to_digit(text, dst);
    case CONV_INT:
    case CONV_FLOAT:
    case CONV_DOUBLE:
    case CONV_I8:
    case CONV_I16:
    case CONV_I32:
    case CONV_U8:
    case CONV_U16:
    case CONV_I32U:
    case CONV_U32:
        // The numeric types share one parser, which needs dt to know what to store in dst.
        return conv_parse_number(text, dt, dst);
    case CONV_BYTES_T:
        return conv_text_to_bytes(text, static_cast<CONV_BYTES*>(dst));
    case CONV_NUMFMT:
        return conv_text_to_numfmt(text, static_cast<unsigned char*>(dst));
    case CONV_DATE:
    case CONV_DATE_REC:
    case CONV_TIME:
    case CONV_TIME_REC:
        return conv_text_to_date(text, dt, dst);
    case CONV_DATEFMT:
    case CONV_TIMEFMT:
        return conv_text_to_datefmt(text, dt, static_cast<unsigned char*>(dst));
    default:
        return CONV_BAD_TYPE;
    }
}

}  // namespace zepa
