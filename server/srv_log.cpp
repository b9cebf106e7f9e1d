// The server's log (see srv_log.h).
#include "srv_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "os_layer.h"
#include "srv_screen.h"
#include "srv_screen_tty.h"

namespace zepa::srv {

namespace {

// Appends dated lines to one log file and mirrors them to the status line or stderr, depending on
// their kind. srv_log_open sets the shared handle and path; srv_log_write builds each line in a
// fixed buffer and writes it through that handle, while srv_log_tail reads the file by its path
// through a descriptor of its own. While no log is open a write skips only the file part, so an
// error raised before the open or after the close can still reach stderr.
constexpr size_t kMaxLine = 300;
int g_log = -1;
std::string g_log_path;

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

int srv_log_open(const std::string& name) {
    g_log = os_open(name.c_str(), OS_READWRITE | OS_APPEND_POS);
    if (g_log < 0) g_log = os_create(name.c_str(), 0);
    if (g_log < 0) return -2;
    char* full = ::realpath(name.c_str(), nullptr);
    // The resolved path keeps srv_log_tail working after a change of the working directory; if it
    // can't be resolved, the name is kept as given.
    g_log_path = full != nullptr ? full : name;
    std::free(full);
    return 0;
}

void srv_log_close() {
    if (g_log >= 0) os_close(g_log);
    g_log = -1;
}

bool srv_log_is_open() { return g_log >= 0; }
int srv_log_handle() { return g_log; }
std::string srv_log_path() { return g_log_path; }

std::string srv_log_tail(size_t n) {
    std::string out;
    if (g_log_path.empty()) return out;
    const int fd = ::open(g_log_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        const off_t size = st.st_size;
        // With n = 100 a file of 250 bytes is read from offset 150, one of 80 bytes from 0.
        const off_t from = size > static_cast<off_t>(n) ? size - static_cast<off_t>(n) : 0;
        out.resize(static_cast<size_t>(size - from));
        const ssize_t got = ::pread(fd, out.data(), out.size(), from);
        // A short read trims the text to what arrived, and a failed one leaves it empty.
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    ::close(fd);
    return out;
}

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
    // A month outside 1..12 falls back to the first entry, so the table is not read past its ends.
    const int m = t.month >= 1 && t.month <= 12 ? t.month - 1 : 0;
    std::snprintf(buf, sizeof buf, "%02d-%s-%04d", t.day, kMonths[m], t.year);
    return buf;
}

namespace {

// Kinds 0, 'e' and 'm' show on the status line while the screen is open.
void show_on_status_line(int kind, const std::string& body) {
    if (!srv_screen_open() || kind == 'f') return;
    std::string shown;
    // Control characters become blanks and trailing blanks go, so "OK\n" shows as "OK".
    for (char ch : body) shown += static_cast<unsigned char>(ch) < 0x20 ? ' ' : ch;
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    srv_status_line(kStatusKeep | (kind == 'e' ? 2 : 0), shown);
}

}  // namespace

void srv_log_write(int kind, const std::string& text) {
    if (kind == 0) {
        show_on_status_line(kind, text);
        return;
    }
    const bool blank_first = !text.empty() && text[0] == '\r';
    // The size test matters: substr(2) would throw on a text of one character.
    const std::string body = blank_first ? (text.size() > 2 ? text.substr(2) : std::string()) : text;
    char line[kMaxLine + 1];
    const unsigned tid = static_cast<unsigned>(::syscall(SYS_gettid));
    int n = std::snprintf(line, sizeof line, "%s%s %s %u\t%s%s", blank_first ? "\r\n" : "",
                          srv_date_text().c_str(), srv_time_text().c_str(), tid, kind == 'e' ? "ERR: " : "",
                          body.c_str());
    // A long text is cut so that the line still ends with its CRLF.
    if (n < 0) return;
    size_t len = static_cast<size_t>(n);
    // snprintf returns the length the whole text would have had, so 500 is cut to 298 here and the
    // CRLF brings the line to 300 bytes.
    if (len > kMaxLine - 2) len = kMaxLine - 2;
    line[len++] = '\r';
    line[len++] = '\n';
    if (g_log >= 0) {
        os_write(g_log, line, static_cast<int>(len));
        os_flush(g_log);
        if (srv_screen_open()) srv_key_dispatch(SCR_NOTE_LOG);  // an open log panel reloads
    }
    show_on_status_line(kind, body);
    // Without a status screen on a terminal an error goes where an operator
    // sees it.
    if (kind == 'e' && !srv_tty_active()) std::fprintf(stderr, "Q7SERVNT ERROR: %s\n", body.c_str());
}

}  // namespace zepa::srv
