// Byte values (type 15) as hexadecimal text: two lower-case digits a byte.
// A destination's count on entry is the capacity of its byte buffer (0 or
// less: the 256-byte value bound), so a long text never writes past it.
#include <cstring>
#include <string>

#include "conv.h"
#include "ld_text.h"

namespace zepa {
namespace {

constexpr char HEX[] = "0123456789abcdef";
constexpr size_t LD_HEX_PIECE = 256;  // hex digits appended to a long text at a time

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool bytes_sound(const CONV_BYTES* b) { return b && b->count >= 0 && (b->count == 0 || b->bytes); }

size_t capacity(const CONV_BYTES* b) { return b->count > 0 ? static_cast<size_t>(b->count) : CONV_TEXT_BUF; }

// Hex digits to bytes; `zero_after` also writes a zero byte behind them
// when there is room.
int hex_to_bytes(const char* hex, size_t n, CONV_BYTES* b, bool zero_after) {
    if (!b || !b->bytes) return CONV_BAD_TYPE;
    for (size_t i = 0; i < n; ++i) {
        if (hex_value(hex[i]) < 0) return CONV_NOT_HEX;
    }
    if (n % 2) return CONV_ODD_HEX;
    const size_t count = n / 2, room = capacity(b);
    if (count > room || count > 0x7FFFFFFF) return CONV_NO_FIT;
    for (size_t i = 0; i < count; ++i) {
        b->bytes[i] = static_cast<unsigned char>(hex_value(hex[2 * i]) * 16 + hex_value(hex[2 * i + 1]));
    }
    if (zero_after && count < room) b->bytes[count] = 0;
    b->count = static_cast<int32_t>(count);
    return CONV_OK;
}

}  // namespace

int conv_bytes_to_text(const CONV_BYTES* b, char* out) {
    if (!bytes_sound(b)) return CONV_BAD_TYPE;
    if (b->count > CONV_TEXT_MAX / 2) return CONV_NO_FIT;
    for (int32_t i = 0; i < b->count; ++i) {
        out[2 * i] = HEX[b->bytes[i] >> 4];
        out[2 * i + 1] = HEX[b->bytes[i] & 15];
    }
    out[2 * b->count] = '\0';
    return CONV_OK;
}

int conv_text_to_bytes(const char* text, CONV_BYTES* b) { return hex_to_bytes(text, std::strlen(text), b, false); }

int conv_bytes_to_ld(const CONV_BYTES* b, LD_TEXT** dst) {
    if (!bytes_sound(b)) return CONV_BAD_TYPE;
    std::string hex;
    hex.reserve(static_cast<size_t>(b->count) * 2);
    for (int32_t i = 0; i < b->count; ++i) {
        hex += HEX[b->bytes[i] >> 4];
        hex += HEX[b->bytes[i] & 15];
    }
    // The first piece replaces the text, the others extend its one line.
    LD_TEXT* ld = q7ldftxt(hex.substr(0, LD_HEX_PIECE).c_str(), *dst);
    *dst = ld;
    if (!ld) return CONV_NO_FIT;
    for (size_t at = LD_HEX_PIECE; at < hex.size(); at += LD_HEX_PIECE) {
        if (!q7ldadd('c', ld, hex.substr(at, LD_HEX_PIECE).c_str())) return CONV_NO_FIT;
    }
    return CONV_OK;
}

int conv_ld_to_bytes(const LD_TEXT* ld, CONV_BYTES* b) {
    // The whole first line is read as one text, so hex pairs that straddle
    // two chunks read back.
    const int len = q7ldlen(ld);
    if (len < 0) return CONV_BAD_TYPE;
    std::string hex(static_cast<size_t>(len) + 1, '\0');
    if (ld && !q7ldtstr(ld, hex.data(), len + 1)) return CONV_BAD_TYPE;
    hex.resize(static_cast<size_t>(len));
    return hex_to_bytes(hex.data(), hex.size(), b, true);
}

}  // namespace zepa
