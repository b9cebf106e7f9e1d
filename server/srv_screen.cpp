// The status screen: cells, header, client grid, status line, popups and
// the main panel's keys (see srv_screen.h).
#include "srv_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "keyboard_map.h"
#include "srv_clients.h"
#include "srv_config.h"
#include "srv_handlers.h"
#include "srv_log.h"
#include "srv_screen_state.h"
#include "srv_screen_views.h"
#include "wire_codec.h"
#include "wire_protocol.h"

namespace zepa::srv {

namespace scr {

namespace {

// Draws the status screen into a memory grid of character and attribute pairs, held with the
// panel, popup and highlight state in st(). OpenScr resets that state and paints header and grid;
// after it, the srv_hdr_ and srv_row_ functions refresh single fields, and srv_key_dispatch passes
// keys to main_key or to the open panel. A popup covers part of the grid and keeps the cells
// behind it in saved: srv_scr_text writes into that copy, while srv_scr_fill, srv_scr_puts and
// srv_popup_line write to the visible cells. Header and row functions draw nothing while the
// screen is closed.
constexpr uint8_t kColour[A_ROLES] = {0x30, 0x33, 0x31, 0x13, 0x12, 0x17, 0x71, 0x1B, 0x70, 0x7E, 0x7B};
constexpr uint8_t kMono[A_ROLES] = {0x70, 0x77, 0x7F, 0x07, 0x07, 0x07, 0x70, 0x0F, 0x70, 0x7F, 0x7F};

constexpr int kPopupMaxRows = 18, kPopupMaxCols = 60;

// The grid's columns: first column (1-based) and width.
struct GridColumn {
    int col, width;
    const char* title;
};
// Each column ends one cell short of the next, and that cell takes the frame line: Time fills 22
// to 29, the line stands at 30 and Messg starts at 31.
constexpr GridColumn kGrid[8] = {{2, 3, ""},     {6, 15, "Client Name"}, {22, 8, "Time"}, {31, 7, "Messg"},
                                 {39, 10, "Send"}, {50, 10, "Recv"},       {61, 4, "Oper"}, {66, 14, ""}};
constexpr int kFirstGridRow = 6;  // 1-based

bool in_popup(int r0, int c0) {
    // Takes 0-based cells, unlike the srv_scr_ calls; pop_rows is 0 when no popup is open.
    const State& s = st();
    return s.pop_rows > 0 && r0 >= s.pop_top && r0 < s.pop_top + s.pop_rows && c0 >= s.pop_left &&
           c0 < s.pop_left + s.pop_cols;
}

// The screen row (1-based) of a slot, or 0 when it is not visible.
int slot_row(int slot) {
    const State& s = st();
    if (!s.open || slot < s.first_visible || slot >= s.first_visible + grid_rows()) return 0;
    return kFirstGridRow + slot - s.first_visible;
}

// Cuts or pads with blanks to the exact width, so a shorter text wipes what a longer one left.
std::string fit(const std::string& text, int width) {
    std::string out = text.substr(0, static_cast<size_t>(width));
    out.resize(static_cast<size_t>(width), ' ');
    return out;
}

void put_cols(int slot, int column, const std::string& text, Role role = A_CELL) {
    const int row = slot_row(slot);
    if (row == 0) return;
    const GridColumn& g = kGrid[column];
    srv_scr_text(row, g.col, fit(text, g.width), attr(role));
}

void draw_header_value(int row, int col, int width, const std::string& text) {
    // The process table calls srv_hdr_processes without asking whether the screen is open, so the
    // test has to be here.
    if (!st().open) return;
    srv_scr_text(row, col, fit(text, width), attr(A_VALUE));
}

void draw_label(int row, int value_col, const char* label) {
    // Places the label so that it ends right before the value: "Name: " with its value at column
    // 28 starts at 22.
    srv_scr_text(row, value_col - static_cast<int>(std::strlen(label)), label, attr(A_HEADER));
}

std::string counter(int used, int total, int width) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d/%d    ", used, total);
    return std::string(buf).substr(0, static_cast<size_t>(width));
}

// An empty std::function throws when called, so a view that was not set gives the fallback.
int call_or(const std::function<int()>& f, int fallback) { return f ? f() : fallback; }

void draw_frame_row(int row, uint8_t left, uint8_t junction, uint8_t right, uint8_t fill) {
    const uint8_t a = attr(A_FRAME);
    srv_scr_fill(row, 1, 1, kScrCols, fill, a);
    srv_scr_fill(row, 1, 1, 1, left, a);
    for (int i = 1; i < 8; ++i) srv_scr_fill(row, kGrid[i].col - 1, 1, 1, junction, a);
    srv_scr_fill(row, kScrCols, 1, 1, right, a);
}

void draw_grid() {
    draw_frame_row(3, 0xDA, 0xC2, 0xBF, 0xC4);
    draw_frame_row(4, 0xB3, 0xB3, 0xB3, ' ');
    draw_frame_row(5, 0xC3, 0xC5, 0xB4, 0xC4);
    for (int r = 0; r < grid_rows(); ++r) {
        draw_frame_row(kFirstGridRow + r, 0xB3, 0xB3, 0xB3, ' ');
        for (const GridColumn& g : kGrid) srv_scr_fill(kFirstGridRow + r, g.col, 1, g.width, ' ', attr(A_CELL));
    }
    draw_frame_row(kScrRows - 1, 0xC0, 0xC1, 0xD9, 0xC4);
    for (const GridColumn& g : kGrid) {
        const int len = static_cast<int>(std::strlen(g.title));
        srv_scr_fill(4, g.col, 1, g.width, ' ', attr(A_TITLE));
        srv_scr_puts(4, g.col + (g.width - len) / 2, g.title, -1, attr(A_TITLE));
    }
    const SRV_CONFIG& c = cfg();
    char transport[32];
    std::snprintf(transport, sizeof transport, "N%cP%c T=%d", c.netbios ? '+' : '-', c.pipe ? '+' : '-', c.tcp_port);
    // Uses the untitled last column, so it has to follow the loop that blanks the title cells.
    srv_scr_puts(4, 67, transport, 13, attr(A_TITLE));
}

}  // namespace

State& st() {
    static State s;
    return s;
}

uint8_t attr(Role r) { return st().mono ? kMono[r] : kColour[r]; }
int max_clients() { return std::clamp(cfg().max_clients, 0, kMaxSlots); }
// Seven rows are not for slots: two of header, three of grid top and titles, the closing frame and
// the status line.
int grid_rows() { return kScrRows - 7; }
int visible_slots() { return std::min(grid_rows(), max_clients()); }

void put_cell(int row0, int col0, uint8_t ch, uint8_t a) {
    // Clipping happens here, so the drawing functions may run past the edges without writing
    // outside cells.
    if (row0 < 0 || row0 >= kScrRows || col0 < 0 || col0 >= kScrCols) return;
    uint8_t* cell = st().cells + (row0 * kScrCols + col0) * 2;
    cell[0] = ch;
    cell[1] = a;
}

void redraw_rows() {
    for (int r = 0; r < grid_rows(); ++r) srv_row_all(st().first_visible + r);
}

// Keeps the grid's first row and the highlight inside their bounds.
void clamp_grid() {
    State& s = st();
    const int max = max_clients(), v = visible_slots();
    // first_visible is settled before the highlight, which is held inside the window it defines.
    // With 50 clients and 18 visible, a page down from first 30 and highlight 40 gives 48 and 58,
    // which become 32 and 49. With no clients, the inner std::max keeps the lower bound from
    // passing the upper, which std::clamp does not allow.
    s.first_visible = std::clamp(s.first_visible, 0, std::max(0, max - v));
    s.highlight = std::clamp(s.highlight, s.first_visible, std::max(s.first_visible, s.first_visible + v - 1));
    s.highlight = std::clamp(s.highlight, 0, std::max(0, max - 1));
}

void main_key(int key) {
    State& s = st();
    // Notices such as SCR_REFRESH do not count as keys, so a timed refresh between two presses of
    // Esc does not restart the count of three.
    const bool is_key = key < 0xFF01 && key != SCR_REFRESH;
    if (key == zepa::key::Esc) {
        if (++s.esc_count >= 3) open_panel(Panel::Stop);
        return;
    }
    if (is_key) s.esc_count = 0;
    const int v = visible_slots(), max = max_clients();
    switch (key) {
        case SCR_CLOSE:
            open_panel(Panel::Stop);
            return;
        case 0x3B00:
        case 0x2300:
            open_panel(Panel::Help);
            return;
        case 0x3920:
            s.off = true;
            s.panel = Panel::Saver;
            s.saver_count = 0;
            srv_scr_invalidate(true);
            return;
        case 0x1300:
            open_panel(Panel::Resources);
            return;
        case 0x2100:
            open_panel(Panel::Files);
            return;
        case 0x2600:
            open_panel(Panel::Log);
            return;
        case 0x2500: {
            const ScrViews& vw = srv_screen_views();
            if (vw.ack_open && vw.ack_open()) open_panel(Panel::Ack);
            return;
        }
        case 0x1C0D:
            open_panel(Panel::Info);
            return;
        case 0x4800:
            s.highlight = std::max(0, s.highlight - 1);
            if (s.highlight < s.first_visible) s.first_visible = s.highlight;
            break;
        case 0x5000:
            s.highlight = std::min(std::max(0, max - 1), s.highlight + 1);
            // Scrolls by just enough to keep the highlight on the last row: with 18 rows and
            // highlight 18, the first slot becomes 1.
            if (s.highlight >= s.first_visible + v) s.first_visible = s.highlight - v + 1;
            break;
        case 0x4900:
            // Moves window and highlight together without a bounds test; clamp_grid pulls both
            // back.
            s.first_visible -= v;
            s.highlight -= v;
            break;
        case 0x5100:
            s.first_visible += v;
            s.highlight += v;
            break;
        case 0x8400:
            s.first_visible = s.highlight = 0;
            break;
        case 0x7600:
            s.highlight = max - 1;
            s.first_visible = max - v;
            break;
        default:
            return;
    }
    clamp_grid();
    redraw_rows();
}

}  // namespace scr

