// The status screen on the terminal (see srv_screen_tty.h).
#include "srv_screen_tty.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "cell_screen.h"
#include "key_decoder.h"
#include "keyboard_map.h"
#include "srv_events.h"
#include "srv_screen.h"
#include "terminal.h"

namespace zepa::srv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1006h";
constexpr int kEscWaitMs = 30;  // a lone Esc is known once the terminal is quiet
constexpr int kPaintGapMs = 50;
constexpr int kDoubleClickMs = 500;
constexpr KEYCODE kCtrlC = 0x2E03;

Terminal* g_term = nullptr;
std::atomic<bool> g_stop {false};
std::thread g_input;
CellScreen g_cells;
Clock::time_point g_last_paint {};

void post(int code, int wparam, int lparam = 0) {
    SrvMsg m;
    m.code = code;
    m.wparam = wparam;
    m.lparam = lparam;
    srv_queue().post(std::move(m));
}

void on_key(void*, KEYCODE code) {
    // Ctrl-C in a raw terminal is the operator's close request: it asks
    // the stop question, as closing the window does.
    if (code == kCtrlC) return post(SRVM_CLOSE, 0);
    if (code != 0) post(SRVM_KEY, code);
}

struct InputState {
    KeyDecoder decoder;
    KeyTranslator translator;
    int last_row = -1, last_col = -1;
    Clock::time_point last_press {};
};

void on_event(void* ctx, const KeyEvent& ev) {
    static_cast<InputState*>(ctx)->translator.handle(ev, on_key, nullptr);
}

// An SGR mouse report "ESC [ < b ; x ; y M" (press) or "... m" (release).
void on_mouse(InputState& in, int button, int x, int y, bool press) {
    if (!press || (button & (32 | 64)) != 0) return;  // releases, motion and wheel
    const int col = std::clamp(x - 1, 0, kScrCols - 1), row = std::clamp(y - 1, 0, kScrRows - 1);
    if ((button & 3) == 2) return post(SRVM_RCLICK, col, row);
    if ((button & 3) != 0) return;
    const auto now = Clock::now();
    const bool twice = row == in.last_row && col == in.last_col &&
                       now - in.last_press < std::chrono::milliseconds(kDoubleClickMs);
    post(twice ? SRVM_LDBLCLK : SRVM_LCLICK, col, row);
    in.last_row = twice ? -1 : row;
    in.last_col = twice ? -1 : col;
    in.last_press = now;
}

// Takes the mouse reports out of `pending` and feeds the rest to the key
// decoder; a report cut at the end of the bytes waits for the rest.
void take_input(InputState& in, std::string& pending) {
    static const std::string kMouse = "\x1b[<";
    while (!pending.empty()) {
        const size_t at = pending.find(kMouse);
        const size_t plain = at == std::string::npos ? pending.size() : at;
        if (plain > 0) {
            in.decoder.feed(reinterpret_cast<const unsigned char*>(pending.data()), plain, on_event, &in);
            pending.erase(0, plain);
            continue;
        }
        const size_t end = pending.find_first_of("Mm", kMouse.size());
        if (end == std::string::npos) {
            if (pending.size() > 32) pending.erase(0, kMouse.size());  // no report: drop its start
            return;
        }
        int b = 0, x = 0, y = 0;
        const std::string body = pending.substr(kMouse.size(), end - kMouse.size());
        if (std::sscanf(body.c_str(), "%d;%d;%d", &b, &x, &y) == 3) on_mouse(in, b, x, y, pending[end] == 'M');
        pending.erase(0, end + 1);
    }
}

void input_main() {
    InputState in;
    std::string pending;
    unsigned char buf[256];
    while (!g_stop.load()) {
        const int n = g_term->read(buf, sizeof buf, kEscWaitMs);
        if (n < 0) return;  // the terminal is gone: the server goes on headless
        if (n == 0) {
            if (pending.empty() && in.decoder.pending()) in.decoder.flush(on_event, &in);
            continue;
        }
        pending.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
        take_input(in, pending);
    }
}

}  // namespace

bool srv_tty_start() {
    if (g_term != nullptr) return true;
    if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) return false;
    // A server started in the background leaves the terminal to the shell:
    // reading it would stop the process.
    if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return false;
    Terminal* t = tty_terminal();
    if (!t->open()) return false;
    g_term = t;
    g_term->write(kMouseOn);
    g_cells.resize(kScrRows, kScrCols);
    g_cells.set_cursor_visible(false);
    g_stop = false;
    g_input = std::thread(input_main);
    return true;
}

void srv_tty_stop() {
    if (g_term == nullptr) return;
    g_stop = true;
    if (g_input.joinable()) g_input.join();
    g_term->close();
    g_term = nullptr;
}

bool srv_tty_active() { return g_term != nullptr; }

void srv_tty_paint(bool force) {
    if (g_term == nullptr) return;
    const auto now = Clock::now();
    if (!force && !srv_queue().empty() && now - g_last_paint < std::chrono::milliseconds(kPaintGapMs)) return;
    g_last_paint = now;
    uint8_t* cells = g_cells.data();
    if (srv_screen_off()) {
        // A switched-off screen shows nothing.
        for (int i = 0; i < kScrRows * kScrCols; ++i) {
            cells[i * 2] = ' ';
            cells[i * 2 + 1] = 0x00;
        }
    } else {
        std::memcpy(cells, srv_screen_cells(), static_cast<size_t>(kScrRows * kScrCols * 2));
    }
    if (g_term->take_redraw()) g_cells.invalidate();
    int rows = kScrRows, cols = kScrCols;
    if (!g_term->size(&rows, &cols)) rows = kScrRows, cols = kScrCols;
    const std::string out = g_cells.render(rows, cols);
    if (!out.empty()) g_term->write(out);
}

bool srv_screen_message(int code, int wparam, int lparam) {
    switch (code) {
        case SRVM_KEY: srv_key_dispatch(wparam); return true;
        case SRVM_LCLICK: srv_key_dispatch(SCR_CLICK + lparam * 256 + wparam); return true;
        case SRVM_LDBLCLK: srv_key_dispatch(SCR_DBLCLICK + lparam * 256 + wparam); return true;
        case SRVM_RCLICK:
        case SRVM_RDBLCLK: srv_key_dispatch(0x011B); return true;
        case SRVM_CLOSE: srv_key_dispatch(SCR_CLOSE); return true;
        default: return false;
    }
}

}  // namespace zepa::srv
