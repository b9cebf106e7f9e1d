// The process's system journal name and handle, and the header reader.
#include "sys_journal.h"

#include <cstring>

#include "codepage.h"
#include "os_layer.h"

namespace zepa {
namespace {

char g_name[DA_SYSJ_NAME_SIZE] = "ZP$$$$$$.$SJ";
int g_handle = -1;
bool g_fixed = false;

// Two decimal digits at p, or -1.
int two_digits(const uint8_t* p) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return -1;
    return (p[0] - '0') * 10 + (p[1] - '0');
}

}  // namespace

// Mixed-radix packing with every month counted as 31 days, so values keep calendar order within a
// century but their differences are not elapsed seconds. With yy at most 99 the result stays below
// 1200 * 31 * 86400 = 3214080000, which fits 32 bits.
uint32_t sysj_time(int yy, int month, int day, int hour, int minute, int second) {
    uint32_t t = static_cast<uint32_t>(yy) * 12 + static_cast<uint32_t>(month - 1);
    t = t * 31 + static_cast<uint32_t>(day - 1);
    t = t * 24 + static_cast<uint32_t>(hour);
    t = t * 60 + static_cast<uint32_t>(minute);
    return t * 60 + static_cast<uint32_t>(second);
}

// Reads up to b[37], so the caller supplies a whole header; out is untouched on -137.
int sysj_parse_header(const uint8_t* b, SYSJ_HEADER_INFO& out) {
    if (b[0] != '$' || b[1] != 'S' || b[2] != 'J') return -137;
    // Six two-digit fields from offset 5, each after its separator.
    static const char seps[6] = {' ', '/', '/', '-', ':', ':'};
    int v[6];
    for (int i = 0; i < 6; ++i) {
        // Digits start at 5, 8, 11, 14, 17 and 20, the separator one byte before each.
        const int at = 5 + i * 3;
        if (b[at - 1] != static_cast<uint8_t>(seps[i])) return -137;
        v[i] = two_digits(b + at);
        if (v[i] < 0) return -137;
    }
    // These bounds keep each field within its radix in sysj_time; day 31 passes in any month.
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 59) return -137;
    out.state = static_cast<char>(b[3]);
    out.time = sysj_time(v[0], v[1], v[2], v[3], v[4], v[5]);
    int n = 0;
    // Stops at the first blank or control character; 15 characters leave room for the terminator.
    for (int i = 0; i < 15 && b[23 + i] > ' '; ++i) out.server[n++] = static_cast<char>(b[23 + i]);
    out.server[n] = '\0';
    return 0;
}

char* sysj_name() { return g_name; }
// Returned by reference so that sj_write can store the handle it opens.
int& sysj_handle() { return g_handle; }
bool sysj_name_fixed() { return g_fixed; }
void sysj_set_fixed(bool fixed) { g_fixed = fixed; }

void sysj_reset() {
    if (g_handle >= 0) os_close(g_handle);
    g_handle = -1;
    std::strcpy(g_name, SYSJ_FILE_NAME);
    g_fixed = false;
}

bool sysj_is_journal_name(const char* name) {
    const char* base = name;
    for (const char* p = name; *p; ++p) {
        // Both separators count; a name ending in one leaves an empty base, which does not match.
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return txt_stricmp(base, SYSJ_FILE_NAME) == 0;
}

}  // namespace zepa