using namespace scr;

int OpenScr(const std::string& server_name, const std::string& start_time, bool mono) {
    if (kScrRows < 24 || kScrCols < 80) return -1;
    State& s = st();
    // refresh_started is carried over the reset of the state, so it is read before the assignment
    // and put back after it.
    const auto keep_frames = s.refresh_started;
    s = State {};
    s.refresh_started = keep_frames;
    s.mono = mono;
    // Must be set before the drawing below, since header values and rows are skipped while the
    // screen is closed.
    s.open = true;
    srv_scr_fill(1, 1, kScrRows, kScrCols, ' ', attr(A_BACK));
    srv_scr_fill(1, 1, 2, kScrCols, ' ', attr(A_HEADER));
    draw_label(1, 15, "Zepa Server: ");
    char version[16];
    std::snprintf(version, sizeof version, "%d.%02d+", 5, 72);
    draw_header_value(1, 15, 5, version);
    draw_label(1, 28, "Name: ");
    draw_header_value(1, 28, 15, server_name);
    draw_label(1, 54, "Start: ");
    draw_header_value(1, 54, 8, start_time);
    draw_label(1, 72, "Time: ");
    draw_header_value(1, 72, 8, start_time);
    draw_label(2, 11, "Clients: ");
    draw_label(2, 28, "Files: ");
    draw_label(2, 49, "Processes: ");
    draw_label(2, 70, "Buffers: ");
    srv_hdr_clients();
    srv_hdr_files();
    srv_hdr_processes();
    srv_hdr_buffers();
    draw_grid();
    redraw_rows();
    srv_scr_fill(1, 1, 1, 1, ' ', attr(A_MARKER));
    return 0;
}

