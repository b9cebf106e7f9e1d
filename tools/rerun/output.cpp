// The engine's print interface in Rerun: channel "TRACE" becomes the current
// output trace (through a 61,440-byte buffer, newlines as CRLF), every other
// channel a console line; the error hook that notes errors in the output
// trace; the password prompt on the console's bottom row.
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <strings.h>
#include <vector>

#include "con_io.h"
#include "console_ui.h"
#include "rerun.h"
#include "ui_backend.h"

namespace zepa::rerun {
namespace {

constexpr size_t kBufferSize = 61440;

struct Output {
    int fd = -1;
    std::vector<char> buffer;  // allocated on first use
    size_t fill = 0;
    bool drop_one_line = false;
};
Output g_out;

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;  // the trace is a record of the run: a full disk loses its tail only
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void write_out() {
    if (g_out.fd >= 0 && g_out.fill > 0) write_all(g_out.fd, g_out.buffer.data(), g_out.fill);
    g_out.fill = 0;
}

void append_bytes(const char* p, size_t n) {
    if (g_out.fill + n > kBufferSize - 1) write_out();
    if (n > kBufferSize - 1) {
        write_all(g_out.fd, p, n);
        return;
    }
    std::memcpy(g_out.buffer.data() + g_out.fill, p, n);
    g_out.fill += n;
}

// A text on channel "TRACE": a newline that ends it becomes CRLF.
void append_trace(const char* text) {
    if (g_out.fd < 0) return;
    if (g_out.buffer.empty()) {
        g_out.buffer.assign(kBufferSize, 0);
        q7SetErrHook(rerun_err_hook);
    }
    size_t n = std::strlen(text);
    const bool lf_end = n > 0 && text[n - 1] == '\n' && (n < 2 || text[n - 2] != '\r');
    if (lf_end) --n;
    append_bytes(text, n);
    if (lf_end) append_bytes("\r\n", 2);
}

// The channel writer: the engine's texts and Rerun's own trace copies.
int channel_print(const char* channel, const char* text) {
    if (strcasecmp(channel, "TRACE") != 0) {
        std::printf("%s: %s\n", channel, text);
        return 0;
    }
    if (!settings().tracing) return 0;
    if (g_out.drop_one_line) {
        if (std::strchr(text, '\n') != nullptr) g_out.drop_one_line = false;
        return 0;
    }
    append_trace(text);
    return 0;
}

UiOps g_ops;

}  // namespace

void output_install() {
    g_ops = con_ui_ops();
    g_ops.print = channel_print;
    ui_install(&g_ops);
    q7SetPswFunc(rerun_ask_password);
}

void rerun_print(const char* channel, const char* format, ...) {
    char text[kLineMax];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    channel_print(channel, text);
}

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

void output_switch(int fd) {
    output_flush();
    g_out.fd = fd;
}

void output_flush() { write_out(); }

void output_close() {
    write_out();
    if (g_out.fd >= 0) ::fdatasync(g_out.fd);
    std::vector<char>().swap(g_out.buffer);
    g_out.fill = 0;
    g_out.fd = -1;
    q7SetErrHook(nullptr);
}

void output_drop_one_line() { g_out.drop_one_line = true; }

int rerun_err_hook(const char* module, int code) {
    if (code == settings().ignored_error) return 0;
    if (code == settings().attention_error) {
        rerun_print("TRACE", "ATTENTION!!! %s ERR=%d\n", module, code);
    } else {
        rerun_print("TRACE", "%s ERR=%d\n", module, code);
    }
    write_out();
    return 0;
}

// The prompt on the bottom row: '.' for each free place, 'x' for each typed
// character. Esc refuses (-106), as does typing the whole size without Enter.
int rerun_ask_password(const char* file_name, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return -106;
    const char* name = file_name != nullptr ? file_name : "";
    const bool drawn = !con_plain();
    const int cols = drawn ? con_cols() : 80;
    const int rows = drawn ? con_rows() : 25;
    const int row_offset = (rows - 1) * cols * 2;
    std::vector<uint8_t> saved(static_cast<size_t>(cols) * 2);
    if (drawn) con_read_cells(row_offset, cols * 2, saved.data());

    // Only the end of a long name is shown, so that prompt and places fit.
    size_t shown = std::strlen(name);
    if (cols < static_cast<int>(shown) + size + 24) {
        const int room = cols - size - 24;
        shown = room > 0 ? static_cast<size_t>(room) : 0;
    }
    char prompt[201];
    std::snprintf(prompt, sizeof prompt, "Enter Password for '%s': ", name + std::strlen(name) - shown);
    const int prompt_len = static_cast<int>(std::strlen(prompt));

    auto draw = [&](int typed) {
        if (!drawn) {
            std::fprintf(stderr, "\r%s", prompt);
            for (int i = 0; i < size; ++i) std::fputc(i < typed ? 'x' : '.', stderr);
            std::fflush(stderr);
            return;
        }
        std::vector<uint8_t> cells(static_cast<size_t>(cols) * 2);
        for (int c = 0; c < cols; ++c) {
            char ch = ' ';
            if (c < prompt_len) ch = prompt[c];
            else if (c < prompt_len + size) ch = c - prompt_len < typed ? 'x' : '.';
            cells[static_cast<size_t>(c) * 2] = static_cast<uint8_t>(ch);
            cells[static_cast<size_t>(c) * 2 + 1] = 0x70;
        }
        con_write_cells(row_offset, cols * 2, cells.data());
    };

    int typed = 0;
    int rc = -106;
    draw(0);
    for (;;) {
        const int key = con_getkey(0);
        if (key == 283) break;  // Esc
        if (key == 3592 || key == 19200) {  // Backspace, Left
            if (typed > 0) --typed;
        } else if (key == 7181) {  // Enter
            buffer[typed] = '\0';
            rc = 0;
            break;
        } else if ((key & 0xFF) != 0) {
            buffer[typed++] = static_cast<char>(key & 0xFF);
            if (typed >= size) break;  // the whole size typed without Enter
        }
        draw(typed);
    }
    if (rc != 0) std::memset(buffer, 0, static_cast<size_t>(size));
    if (drawn) {
        con_write_cells(row_offset, cols * 2, saved.data());
    } else {
        std::fputc('\n', stderr);
    }
    return rc;
}

}  // namespace zepa::rerun
