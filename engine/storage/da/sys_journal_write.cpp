// The writer of the system journal: the transaction end records here which
// files it is about to commit, so that crash recovery can roll all of them
// back when the commits did not all finish (format in sys_journal.h).
#include <cstring>

#include "byte_io.h"
#include "os_layer.h"
#include "sys_journal.h"

namespace zepa {
namespace {

// The header of the last journal written, kept for the state changes.
uint8_t g_header[SYSJ_HEADER_SIZE];
bool g_have_header = false;

void blank_text(ByteWriter& w, size_t at, const char* text, size_t width) {
    const size_t n = text == nullptr ? 0 : std::strlen(text);
    for (size_t i = 0; i < width; ++i) w.u8(at + i, i < n ? static_cast<uint8_t>(text[i]) : ' ');
}

// Writes all of `bytes` at `at` of the journal: 0 or -149.
int put(int h, const uint8_t* bytes, int64_t at, int n) { return os_write_at(h, bytes, at, n) == 0 ? 0 : -149; }

}  // namespace

bool sysj_name_fits(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    size_t n = 0;
    for (const char* p = name; *p != '\0'; ++p, ++n) {
        if (static_cast<unsigned char>(*p) < '!' || n >= static_cast<size_t>(SYSJ_NAME_FIELD)) return false;
    }
    return true;
}

void sysj_encode_header(uint8_t* out, char state, const OS_TIME& t, const char* server) {
    ByteWriter w(out, SYSJ_HEADER_SIZE);
    w.bytes(0, "$SJ", 3);
    w.u8(3, static_cast<uint8_t>(state));
    w.u8(4, ' ');
    // "%02d/%02d/%02d-%02d:%02d:%02d": year % 100, month, day, hour,
    // minute, second.
    const int fields[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
    static const char seps[6] = {0, '/', '/', '-', ':', ':'};
    for (int i = 0; i < 6; ++i) {
        const int v = (fields[i] % 100 + 100) % 100;
        const size_t at = 5 + static_cast<size_t>(i) * 3;
        if (i > 0) w.u8(at - 1, static_cast<uint8_t>(seps[i]));
        w.u8(at, static_cast<uint8_t>('0' + v / 10));
        w.u8(at + 1, static_cast<uint8_t>('0' + v % 10));
    }
    w.u8(22, ' ');
    blank_text(w, 23, server, 15);
    w.u8(38, '\r');
    w.u8(39, '\n');
}

void sysj_encode_line(uint8_t* out, char kind, const char* name) {
    ByteWriter w(out, SYSJ_LINE_SIZE);
    w.u8(0, static_cast<uint8_t>(kind));
    blank_text(w, 1, name, SYSJ_NAME_FIELD);
    w.u8(78, '\r');
    w.u8(79, '\n');
}

void sysj_encode_end(uint8_t* out) {
    ByteWriter w(out, SYSJ_LINE_SIZE);
    w.u8(0, '*');
    w.u8(1, '\r');
    w.u8(2, '\n');
    blank_text(w, 3, nullptr, 75);
    w.u8(78, '\r');
    w.u8(79, '\n');
}

int sj_write(const SYSJ_ENTRY* entries, int count, const char* server, uint32_t* time) {
    // Every name is checked before the first byte is written: a cut name
    // would make recovery skip the file, or roll back another one.
    for (int i = 0; i < count; ++i) {
        if (!sysj_name_fits(entries[i].name)) return -149;
    }
    // Without an absolute name that fits the DA header's field, a linked
    // commit could not say which journal it belongs to.
    if (sysj_name()[0] == '\0') return -116;
    int& h = sysj_handle();
    if (h < 0) {
        // A journal that exists is opened as it is, to be looked at below;
        // only a missing one is created. The creating open locks before it
        // cuts, so a journal that another process holds is never truncated
        // under it.
        h = os_exist(sysj_name()) == 0 ? os_open(sysj_name(), OS_READWRITE)
                                       : os_open(sysj_name(), OS_CREATE | OS_READWRITE);
        if (h < 0) {
            h = -1;
            return -148;
        }
    }
    // A journal that still asks for a recovery ('+' or '=') holds the only
    // record of which files an unfinished transaction left half committed
    // (a rollback that was refused or failed): it is never overwritten.
    uint8_t current[SYSJ_HEADER_SIZE];
    SYSJ_HEADER_INFO info;
    if (os_size(h) >= SYSJ_HEADER_SIZE && os_read_at(h, current, 0, SYSJ_HEADER_SIZE) == 0 &&
        sysj_parse_header(current, info) == 0 && (info.state == '+' || info.state == '=')) {
        return -149;
    }
    OS_TIME t;
    os_time(&t);
    const uint32_t jt = sysj_time(t.year % 100, t.month, t.day, t.hour, t.minute, t.second);
    // The lines become durable under a clean header before the header says
    // '+': a crash in between then leaves a journal that asks for nothing,
    // never a '+' whose lines are missing (which would fail every open).
    sysj_encode_header(g_header, ' ', t, server);
    g_have_header = true;
    int rc = put(h, g_header, 0, SYSJ_HEADER_SIZE);
    uint8_t line[SYSJ_LINE_SIZE];
    int64_t at = SYSJ_HEADER_SIZE;
    for (int i = 0; i < count && rc == 0; ++i, at += SYSJ_LINE_SIZE) {
        sysj_encode_line(line, entries[i].kind, entries[i].name);
        rc = put(h, line, at, SYSJ_LINE_SIZE);
    }
    if (rc == 0) {
        sysj_encode_end(line);
        rc = put(h, line, at, SYSJ_LINE_SIZE);
    }
    if (rc == 0 && os_flush(h) != 0) rc = -149;
    if (rc == 0) rc = sj_set_state('+');
    if (rc == 0 && time != nullptr) *time = jt;
    return rc;
}

int sj_set_state(char state) {
    const int h = sysj_handle();
    if (h < 0 || !g_have_header) return -149;
    g_header[3] = static_cast<uint8_t>(state);
    if (put(h, g_header, 0, SYSJ_HEADER_SIZE) != 0 || os_flush(h) != 0) return -149;
    return 0;
}

}  // namespace zepa