void srv_screen_close() {
    State& s = st();
    for (int i = 0; i < kScrRows * kScrCols; ++i) {
        s.cells[i * 2] = ' ';
        s.cells[i * 2 + 1] = 0x07;
    }
    // The popup is dropped without restoring the cells behind it, since the whole grid has just
    // been blanked.
    s.pop_rows = 0;
    s.saved.clear();
    s.panel = Panel::Main;
    s.open = false;
}

bool srv_screen_open() { return st().open; }
const uint8_t* srv_screen_cells() { return st().cells; }
bool srv_screen_off() { return st().off; }

void srv_key_dispatch(int key) {
    State& s = st();
    if (!s.open || key == 0) return;
    if (key == 0xE00D) key = 0x1C0D;
    if (key == SCR_CLOSE) {
        // Closing works from any panel: the saver gets its own key first, an open popup is taken
        // down, and main_key then opens the Stop panel.
        if (s.panel == Panel::Saver) panel_key(0x3920);
        srv_popup_open(0, 0);
        s.panel = Panel::Main;
        main_key(SCR_CLOSE);
        return;
    }
    if (s.panel == Panel::Main) main_key(key);
    else panel_key(key);
}

void srv_screen_tick(uint64_t now_ticks) {
    State& s = st();
    if (!s.open) return;
    srv_hdr_time(srv_time_text());
    if (!s.refresh_started) {
        s.refresh_started = true;
        s.last_refresh = now_ticks;
    }
    // The first tick only starts the interval. The subtraction is unsigned, so it stays right if
    // the tick counter wraps.
    if (now_ticks - s.last_refresh >= 91) {
        s.last_refresh = now_ticks;
        srv_key_dispatch(SCR_REFRESH);
    }
}

