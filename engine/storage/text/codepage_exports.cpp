// Exported code page translation, text code page setting and trims. None of
// them takes the API lock: they touch only the caller's text and one atomic.
#include <atomic>
#include <cstring>

#include "codepage.h"
#include "export.h"
#include "q7zepa32.h"

namespace {

constexpr int kLengthPrefixed = 100;  // added to a code page: length byte in front
constexpr int kMaxPrefixed = 255;     // what one length byte can count

std::atomic<int> g_text_codepage{0};

bool valid_code(int code) { return (code >= 0 && code <= 2) || (code >= 100 && code <= 102); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

ZEPA_EXPORT int q7xlat(int from, char* text, int to, char* out) {
    if (!text) return -1;
    if (!valid_code(from)) return -2;
    if (!valid_code(to)) return -3;
    const bool in_prefixed = from >= kLengthPrefixed;
    const bool out_prefixed = to >= kLengthPrefixed;
    const int cp_from = from % kLengthPrefixed;
    const int cp_to = to % kLengthPrefixed;

    const unsigned char* src = reinterpret_cast<unsigned char*>(text) + (in_prefixed ? 1 : 0);
    size_t n = in_prefixed ? static_cast<unsigned char>(text[0]) : std::strlen(text);
    if (out_prefixed && n > kMaxPrefixed) n = kMaxPrefixed;  // the length byte cannot wrap
    unsigned char* dst = reinterpret_cast<unsigned char*>(out ? out : text);

    if (in_prefixed == out_prefixed) {
        // Same framing: the text stays where it is relative to its frame, so
        // a byte-by-byte translation is safe in place as well.
        unsigned char* body = dst + (out_prefixed ? 1 : 0);
        for (size_t i = 0; i < n; ++i) body[i] = zepa::cp_xlat_byte(cp_from, cp_to, src[i]);
    } else {
        // The text moves by one byte; both framings are at most 255
        // characters here, so translate through a temporary first.
        unsigned char tmp[kMaxPrefixed];
        for (size_t i = 0; i < n; ++i) tmp[i] = zepa::cp_xlat_byte(cp_from, cp_to, src[i]);
        std::memcpy(dst + (out_prefixed ? 1 : 0), tmp, n);
    }
    if (out_prefixed)
        dst[0] = static_cast<unsigned char>(n);
    else
        dst[n] = 0;
    return static_cast<int>(n);
}

ZEPA_EXPORT int q7code(int code_page) {
    if (code_page >= 0 && code_page <= 2) return g_text_codepage.exchange(code_page);
    return g_text_codepage.load();
}

ZEPA_EXPORT int q7rtrim(char* text) {
    if (!text) return -1;
    size_t n = std::strlen(text);
    while (n > 0 && is_blank(text[n - 1])) --n;
    text[n] = '\0';
    return static_cast<int>(n);
}

ZEPA_EXPORT int q7ltrim(char* text) {
    if (!text) return -1;
    size_t skip = 0;
    while (is_blank(text[skip])) ++skip;
    const size_t n = std::strlen(text + skip);
    if (skip) std::memmove(text, text + skip, n + 1);
    return static_cast<int>(n);
}

ZEPA_EXPORT int q7trim(char* text) {
    if (q7rtrim(text) < 0) return -1;
    return q7ltrim(text);
}
