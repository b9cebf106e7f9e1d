// The server's log (see srv_log.h).
#include "srv_log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "os_layer.h"

namespace zepa::srv {

namespace {

constexpr size_t kMaxLine = 300;
int g_log = -1;

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

int srv_log_open(const std::string& name) {
    g_log = os_open(name.c_str(), OS_READWRITE | OS_APPEND_POS);
    if (g_log < 0) g_log = os_create(name.c_str(), 0);
    return g_log < 0 ? -2 : 0;
}

void srv_log_close() {
    if (g_log >= 0) os_close(g_log);
    g_log = -1;
}

bool srv_log_is_open() { return g_log >= 0; }

std::string srv_time_text() {
    OS_TIME t {};
    os_time(&t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

void srv_time_bytes(unsigned char out[3]) {
    OS_TIME t {};
    os_time(&t);
    out[0] = static_cast<unsigned char>(t.hour);
    out[1] = static_cast<unsigned char>(t.minute);
    out[2] = static_cast<unsigned char>(t.second);
}

std::string srv_date_text() {
    OS_TIME t {};
    os_time(&t);
    char buf[24];
    const int m = t.month >= 1 && t.month <= 12 ? t.month - 1 : 0;
    std::snprintf(buf, sizeof buf, "%02d-%s-%04d", t.day, kMonths[m], t.year);
    return buf;
}

void srv_log_write(int kind, const std::string& text) {
    if (kind == 0) return;  // the status line only: there is no status screen here
    const bool blank_first = !text.empty() && text[0] == '\r';
    const std::string body = blank_first ? (text.size() > 2 ? text.substr(2) : std::string()) : text;
    char line[kMaxLine + 1];
    const unsigned tid = static_cast<unsigned>(::syscall(SYS_gettid));
    int n = std::snprintf(line, sizeof line, "%s%s %s %u\t%s%s", blank_first ? "\r\n" : "",
                          srv_date_text().c_str(), srv_time_text().c_str(), tid, kind == 'e' ? "ERR: " : "",
                          body.c_str());
    // A long text is cut so that the line still ends with its CRLF.
    if (n < 0) return;
    size_t len = static_cast<size_t>(n);
    if (len > kMaxLine - 2) len = kMaxLine - 2;
    line[len++] = '\r';
    line[len++] = '\n';
    if (g_log >= 0) {
        os_write(g_log, line, static_cast<int>(len));
        os_flush(g_log);
    }
    // Without a status screen an error goes where an operator sees it.
    if (kind == 'e') std::fprintf(stderr, "Q7SERVNT ERROR: %s\n", body.c_str());
}

}  // namespace zepa::srv