void srv_hdr_time(const std::string& text) { draw_header_value(1, 72, 8, text); }

void srv_hdr_files() {
    const ScrViews& v = srv_screen_views();
    draw_header_value(2, 28, 7, counter(call_or(v.open_file_count, 0), call_or(v.file_table_size, 0), 7));
    if (st().open) srv_key_dispatch(SCR_NOTE_FILES);
}

void srv_hdr_clients() {
    draw_header_value(2, 11, 5, counter(srv_connected_count(), max_clients(), 5));
    if (st().open) srv_key_dispatch(SCR_NOTE_CLIENTS);
}

void srv_hdr_processes() {
    const ScrViews& v = srv_screen_views();
    draw_header_value(2, 49, 9, counter(call_or(v.processes_used, 0), max_clients() * 20, 9));
}

void srv_hdr_buffers() {
    const ScrViews& v = srv_screen_views();
    draw_header_value(2, 70, 11, counter(call_or(v.buffers_used, 0), call_or(v.buffers_total, 0), 9));
}

namespace {

bool slot_used(int slot) {
    return slot >= 0 && slot < srv_slot_count() && slot < max_clients() && (srv_client(slot).flags & CF_IN_USE) != 0;
}

std::string number_text(long value, int width) {
    // -1 stands for no value and leaves the column blank; the row functions first turn -2 into the
    // client's current figure, or into -1 for an unused slot.
    if (value == -1) return std::string(static_cast<size_t>(width), ' ');
    char buf[32];
    std::snprintf(buf, sizeof buf, "%*ld", width, value);
    return buf;
}

}  // namespace

void srv_row_number(int slot) {
    const int row = slot_row(slot);
    if (row == 0) return;
    // On a server with fewer clients than grid rows, the rows left over get a filler in place of a
    // number.
    if (slot >= max_clients()) {
        srv_scr_text(row, kGrid[0].col, std::string(3, '\xC4'), attr(A_CELL));
        return;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%3d", slot + 1);
    put_cols(slot, 0, buf, slot == st().highlight ? A_HIGHLIGHT : A_CELL);
}

void srv_row_name(int slot, const char* text) {
    if (text != nullptr) return put_cols(slot, 1, text);
    // strnlen stops at 15, so the name is not read past that even without a closing zero.
    put_cols(slot, 1, slot_used(slot) ? std::string(srv_client(slot).name, strnlen(srv_client(slot).name, 15)) : "");
}

void srv_row_time(int slot, const char* text) {
    if (text != nullptr) return put_cols(slot, 2, text);
    if (!slot_used(slot)) return put_cols(slot, 2, "");
    const uint8_t* t = srv_client(slot).connect_time;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t[0], t[1], t[2]);
    put_cols(slot, 2, buf);
}

void srv_row_messg(int slot, long value) {
    if (value == -2) value = slot_used(slot) ? srv_client(slot).messg : -1;
    put_cols(slot, 3, number_text(value, 7));
}

void srv_row_send(int slot, long value) {
    if (value == -2) value = slot_used(slot) ? srv_client(slot).sent : -1;
    put_cols(slot, 4, number_text(value, 10));
}

