// The server's status screen: a 25 x 80 array of cells (code page 866
// character, PC attribute) that the server thread draws on, with a two-line
// header of counters, a grid of one row per client slot, a bottom status
// line and one pop-up panel at a time. Everything runs on the server thread,
// with or without a terminal: the terminal painter (srv_screen_tty.h) shows
// the array, and the administrator's eScr copies it.
//
// Positions of the cell primitives are 1-based (row, column); positions
// inside a popup and the cells of mouse codes are 0-based.
//
// Keys are KEYCODEs (scan code * 256 + character). Besides the keys the
// dispatcher takes the refresh code 0x1312, the notices 0xFF01 (resources
// changed), 0xFF02 (log written), 0xFF03 (acknowledgements changed), 0xFF04
// (files changed), 0xFF05 (clients changed), the close request 0xFF06, and
// mouse codes 0x10000 (click) or 0x20000 (double click) + row * 256 + column.
// Notices and mouse codes are no keys: they leave the Esc count of the stop
// question as it is, so a client that connects between two Escs does not
// spoil Esc Esc Esc.
#pragma once

#include <cstdint>
#include <string>

namespace zepa::srv {

constexpr int kScrRows = 25, kScrCols = 80;

enum ScrCode : int {
    SCR_REFRESH = 0x1312,
    SCR_NOTE_RESOURCES = 0xFF01,
    SCR_NOTE_LOG = 0xFF02,
    SCR_NOTE_ACK = 0xFF03,
    SCR_NOTE_FILES = 0xFF04,
    SCR_NOTE_CLIENTS = 0xFF05,
    SCR_CLOSE = 0xFF06,
    SCR_CLICK = 0x10000,
    SCR_DBLCLICK = 0x20000,
};

// Opens the screen: layout, header, grid. 0, or -1 for a screen smaller than
// 24 x 80. `mono` picks the monochrome attributes.
int OpenScr(const std::string& server_name, const std::string& start_time, bool mono = false);
// Blanks every cell (attribute 7) and marks the screen closed.
void srv_screen_close();
bool srv_screen_open();
// The cells, row after row, two bytes each.
const uint8_t* srv_screen_cells();
// True while the operator has switched the screen off.
bool srv_screen_off();

void srv_key_dispatch(int key);
// The one-second tick: the clock, and the refresh code every 91 ticks.
void srv_screen_tick(uint64_t now_ticks);

void srv_hdr_time(const std::string& text);
void srv_hdr_files();
void srv_hdr_clients();
void srv_hdr_processes();
void srv_hdr_buffers();

void srv_row_number(int slot);
void srv_row_name(int slot, const char* text = nullptr);
void srv_row_time(int slot, const char* text = nullptr);
// value -1 blank, -2 the client's counter.
void srv_row_messg(int slot, long value = -2);
void srv_row_send(int slot, long value = -2);
void srv_row_recv(int slot, long value = -2);
void srv_row_oper(int slot, const char* text = nullptr);
void srv_row_status(int slot, char status = 0);
// Every column of a slot's row from its record (a free slot shows blanks).
void srv_row_all(int slot);

// Kind: low byte 0, 1 or 2 picks the attribute; flag 0x4000 keeps the
// earlier messages, pushed to the right.
constexpr int kStatusKeep = 0x4000;
void srv_status_line(int kind, const std::string& text);

void srv_scr_fill(int row, int col, int rows, int cols, uint8_t ch, uint8_t attr, int skip = 0);
void srv_scr_puts(int row, int col, const std::string& text, int width, uint8_t attr, int skip = 0);
// Reads `count` cells from (row, col) into `out` (two bytes a cell).
void srv_scr_read(int row, int col, int count, uint8_t* out, int skip = 0);
// Writes behind an open popup into its saved cells.
void srv_scr_text(int row, int col, const std::string& text, uint8_t attr);
void srv_scr_invalidate(bool screen_off);

// Restores the cells under the open popup; with rows > 0 saves the area of a
// new one (at most 18 x 60), centred.
void srv_popup_open(int rows, int cols);
void srv_popup_line(int row, int col, const std::string& text, uint8_t attr);

}  // namespace zepa::srv
