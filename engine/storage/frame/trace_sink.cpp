// The print interface and the trace file "zepa.trc".
//
// The trace file is a text file of lines of at most 255 characters written
// as the callers give them; a line whose text ends in "\n" ends in "\r\n" in
// the file. It is opened for appending at the first "TRACE" line, in the
// current directory of that moment, and stays open until trc_close.
#include "trace_sink.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "os_layer.h"
#include "ui_backend.h"

namespace zepa {
namespace {

constexpr int kLineChars = 255;  // the longest text a channel receives
constexpr char kTraceFile[] = "zepa.trc";
constexpr int kAppendFlags = OS_READWRITE | OS_APPEND_POS;  // 10

// q7Trace writes without the API lock, so the handle and its lazy open have
// a mutex of their own. Constant-initialised, so it exists before any
// static constructor can trace.
constinit std::mutex g_trace_mutex;
int g_trace_fd = -1;  // guarded by g_trace_mutex

std::mutex& trace_mutex() { return g_trace_mutex; }

int open_trace_file() {
    int h = os_open(kTraceFile, kAppendFlags);
    if (h < 0) h = os_create(kTraceFile, 0);
    return h;
}

}  // namespace

int trc_vprint(const char* channel, const char* format, va_list args) {
    if (format == nullptr) return -1;
    char text[kLineChars + 1];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    if (n < 0) return -1;
    ui().print(channel ? channel : "", text);
    return n > kLineChars ? -1 : 0;
}

int trc_print(const char* channel, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = trc_vprint(channel, format, args);
    va_end(args);
    return rc;
}

int trc_put(const char* channel, const char* text) {
    if (text == nullptr) return -1;
    return trc_print(channel, "%s", text);
}

int trc_file_write(const char* text) {
    if (text == nullptr) return -1;
    // Room for the cut text, the CR before its final LF and the NUL.
    char line[kLineChars + 2];
    size_t len = ::strnlen(text, kLineChars);
    std::memcpy(line, text, len);
    // Only a final LF becomes CRLF (one that already follows a CR stays as
    // it is, so a caller's own CRLF is not doubled).
    if (len > 0 && line[len - 1] == '\n' && (len < 2 || line[len - 2] != '\r')) {
        line[len - 1] = '\r';
        line[len++] = '\n';
    }
    const bool flush = std::memchr(line, '\n', len) != nullptr;

    std::lock_guard<std::mutex> lock(trace_mutex());
    if (g_trace_fd < 0) {
        g_trace_fd = open_trace_file();
        if (g_trace_fd < 0) {
            g_trace_fd = -1;
            return -1;  // the line is lost; the next one tries again
        }
    }
    if (len > 0 && os_write(g_trace_fd, line, static_cast<int>(len)) != static_cast<int>(len)) return -1;
    if (flush) os_flush(g_trace_fd);
    return 0;
}

void trc_flush() {
    std::lock_guard<std::mutex> lock(trace_mutex());
    if (g_trace_fd >= 0) os_flush(g_trace_fd);
}

void trc_close() {
    std::lock_guard<std::mutex> lock(trace_mutex());
    if (g_trace_fd >= 0) os_close(g_trace_fd);
    g_trace_fd = -1;
}

}  // namespace zepa
