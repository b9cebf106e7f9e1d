// The text viewer Q7VIEW: one text file of any size in a window of the
// console, scrolled by lines, pages and sideways, with search forwards and
// backwards, a marked block of lines and printing.
//
// The viewer keeps at most two buffer-fulls of the file in memory and a
// sparse index of line starts (line_index.h), so that files far larger than
// memory scroll both ways. Its settings come from one module-wide record,
// VIEW_SETTINGS, whose hooks let a caller replace file access, keyboard and
// printer.
#pragma once

#include <cstdint>

namespace zepa {

struct VIEW_SETTINGS {
    int x = 0, y = 0;            // window position
    int width = -1, height = -1; // window size; -1: up to the screen's edge
    uint8_t save_area = 0;       // save the screen under the window first
    uint8_t title_attr = 0x70;   // 0: no title row
    uint8_t text_attr = 0x1E;
    uint8_t status_attr = 0x70;  // 0: no status row
    uint8_t help_attr = 0x31;    // 0: no help window; also the find box's frame
    uint8_t highlight_attr = 0xE1;
    uint8_t tab_width = 8;
    uint8_t frozen_columns = 0;  // leftmost columns that stay when scrolled sideways
    uint8_t show_once = 0;       // draw once and return 0 without reading keys
    uint8_t cursor_mode = 0;
    uint8_t case_sensitive = 0;
    char search[32] = {};        // at most 31 characters
    // Hooks. open: a handle or a negative error; read: bytes read or a
    // negative error; seek: the new position or a negative error; key: the
    // next KEYCODE; print (below).
    int (*open)(const char* name, int mode) = nullptr;
    int (*close)(int handle) = nullptr;
    int (*read)(int handle, void* buffer, int size) = nullptr;
    int64_t (*seek)(int handle, int64_t offset, int origin) = nullptr;
    int (*key)() = nullptr;
    // op 0 opens the printer (negative: give up), op 1 prints one byte (0, or
    // -11 when the write failed), op -1 closes after success, op -2 after a
    // failure. A result of 80 asks for the print to be started again.
    int (*print)(int op, int byte) = nullptr;
    uint16_t buffer_size = 8192;  // kept within 4,096..32,640
    uint16_t max_line = 255;      // kept within 10..1,024
};

// flag 0 copies the current record out; any other flag copies it in, brings
// the buffer size and the line length into their ranges and puts the default
// in place of every null hook but print (a null print hook turns printing
// off). Returns 0.
int view_settings(VIEW_SETTINGS* settings, int flag);

// Shows the named file (opened with the open hook, mode 0, closed at the
// end). Returns 0 when the user leaves, otherwise a negative error: -1 for
// a window smaller than 20 x 5, -123 for no memory, the hooks' errors.
int view_file(const char* name, const char* title);
// The same for an open handle, read through the read hook, shown under the
// name "*" and left open.
int view_file_fd(int handle, const char* title);

// The default hooks.
int view_key_hook();               // discards waiting keys, then waits for one
int view_print_hook(int op, int byte);  // appends to the printer file
// The printer file: $Q7PRN, or "PRN" in the current directory.
const char* view_printer_name();

// The language of the status row and the help window: 'E' or 'R'.
void view_set_language(char language);

// The program: options, console, view_file. Returns the exit code.
int view_main(int argc, char** argv);

}  // namespace zepa
