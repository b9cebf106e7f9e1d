// Console input and output: a PC text screen with a BIOS-style keyboard on
// top of the terminal seam (terminal.h).
//
// The screen is a cell buffer (cell_screen.h) drawn on the terminal after
// every change; the keyboard is a queue of 32 KEYCODEs filled by the
// terminal decoder and the key translation. Without a terminal (a pipe, a
// test) the console still keeps its cell buffer, draws nothing, and a key
// read takes one byte of standard input; end of input reads as Esc.
#pragma once

#include <cstdint>
#include <string>

#include "keyboard_map.h"
#include "terminal.h"

namespace zepa {

// TVPOS: row (or rows) in the low 16 bits, column (or columns) in the high.
using TVPOS = uint32_t;
constexpr TVPOS tvpos(int row, int col) {
    return (static_cast<uint32_t>(static_cast<uint16_t>(col)) << 16) | static_cast<uint16_t>(row);
}
constexpr int tvpos_row(TVPOS p) { return static_cast<int16_t>(p & 0xFFFF); }
constexpr int tvpos_col(TVPOS p) { return static_cast<int16_t>(p >> 16); }

// A video-mode descriptor.
struct TVMODE {
    int16_t columns, rows, cell_height, height2, one, flags;
};
constexpr int16_t TVMODE_HIDE_CURSOR = 0x01, TVMODE_USABLE = 0x20;

// Chooses the screen size: rows and columns start as the maximum window
// size; a request above 0 replaces it, one below 0 only when its magnitude
// is larger; both are then capped by the largest window.
void con_fit_size(int max_rows, int max_cols, int large_rows, int large_cols, int req_rows, int req_cols,
                  int* rows, int* cols);
// The requested size (the viewers' options); initially -25 rows, -80 columns.
void con_request_size(int rows, int cols);

// Replaces the terminal (null: the controlling terminal). Closes the console
// first and starts it afresh: a new screen, an empty key queue.
void con_set_terminal(Terminal* t);
// The tick clock (55 ms ticks) of the key waits; null: os_ticks.
using TickSource = uint32_t (*)();
void con_set_tick_source(TickSource ticks);
uint32_t con_ticks();

int con_open();    // 0, or -1 without a terminal (the console then runs plain)
void con_close();  // gives the terminal back
bool con_plain();  // true when the console has no terminal to draw on (opens it first)
bool con_active(); // true while the console is open on a terminal (opens nothing)
bool con_ctrl_handler(int event);

// Keyboard services: 0/16 read (waits), 1/17 peek (0: none), 2/18 SHIFTSTATE.
int con_kbd(int service);
int con_getkey(int service);
// Waits at most timeout_ms (-1: no limit) for a key to be queued.
void con_wait_key(int timeout_ms);
// True once end of input has been met (later reads give Esc at once).
bool con_input_ended();
// The Russian layout: 1 on, 0 off, -1 only asks; the previous setting.
int con_layout(int on);
// Feeds terminal bytes as if typed (the decoder path; used by the tests of
// higher layers through an in-memory terminal too).
void con_feed_input(const unsigned char* bytes, int n);

void con_display_code(unsigned char out[4]);
int con_get_mode();
const TVMODE* con_mode_desc(int mode);
void con_set_mode(int mode);
int con_rows();
int con_cols();
int con_set_cursor_pos(int row, int col, int page);
void con_cursor_shape(int top, int bottom);

// Cell runs between memory and the screen (offsets are screen byte offsets;
// runs are clipped to the screen).
void con_write_cells(int offset, int bytes, const uint8_t* cells);
void con_read_cells(int offset, int bytes, uint8_t* cells);
void con_write_column(int offset, int bytes, const uint8_t* cells);
// The same on a memory copy of the screen of `buffer_bytes` bytes.
void con_put_cells(int offset, int bytes, const uint8_t* source, uint8_t* buffer, int buffer_bytes);
void con_get_cells(int offset, int bytes, uint8_t* target, const uint8_t* buffer, int buffer_bytes);
void con_put_column(int offset, int bytes, const uint8_t* source, uint8_t* buffer, int buffer_bytes);
int con_fill_cells(uint8_t* cells, int n, int attribute, int character);

// The cell buffer as it stands (tests and the renderer's users).
const uint8_t* con_screen_cells();
void con_beep();
// Bytes for the terminal itself (a window title), sent while the console is
// open on a terminal; the caller makes sure they hold no stray control.
void con_send(const std::string& bytes);

}  // namespace zepa