void srv_row_recv(int slot, long value) {
    if (value == -2) value = slot_used(slot) ? srv_client(slot).recv : -1;
    put_cols(slot, 5, number_text(value, 10));
}

void srv_row_oper(int slot, const char* text) {
    if (text != nullptr) return put_cols(slot, 6, text);
    const int op = slot_used(slot) ? srv_client(slot).operation : 0;
    // The stored operation number lies 0x3F below its request code; 0 shows blank, as does a code
    // without a name.
    const char* name = op > 0 ? wire::req_name(op + 0x3F) : nullptr;
    put_cols(slot, 6, name != nullptr ? name : "");
}

void srv_row_status(int slot, char status) {
    // 0 asks for the client's stored status; a letter not listed below leaves the cell as it is.
    if (status == 0) status = slot_used(slot) ? srv_client(slot).status : '0';
    const char* text = nullptr;
    Role role = A_CELL;
    switch (status) {
        case '0': text = "        "; break;
        case 'E': text = "ERROR   "; role = A_ERROR; break;
        case 'a': text = "Admin   "; break;
        case 'r': text = "Read Tr "; break;
        case 'w': text = "Write Tr"; break;
        default: return;
    }
    put_cols(slot, 7, text, role);
}

void srv_row_all(int slot) {
    if (slot_row(slot) == 0) return;
    srv_row_number(slot);
    srv_row_name(slot);
    srv_row_time(slot);
    srv_row_messg(slot);
    srv_row_send(slot);
    srv_row_recv(slot);
    srv_row_oper(slot);
    srv_row_status(slot);
}

void srv_status_line(int kind, const std::string& text_in) {
    State& s = st();
    if (!s.open) return;
    const Role roles[3] = {A_BACK, A_KIND1, A_KIND2};
    // The low byte picks the colour, and values above 2 count as 0; kStatusKeep is tested apart
    // from it.
    const int k = kind & 0xFF;
    const uint8_t a = attr(roles[k >= 0 && k <= 2 ? k : 0]);
    const std::string text = text_in.substr(0, 78);
    const int len = static_cast<int>(text.size());
    if ((kind & kStatusKeep) == 0 || len > 74) {
        srv_scr_fill(kScrRows, 1, 1, kScrCols, ' ', a);
        srv_scr_text(kScrRows, 2, text, a);
        return;
    }
    // The earlier messages move right: cells from column 2 on, read from the
    // screen (or the saved cells behind a popup) and written further on.
    uint8_t old[kScrCols * 2];
    for (int c = 2; c <= kScrCols; ++c) {
        const int r0 = kScrRows - 1, c0 = c - 1;
        const uint8_t* cell = nullptr;
        if (in_popup(r0, c0))
            cell = s.saved.data() + ((r0 - s.pop_top) * s.pop_cols + (c0 - s.pop_left)) * 2;
        else
            cell = s.cells + (r0 * kScrCols + c0) * 2;
        old[(c - 2) * 2] = cell[0];
        old[(c - 2) * 2 + 1] = cell[1];
    }
    // The new text and its three-cell separator push the old line right: for 10 characters the
    // shift is 13, the new part fills columns 2 to 14, and the old column 2 lands on 15. What
    // passes the right edge is lost.
    const int shift = len + 3;
    for (int c = kScrCols; c >= 2 + shift; --c) {
        const uint8_t* cell = old + (c - shift - 2) * 2;
        srv_scr_text(kScrRows, c, std::string(1, static_cast<char>(cell[0])), cell[1]);
    }
    srv_scr_text(kScrRows, 2, text + " \xB3 ", a);
}

void srv_scr_fill(int row, int col, int rows, int cols, uint8_t ch, uint8_t a, int skip) {
    if (skip != 0) return;
    for (int r = row; r < row + rows; ++r)
        for (int c = col; c < col + cols; ++c) put_cell(r - 1, c - 1, ch, a);
}

void srv_scr_puts(int row, int col, const std::string& text, int width, uint8_t a, int skip) {
    if (skip != 0) return;
    // A negative width means the whole text; otherwise width only cuts and does not pad.
    const int n = width < 0 ? static_cast<int>(text.size()) : std::min(width, static_cast<int>(text.size()));
    for (int i = 0; i < n; ++i) put_cell(row - 1, col - 1 + i, static_cast<uint8_t>(text[static_cast<size_t>(i)]), a);
}

