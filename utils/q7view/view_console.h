// Console helpers shared by the viewers (Q7VIEW, Q7HEX) and keytest: the
// requested console size, the window title, attribute mapping and filling,
// the viewers' allocation functions, and the small drawing and editing
// pieces of their dialogs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "con_io.h"

namespace zepa {

// The console size that con_open will ask for: 'C'/'W' columns, 'H'/'R'
// rows (either case). value > 0 exactly, < 0 at least |value|, 0 the window
// maximum, -1 only asks. Returns the previous value; -9999 for another letter.
int con_size_option(int letter, int value);
// The console window's title (only while the console is open on a terminal).
// Control bytes of the text are left out, so a file name cannot steer the
// terminal.
void con_set_title(const char* text);
int tv_map_attr_of(int attribute);
// Every cell of the current viewport gets the mapped attribute; 0.
int tv_fill_attr(int attribute);

// The viewers' allocation: a zeroed block of the OS layer's heap, or null;
// category and owner are not used.
void* view_alloc(size_t size, const char* category, const char* owner);
int view_free(void* block, const char* category, const char* owner);

// An argument that is an option: '-' first, or '/' first when it holds no
// second '/' and names no existing file (a Linux path starts with '/').
bool view_is_option(const char* arg, bool slash_too);

// Drawing on the screen at (row, col), clipped to the screen; attributes go
// through tv_map_attr. The text is code page 866 and padded with blanks to
// `width` cells when width > its length.
void view_put_text(int row, int col, std::string_view text, int attribute, int width = -1);
// A window's cells composed in memory and put on the screen at once: the
// console draws after every change, so a page goes out in one write.
class CellCanvas {
public:
    CellCanvas(int row, int col, int rows, int cols);
    // Text at (r, c) of the canvas, clipped, padded to `width` cells.
    void put(int r, int c, std::string_view text, int attribute, int width = -1);
    // The attribute of n cells from (r, c).
    void paint(int r, int c, int n, int attribute);
    void flush() const;

private:
    int row_, col_, rows_, cols_;
    std::vector<uint8_t> cells_;
};

// A box framed with single lines, its inside filled with blanks.
void view_draw_frame(int row, int col, int rows, int cols, int attribute);

// The screen under a box, saved while the box is up and put back when the
// box goes (the viewport is left as it was).
class SavedArea {
public:
    SavedArea(int row, int col, int rows, int cols);
    ~SavedArea();
    SavedArea(const SavedArea&) = delete;
    SavedArea& operator=(const SavedArea&) = delete;

private:
    void* area_ = nullptr;
};

// A key that brings a character to insert into an input field.
bool view_key_char(int key, unsigned char* ch);

// The one-line input field of the find and address boxes: editing keys
// (Backspace, Del, Home, End, Left, Right) and characters, at most `limit`.
struct LineEdit {
    std::string text;
    size_t cursor = 0;
    size_t limit = 0;
    // True when the key was an editing key or a character.
    bool handle(int key);
};

}  // namespace zepa
