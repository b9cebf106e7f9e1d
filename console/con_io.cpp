// Console input and output.
#include "con_io.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cell_screen.h"
#include "key_decoder.h"
#include "os_layer.h"

namespace zepa {
namespace {

constexpr int kQueueSize = 32;
constexpr int kEscQuietMs = 30;  // a lone ESC once the terminal is quiet this long

// Parallel to kModeNumbers by index. Entry 1 (mode 3) is not constant: con_open() stores the size
// it settled on there, and con_set_mode(3) later returns to that size.
TVMODE g_modes[5] = {
    {80, 25, 16, 2, 1, 0x25},   // mode 2
    {80, 25, 16, 16, 1, 0x25},  // mode 3
    {80, 50, 16, 16, 1, 0x25},  // mode 10
    {132, 25, 16, 16, 1, 0x25}, // mode 11
    {132, 50, 16, 16, 1, 0x25}, // mode 12
};
constexpr int kModeNumbers[5] = {2, 3, 10, 11, 12};

struct Console {
    Terminal* term = nullptr;  // null until chosen
    // Also true in plain mode, so code that talks to the terminal has to test both open and plain.
    bool open = false;
    bool plain = false;
    CellScreen screen;
    int term_rows = 25, term_cols = 80;
    int mode = 3;
    int cell_height = 16;
    // A positive request is an exact size, a negative one a minimum; see con_fit_size().
    int req_rows = -25, req_cols = -80;
    KEYCODE queue[kQueueSize] = {};
    int count = 0;
    KeyTranslator keys;
    KeyDecoder decoder;
    bool input_ended = false;
    TickSource ticks = nullptr;
} g;

Terminal* term() {
    if (!g.term) g.term = tty_terminal();
    return g.term;
}

void enqueue(void*, KEYCODE code) {
    if (g.count < kQueueSize) g.queue[g.count++] = code;  // a full queue drops the code
}

void beep(void*) { con_beep(); }

// Both input paths, the decoder's and the plain one, end here, so layout and shift handling are
// the same for terminal and piped keys.
void on_event(void*, const KeyEvent& ev) { g.keys.handle(ev, enqueue, nullptr, beep); }

// A redraw request rereads the terminal's size but leaves the buffer's size alone: only the part
// of the buffer that is visible changes.
void flush_screen() {
    if (!g.open || g.plain) return;
    if (term()->take_redraw()) {
        int r, c;
        if (term()->size(&r, &c)) g.term_rows = r, g.term_cols = c;
        g.screen.invalidate();
    }
    std::string out = g.screen.render(g.term_rows, g.term_cols);
    if (!out.empty()) term()->write(out);
}

// Terminal input into the queue: waits at most wait_ms for bytes, then
// resolves a pending ESC once the terminal has been quiet.
void pump(int wait_ms) {
    // Comes before the wait, so that a pending redraw request is not held up until the next key.
    flush_screen();
    unsigned char buf[256];
    int n = term()->read(buf, sizeof buf, wait_ms);
    if (n > 0) g.decoder.feed(buf, static_cast<size_t>(n), on_event, nullptr);
    if (n < 0) g.input_ended = true;
    // Each arriving piece restarts the quiet period, so a sequence that comes in parts is still
    // joined. After silence the loop ends only because flush() leaves nothing pending.
    while (n >= 0 && g.decoder.pending()) {
        n = term()->read(buf, sizeof buf, kEscQuietMs);
        if (n > 0) {
            g.decoder.feed(buf, static_cast<size_t>(n), on_event, nullptr);
        } else {
            g.decoder.flush(on_event, nullptr);
            if (n < 0) g.input_ended = true;
        }
    }
}

// Without a terminal: one byte of standard input is one key. A newline is
// Enter, so that answers can be piped in line by line.
bool plain_read_byte(int wait_ms) {
    if (g.input_ended) return false;
    struct pollfd p {STDIN_FILENO, POLLIN, 0};
    // A negative wait skips the poll and blocks in read(); 0 only looks whether a byte is there.
    if (wait_ms >= 0 && poll(&p, 1, wait_ms) <= 0) return false;
    unsigned char b;
    ssize_t n;
    do {
        n = ::read(STDIN_FILENO, &b, 1);
    } while (n < 0 && errno == EINTR);
    // End of file and a read error are treated alike: input stays ended until con_set_terminal()
    // resets it.
    if (n <= 0) {
        g.input_ended = true;
        return false;
    }
    KeyEvent ev;
    bool ok;
    if (b == '\n') {
        ok = char_key_event('\r', &ev);
    } else if (b < 0x80) {
        ok = char_key_event(b, &ev);
    } else {  // a code page 866 byte: the key it sits on in the Russian layout
        ev = KeyEvent{};
        ev.ch = b;
        ev.scan = 0x39;
        bool shift = false;
        layout_key_of(b, &ev.scan, &shift);
        ev.ctrl = shift ? uint32_t{CS_SHIFT} : 0u;
        ok = true;
    }
    if (ok) on_event(nullptr, ev);
    // True means that a byte was consumed, not that a code reached the queue.
    return true;
}

void take_input(int wait_ms) {
    if (!g.open) con_open();
    if (g.plain) plain_read_byte(wait_ms);
    else if (!g.input_ended) pump(wait_ms);
}

// Returns the usable length in whole cells, 0 if there is none. With 4000 bytes of screen, offset
// 3996 and 7 bytes, the odd byte is dropped (6) and the rest cut at the end (4).
int clamp_run(int offset, int bytes) {
    int size = g.screen.byte_size();
    if (offset < 0 || offset >= size || bytes < 2) return 0;
    return std::min(bytes / 2 * 2, size - offset);
}

}  // namespace

void con_fit_size(int max_rows, int max_cols, int large_rows, int large_cols, int req_rows, int req_cols,
                  int* rows, int* cols) {
    // A request of 0 takes the maximum. With a maximum of 50, request 25 gives 25 and -25 gives
    // 50; with a maximum and a large size of 24, -25 first raises the value to 25 and the cap
    // brings it back to 24.
    auto fit = [](int maximum, int req, int large) {
        int v = std::max(maximum, 1);
        if (req > 0) v = req;
        else if (req < 0 && -req > v) v = -req;
        return std::max(std::min(v, std::max(large, 1)), 1);
    };
    *rows = fit(max_rows, req_rows, large_rows);
    *cols = fit(max_cols, req_cols, large_cols);
}

// Only stored: an open console keeps its size until it is closed and opened again.
void con_request_size(int rows, int cols) {
    g.req_rows = rows;
    g.req_cols = cols;
}

void con_set_terminal(Terminal* t) {
    // Must come before the switch, since closing writes the last changes to the terminal still in
    // g.term. A null t makes term() fall back to tty_terminal(). The size request and the tick
    // source survive.
    con_close();
    g.term = t;
    g.plain = false;
    g.count = 0;
    g.input_ended = false;
    g.decoder = KeyDecoder{};
    g.keys = KeyTranslator{};
    g.mode = 3;
}

void con_set_tick_source(TickSource ticks) { g.ticks = ticks; }
uint32_t con_ticks() { return g.ticks ? g.ticks() : os_ticks(); }

// Returns 0 with a terminal and -1 in plain mode. A failed open still counts as open, so the
// terminal is not tried again before con_close(); the 25 x 80 buffer exists all the same and the
// cell functions work on it.
int con_open() {
    if (g.open) return g.plain ? -1 : 0;
    g.open = true;
    int rows = 25, cols = 80;
    if (!term()->open()) {
        g.plain = true;
        g.screen.resize(rows, cols);
        g_modes[1].columns = static_cast<int16_t>(cols);
        g_modes[1].rows = static_cast<int16_t>(rows);
        return -1;
    }
    g.plain = false;
    int tr = 25, tc = 80;
    term()->size(&tr, &tc);
    g.term_rows = tr;
    g.term_cols = tc;
    // A terminal's maximum window and its largest window are the same size.
    con_fit_size(tr, tc, tr, tc, g.req_rows, g.req_cols, &rows, &cols);
    // At most 16383, so that the counts fit the int16_t fields of the mode entry, even doubled.
    rows = std::min(rows, 0x7FFF / 2);
    cols = std::min(cols, 0x7FFF / 2);
    g.mode = 3;
    g_modes[1].columns = static_cast<int16_t>(cols);
    g_modes[1].rows = static_cast<int16_t>(rows);
    g.screen.resize(rows, cols);
    g.screen.invalidate();
    flush_screen();
    return 0;
}

void con_close() {
    if (!g.open) return;
    if (!g.plain) {
        flush_screen();
        term()->close();
    }
    g.open = false;
}

bool con_plain() {
    if (!g.open) con_open();
    return g.plain;
}

bool con_active() { return g.open && !g.plain; }

bool con_ctrl_handler(int event) { return event == 0 || event == 1; }

// Services 16 to 18 act as 0 to 2: take a key, waiting for it; look at the next key without
// removing it, 0 if there is none; report the shift state.
int con_kbd(int service) {
    switch (service) {
        case 0:
        case 16:
            take_input(0);
            while (g.count == 0) {
                // Queued codes are handed out first; after them each call returns Esc instead of
                // blocking for good.
                if (g.input_ended) return key::Esc;
                // In a loop, because input can arrive that yields no code.
                take_input(-1);
            }
            {
                KEYCODE k = g.queue[0];
                // The count drops inside the size expression, so just the remaining codes move:
                // with 3 queued, 2 are shifted down.
                std::memmove(g.queue, g.queue + 1, sizeof(KEYCODE) * static_cast<size_t>(--g.count));
                return k;
            }
        case 1:
        case 17:
            take_input(0);
            return g.count ? g.queue[0] : 0;
        case 2:
        case 18:
            take_input(0);
            return g.keys.shift_state();
        default:
            return 0;
    }
}

int con_getkey(int service) { return con_kbd(service); }

// Leaves the key in the queue for con_kbd(). It may return without one, as it makes a single
// attempt at input.
void con_wait_key(int timeout_ms) {
    if (g.count != 0) return;
    if (!g.input_ended) take_input(timeout_ms);
    // Past the end of input nothing can wake us: sleep out a bounded wait.
    else if (timeout_ms > 0) poll(nullptr, 0, timeout_ms);
}

bool con_input_ended() { return g.input_ended && g.count == 0; }

// A negative argument only asks for the current state.
int con_layout(int on) {
    int prev = g.keys.layout() ? 1 : 0;
    if (on >= 0) g.keys.set_layout(on != 0);
    return prev;
}

// Takes the same path as terminal bytes but without the quiet wait, so a lone ESC at the end stays
// pending until more bytes come or pump() resolves it.
void con_feed_input(const unsigned char* bytes, int n) {
    if (n > 0) g.decoder.feed(bytes, static_cast<size_t>(n), on_event, nullptr);
}

void con_display_code(unsigned char out[4]) {
    out[0] = 8;
    out[1] = 5;
    out[2] = out[3] = 0;
}

int con_get_mode() { return g.mode; }

const TVMODE* con_mode_desc(int mode) {
    if (mode == -1) mode = g.mode;
    for (int i = 0; i < 5; ++i)
        if (kModeNumbers[i] == mode) return &g_modes[i];
    return nullptr;
}

void con_set_mode(int mode) {
    const TVMODE* d = con_mode_desc(mode);
    // Choosing the current mode again changes nothing, so the screen keeps its contents.
    if (!d || mode == g.mode) return;
    g.mode = mode;
    g.cell_height = d->cell_height;
    g.screen.resize(d->rows, d->columns);  // every row blank, attribute 7
    flush_screen();
}

int con_rows() { return g.screen.rows(); }
int con_cols() { return g.screen.cols(); }

int con_set_cursor_pos(int row, int col, int page) {
    // Only page 0 exists; another page number is returned as the failure value and the cursor
    // stays.
    if (page != 0) return page;
    g.screen.set_cursor(row, col);
    flush_screen();
    return 0;
}

void con_cursor_shape(int top, int bottom) {
    if (top == 32 && bottom == 0) {
        g.screen.set_cursor_visible(false);
    } else {
        // The shape is judged by its share of the cell height. In a cell of 16 lines, 14 to 15 is
        // 12 percent and gives an underline, 0 to 7 is 50 percent and gives a block.
        int percent = std::clamp((bottom - top + 1) * 100 / std::max(g.cell_height, 1), 1, 99);
        g.screen.set_cursor_visible(true);
        g.screen.set_cursor_block(percent >= 50);
    }
    flush_screen();
}

void con_write_cells(int offset, int bytes, const uint8_t* cells) {
    int n = clamp_run(offset, bytes);
    if (n == 0) return;
    std::memcpy(g.screen.data() + offset, cells, static_cast<size_t>(n));
    flush_screen();
}

void con_read_cells(int offset, int bytes, uint8_t* cells) {
    int n = clamp_run(offset, bytes);
    if (n > 0) std::memcpy(cells, g.screen.data() + offset, static_cast<size_t>(n));
}

void con_write_column(int offset, int bytes, const uint8_t* cells) {
    con_put_column(offset, bytes, cells, g.screen.data(), g.screen.byte_size());
    flush_screen();
}

void con_put_cells(int offset, int bytes, const uint8_t* source, uint8_t* buffer, int buffer_bytes) {
    if (offset < 0 || bytes < 2 || offset >= buffer_bytes) return;
    // Cut at the end of the buffer, but an odd count is kept here, unlike in clamp_run(): the last
    // cell then gets its character and keeps its attribute.
    std::memcpy(buffer + offset, source, static_cast<size_t>(std::min(bytes, buffer_bytes - offset)));
}

void con_get_cells(int offset, int bytes, uint8_t* target, const uint8_t* buffer, int buffer_bytes) {
    if (offset < 0 || bytes < 2 || offset >= buffer_bytes) return;
    std::memcpy(target, buffer + offset, static_cast<size_t>(std::min(bytes, buffer_bytes - offset)));
}

// The source cells lie side by side while the targets are one screen row apart, so the buffer must
// have the screen's width. At 80 columns, offset 10 goes on to 170 and 330. An odd count, such as
// 5, writes only the character of the last cell.
void con_put_column(int offset, int bytes, const uint8_t* source, uint8_t* buffer, int buffer_bytes) {
    if (offset < 0 || bytes < 1) return;
    int step = g.screen.cols() * 2;
    int cells = (bytes + 1) / 2;
    for (int i = 0; i < cells; ++i) {
        int at = offset + i * step;
        if (at + 1 >= buffer_bytes) break;
        buffer[at] = source[i * 2];
        if (i * 2 + 1 < bytes) buffer[at + 1] = source[i * 2 + 1];
    }
}

// Returns the cell as one number, attribute in the high byte: attribute 7 with a blank gives 7 *
// 256 + 32 = 1824.
int con_fill_cells(uint8_t* cells, int n, int attribute, int character) {
    for (int i = 0; i < n; ++i) {
        cells[i * 2] = static_cast<uint8_t>(character);
        cells[i * 2 + 1] = static_cast<uint8_t>(attribute);
    }
    return (attribute & 0xFF) * 256 + (character & 0xFF);
}

const uint8_t* con_screen_cells() { return g.screen.data(); }

// These bytes bypass the cell buffer, so render() does not know what they change on the terminal.
void con_send(const std::string& bytes) {
    if (g.open && !g.plain) term()->write(bytes);
}

void con_beep() {
    if (g.open && !g.plain) term()->write("\a");
}

}  // namespace zepa