// Returns what is visible, popup included. out needs two bytes for each cell, and cells off the
// screen read as a blank with attribute 0x07.
void srv_scr_read(int row, int col, int count, uint8_t* out, int skip) {
    if (skip != 0) return;
    for (int i = 0; i < count; ++i) {
        const int r0 = row - 1, c0 = col - 1 + i;
        const bool inside = r0 >= 0 && r0 < kScrRows && c0 >= 0 && c0 < kScrCols;
        out[i * 2] = inside ? st().cells[(r0 * kScrCols + c0) * 2] : ' ';
        out[i * 2 + 1] = inside ? st().cells[(r0 * kScrCols + c0) * 2 + 1] : 0x07;
    }
}

void srv_scr_text(int row, int col, const std::string& text, uint8_t a) {
    State& s = st();
    for (size_t i = 0; i < text.size(); ++i) {
        const int r0 = row - 1, c0 = col - 1 + static_cast<int>(i);
        const uint8_t ch = static_cast<uint8_t>(text[i]);
        // The change shows up when the popup closes and these cells are put back.
        if (in_popup(r0, c0)) {
            uint8_t* cell = s.saved.data() + ((r0 - s.pop_top) * s.pop_cols + (c0 - s.pop_left)) * 2;
            cell[0] = ch;
            cell[1] = a;
        } else {
            put_cell(r0, c0, ch, a);
        }
    }
}

void srv_scr_invalidate(bool screen_off) {
    st().off = screen_off;
    // Clears the one bit and sets it again if needed, so the other show flags keep their values.
    const int flags = srv_show_flags() & ~wire::kStatusScreenOff;
    srv_set_show_flags(flags | (screen_off ? wire::kStatusScreenOff : 0));
}

void srv_popup_open(int rows, int cols) {
    State& s = st();
    // An open popup is taken down first; otherwise the new one would save the old popup's cells as
    // background. With rows of 0 or less the function stops after that, which is how a popup is
    // closed.
    if (s.pop_rows > 0) {
        for (int r = 0; r < s.pop_rows; ++r)
            for (int c = 0; c < s.pop_cols; ++c) {
                const uint8_t* cell = s.saved.data() + (r * s.pop_cols + c) * 2;
                put_cell(s.pop_top + r, s.pop_left + c, cell[0], cell[1]);
            }
        s.pop_rows = 0;
        s.saved.clear();
    }
    if (rows <= 0) return;
    rows = std::min(rows, kPopupMaxRows);
    cols = std::clamp(cols, 1, kPopupMaxCols);
    // Counted from 0. With 25 screen rows and 10 popup rows, (25 - 10 - 3) / 2 + 3 gives 9, which
    // centres the popup in the part below the third row.
    s.pop_top = (kScrRows - rows - 3) / 2 + 3;
    s.pop_left = (kScrCols - cols) / 2;
    s.saved.assign(static_cast<size_t>(rows * cols * 2), 0);
    // Only the background is saved here; the screen changes once srv_popup_line writes.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const uint8_t* cell = s.cells + ((s.pop_top + r) * kScrCols + s.pop_left + c) * 2;
            s.saved[static_cast<size_t>((r * cols + c) * 2)] = cell[0];
            s.saved[static_cast<size_t>((r * cols + c) * 2 + 1)] = cell[1];
        }
    s.pop_rows = rows;
    s.pop_cols = cols;
}

// row and col count from 0 inside the popup. Text past its right edge is cut, because the cells
// there were not saved and could not be put back.
void srv_popup_line(int row, int col, const std::string& text, uint8_t a) {
    const State& s = st();
    if (s.pop_rows == 0 || row < 0 || row >= s.pop_rows || col < 0) return;
    for (size_t i = 0; i < text.size() && col + static_cast<int>(i) < s.pop_cols; ++i)
        put_cell(s.pop_top + row, s.pop_left + col + static_cast<int>(i), static_cast<uint8_t>(text[i]), a);
}

}  // namespace zepa::srv
