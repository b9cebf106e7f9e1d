// Text windows: a PC text screen for the console programs on top of the
// console layer (con_io.h): modes, a viewport in which drawing happens, a
// cursor with a size in scan lines, saved screen areas, filling, painting,
// drawing lines of text, and the message line tv_show_line.
//
// Every public function sets the layer up on first use. Positions and sizes
// are TVPOS values (row low, column high). TV_ASK (-1717) passed to a cursor
// function asks for the current value without changing it; stored in a
// TVSTATE it leaves that setting as it is.
#pragma once

#include <cstdint>

#include "con_io.h"
#include "text_lines.h"

namespace zepa {

constexpr int TV_ASK = -1717;

// A saved state: cursor shown, cursor position, cursor size, viewport
// position, viewport size.
struct TVSTATE {
    int32_t shown, cursor, size, vp_pos, vp_size;
};

// Cells saved from under a rectangle: the screen byte offset of its first
// cell, bytes per row, rows, then the cells row after row.
struct TVAREA {
    int32_t offset;
    int16_t row_bytes;
    int16_t rows;
    uint8_t* cells() { return reinterpret_cast<uint8_t*>(this + 1); }
};

int tv_init();
int tv_set_mode(int mode, int keep);  // previous mode; -10 unknown; -17 stores the keep-size flag
const TVMODE* tv_mode_info(int mode);
void tv_close();

int tv_cursor_on(int on);
TVPOS tv_set_cursor(TVPOS position);
int tv_cursor_size(int lines);
TVSTATE* tv_save_state(int op, TVSTATE* state);  // op 2 restores

void tv_set_viewport(TVPOS position, TVPOS size);
int tv_clip_viewport();
void tv_fill_viewport(int attribute, int character);
void tv_fill_screen(int attribute, int character);
void tv_paint(int flags, int attribute);
int tv_draw_text(const TextSource* text, int attribute, const TVPOS* origin, const TVPOS* from, const TVPOS* to);
TVAREA* tv_save_area(int flags);
int tv_restore_area(TVAREA* area);
void tv_free_area(TVAREA* area);
void tv_cells(int offset, uint8_t* cells, int bytes, int op);  // 0 row run, 1 column run, 4 read
int tv_map_attr(int attribute);

// The keys that end a tv_show_line wait: any key, one key, or a list of
// 32-bit key codes divided into groups by -1 and ended by 0 (the result is
// the number of the group).
struct TvKeys {
    enum Kind { Any, One, List } kind = Any;
    int code = 0;
    const int32_t* list = nullptr;
    static TvKeys any() { return {}; }
    static TvKeys one(int c) { return {One, c, nullptr}; }
    static TvKeys groups(const int32_t* l) { return {List, 0, l}; }
};

// Flags of tv_show_line: alignment (1 right, 2 centred), 0x100 no save,
// 0x200 no wait, 0x400 cursor after the text.
int tv_show_line(const char* text, int attribute, int row, int column, int width, int flags, int timeout,
                 TvKeys keys = TvKeys::any());
int tv_put_line(const char* text, int attribute, int row, int column, int width);
int tv_alert_line(const char* text);

}  // namespace zepa
