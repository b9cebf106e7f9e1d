// The hex viewer Q7HEX: any file, of any size up to 64-bit offsets, as lines
// of 16 bytes in hexadecimal with the bytes as characters beside them, in a
// console window of exactly 80 columns. Bytes 0x80..0xFF are shown through
// one of seven Cyrillic code pages. The viewer only reads the file.
//
// Window rows, from its top: the title row; rows-2 lines of 16 bytes; the
// status row. A page move is rows-3 lines, so one line stays in view.
#pragma once

#include <cstdint>
#include <string>

namespace zepa {

constexpr int HEX_CODEPAGES = 7;

struct HEX_VIEWER {
    int error = 0;            // 0 while all is well, then the first error
    std::string error_text;
    uint8_t a_title = 0x30, a_text = 0x17, a_cursor = 0x79, a_box = 0x30, a_input = 0x07;
    bool save_area = false;
    void* saved = nullptr;    // the screen under the window (TVAREA)
    uint8_t* buf = nullptr;
    uint32_t capacity = 0;    // bytes the buffer may hold
    uint32_t buf_len = 0;
    int64_t buf_off = 0;
    std::string name;         // full path of the file
    int64_t size = 0;
    int handle = -1;
    int screen_rows = 0, screen_cols = 0;
    int rows = 0, cols = 0, row = 0, col = 0;  // the window
    int64_t top = 0;          // offset of the top line, a multiple of 16
    int per_line = 16;
    int cur_row = 0, cur_col = 0;
    std::string address;      // the address box's input, kept between prompts
    int codepage = 0;
};

// Builds the viewer for a file. attributes: text, title and status, cursor
// (0 = default), or null; size: rows and columns, or null for the screen;
// position: row and column, or null to centre. Returns the error code:
// -98 a window under 80 columns or 4 rows, the open error, -111 no size,
// -123 no memory.
int hex_create(HEX_VIEWER* v, const char* name, bool save_area, const uint8_t* attributes, const int* size,
               const int* position);
// Shows the file from `start` (top: -1 derives it) until the user leaves or
// an error occurs; returns the error code.
int hex_run(HEX_VIEWER* v, int64_t start, int64_t top);
void hex_destroy(HEX_VIEWER* v);

// An address expression, left to right without precedence, as a signed
// 64-bit value with wrap-around; `end` (when not null) gets where it ended.
// base 0: decimal, 0x hexadecimal, a leading 0 octal; 2..36 forces a base.
int64_t hex_parse_addr(const HEX_VIEWER* v, const char* text, const char** end, int base);

// Goes to an offset (negative: ignored; past the end: the last byte), with
// the top line `top` when it keeps the offset on a full page.
void hex_goto(HEX_VIEWER* v, int64_t offset, int64_t top, bool redraw);
// Acts on one key; false when the key leaves.
bool hex_keys(HEX_VIEWER* v, int key);

// Code pages: name, and the tables indexed by code page and byte - 0x80.
const char* hex_codepage_name(int index);
// The code page 866 character shown for a byte of the code page.
unsigned char hex_xlat(int codepage, unsigned char byte);
// The byte of the code page for a code page 866 character.
unsigned char hex_input(int codepage, unsigned char ch);

int hex_main(int argc, char** argv);

}  // namespace zepa
