// q7conv and conv_with_format: the working format of one conversion and the
// dispatch by destination and source type.
#include <cstring>

#include "conv.h"
#include "ld_text.h"
#include "attach.h"
#include "export.h"

namespace zepa {
namespace {

// Runs one conversion from a source type to a destination type. q7conv uses the default format and
// conv_with_format a copy changed by the caller's bytes; both go through run, which resets the
// single g_state before convert picks a routine by type. The printing, parsing and date routines
// read the format from that state through conv_state(), so it must be filled before they are
// called.
ConvState g_state;
ConvFormat g_default;

bool is_date_type(int t) { return t >= CONV_DATE && t <= CONV_TIMEFMT; }

template <class T>
T load(const void* p) {
    T v;
    // The copy lets the source lie at any alignment.
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Text of a long text's first line, bounded by the text buffer.
void first_line_text(const LD_TEXT* ld, char* out) {
    if (!q7ldtstr(ld, out, CONV_TEXT_BUF)) out[0] = '\0';
}

int to_long_text(int st, const void* src, LD_TEXT** dst) {
    LD_TEXT* existing = *dst;
    if (st == CONV_BYTES_T) return conv_bytes_to_ld(static_cast<const CONV_BYTES*>(src), dst);
    char text[CONV_TEXT_BUF];
    const char* from = nullptr;
    if (st == CONV_TEXT) {
        from = static_cast<const char*>(src);
    } else {
        const int r = conv_to_text(st, src, text);
        if (r < CONV_EMPTY_PART) return r;  // the destination stays untouched
        // Kept because CONV_EMPTY_PART is still a success: the text is made and this status is
        // returned with it.
        g_state.status = r;
        from = text;
    }
    LD_TEXT* made = q7ldftxt(from, existing);
    *dst = made;
    return made ? g_state.status : CONV_NO_FIT;
}

int from_long_text(const LD_TEXT* ld, int dt, void* dst) {
    if (dt == CONV_BYTES_T) return conv_ld_to_bytes(ld, static_cast<CONV_BYTES*>(dst));
    if (dt == CONV_LDTEXT) return CONV_BAD_TYPE;
    char text[CONV_TEXT_BUF];
    first_line_text(ld, text);
    return conv_from_text(text, dt, dst);
}

int convert(int st, const void* src, int dt, void* dst) {
    // Only the date and time sources may be null; for other numeric destinations conv_date_pair
    // receives the null as it is.
    if (!src && !(st >= CONV_DATE && st <= CONV_TIME_REC)) return CONV_BAD_TYPE;
    if (dt == CONV_TEXT) {
        char text[CONV_TEXT_BUF];
        const int r = conv_to_text(st, src, text);
        // memmove: a text may be converted into its own buffer.
        if (r >= CONV_EMPTY_PART) std::memmove(dst, text, std::strlen(text) + 1);
        return r;
    }
    if (dt == CONV_LDTEXT) return to_long_text(st, src, static_cast<LD_TEXT**>(dst));
    switch (st) {
    case CONV_TEXT:
        return conv_from_text(static_cast<const char*>(src), dt, dst);
    case CONV_LDTEXT:
        // src holds a pointer to the long text, not the text itself.
        return from_long_text(load<const LD_TEXT*>(src), dt, dst);
    case CONV_INT:
    case CONV_I32:
    case CONV_I32U:
        // CONV_I32U is read as signed as well: the bits 0xFFFFFFFF arrive as -1, whereas CONV_U32
        // below gives 4294967295.
        return conv_store_signed(load<int32_t>(src), dt, dst);
    case CONV_DIGIT: {
        const char c = load<char>(src);
        if (dt == CONV_DIGIT) {
            std::memcpy(dst, &c, 1);
            return CONV_OK;
        }
        // The character becomes its value, '7' giving 7; a digit going to a digit was copied above
        // without a range test.
        return conv_store_signed(c - '0', dt, dst);
    }
    case CONV_I8:
        return conv_store_signed(load<int8_t>(src), dt, dst);
    case CONV_I16:
        return conv_store_signed(load<int16_t>(src), dt, dst);
    case CONV_U8:
        return conv_store_signed(load<uint8_t>(src), dt, dst);
    case CONV_U16:
        return conv_store_signed(load<uint16_t>(src), dt, dst);
    case CONV_U32:
        return conv_store_unsigned(load<uint32_t>(src), dt, dst);
    case CONV_FLOAT:
        return conv_store_real(static_cast<double>(load<float>(src)), dt, dst);
    case CONV_DOUBLE:
        return conv_store_real(load<double>(src), dt, dst);
    case CONV_DATE:
    case CONV_DATE_REC:
    case CONV_TIME:
    case CONV_TIME_REC:
        return conv_date_pair(st, src, dt, dst);
    default:
        return CONV_BAD_TYPE;
    }
}

// Scratch destinations for a null `dst`: only the status remains.
int convert_discarding(int st, const void* src, int dt) {
    alignas(8) unsigned char scratch[CONV_TEXT_BUF + 8] = {};
    if (dt == CONV_BYTES_T) {
        CONV_BYTES b{CONV_TEXT_BUF, scratch};
        return convert(st, src, dt, &b);
    }
    if (dt == CONV_LDTEXT) {
        // The long text made here has no other owner, so it is deleted once the status is known.
        LD_TEXT* ld = nullptr;
        const int r = convert(st, src, dt, &ld);
        q7ldtxtdl(ld);
        return r;
    }
    return convert(st, src, dt, scratch);
}

int run(int st, const void* src, int dt, void* dst, const ConvFormat& fmt) {
    g_state.fmt = fmt;
    g_state.status = CONV_OK;
    g_state.src_type = st;
    g_state.dst_type = dt;
    // Without this check_date would answer with the verdict of the previous conversion.
    g_state.date_checked = false;
    (void)conv_texts();  // loaded once, at the first conversion
    const int r = dst ? convert(st, src, dt, dst) : convert_discarding(st, src, dt);
    g_state.status = r;
    return r;
}

}  // namespace

ConvState& conv_state() { return g_state; }
ConvFormat& conv_default_format() { return g_default; }

int conv_with_format(int st, const void* src, int dt, void* dst, const char* format) {
    ConvFormat fmt = g_default;
    if (format) {
        const auto* f = reinterpret_cast<const unsigned char*>(format);
        // Three zero bytes count as no format, and the default stays.
        const bool any = f[0] || f[1] || f[2];
        if (any && (is_date_type(st) || is_date_type(dt))) {
            // Low byte first: 0x39, 0x04 give the word 0x0439.
            fmt.date_format = static_cast<uint16_t>(f[0] | (f[1] << 8));
            fmt.separator = static_cast<char>(f[2]);
        } else if (any) {
            fmt.num0 = f[0];
            fmt.num1 = f[1];
            const int p = f[2] & 0x7F;
            // 0 means no precision and 127 an explicit 0, so 0x82 in this byte gives precision 2
            // with size_low set.
            fmt.precision = p == 0 ? -1 : p == 127 ? 0 : p;
            fmt.size_low = (f[2] & 0x80) != 0;
            // Bytes 3 to 5 are read only here: a number format needs six bytes, a date format
            // three.
            fmt.fill = static_cast<char>(f[3]);
            fmt.decimal_point = static_cast<char>(f[4]);
            fmt.thousands = static_cast<char>(f[5]);
        }
    }
    return run(st, src, dt, dst, fmt);
}

}  // namespace zepa

ZEPA_EXPORT int q7conv(int src_type, const void* src, int dst_type, void* dst) {
    return zepa::guard_export([&] { return zepa::run(src_type, src, dst_type, dst, zepa::g_default); },
                              static_cast<int>(zepa::CONV_NO_FIT));
}
