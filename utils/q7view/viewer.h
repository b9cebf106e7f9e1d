// The state of the text viewer while a file is shown, and the functions that
// work on it (view_*.cpp). Internal to Q7VIEW.
//
// Positions are file offsets (64-bit). The buffer holds two halves of
// `half` bytes; its first byte is at file offset `buf_off`, a multiple of
// the half size. The top line and every line on the page always lie in the
// buffer: a half is at least a page of lines of the maximum length, so a
// page that starts in the buffer's first half ends inside the buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "line_index.h"
#include "view_file.h"

namespace zepa {

struct PageLine {
    int64_t pos;     // where the line starts
    size_t length;   // its text bytes
    int64_t next;    // where the next line starts
};

struct Viewer {
    VIEW_SETTINGS s;
    std::string name;
    int handle = -1;
    int64_t size = 0;    // the file's size
    int64_t length = 0;  // what is shown of it: all of it, unless it shrank
    size_t max_len = 255;

    uint8_t* buf = nullptr;
    size_t buf_cap = 0;  // bytes allocated
    uint32_t half = 0;   // the buffer size: one half
    int64_t buf_off = 0;
    size_t buf_len = 0;
    int error = 0;       // the first read or seek error
    LineIndex index;

    // The window and its rows.
    int win_row = 0, win_col = 0, win_rows = 0, win_cols = 0;
    int text_row = 0, rows = 0;  // first text row on the screen, text rows
    uint8_t a_text = 0, a_title = 0, a_status = 0, a_help = 0, a_high = 0;
    std::string title;

    int64_t top = 0, top_line = 0;
    std::vector<PageLine> page;  // the lines shown, top first
    int64_t bottom = 0;          // where the line after the page starts
    int cur_row = 0, cur_col = 0, hoff = 0;
    bool marking = false, marked = false;
    int64_t mark1 = 0, mark2 = 0;
    bool found = false;
    int64_t found_line = 0;
    int found_col = 0, found_len = 0;
    bool end_known = false;
    int64_t end_top = 0, end_line = 0;

    // ---- buffer and lines (view_scroll.cpp) ----
    // Brings [pos, pos + need) (cut at the end) into the buffer; false on a
    // read error (kept in `error`).
    bool ensure(int64_t pos, size_t need);
    // The line starting at pos (a line start), noted in the index.
    bool line_at(int64_t pos, PageLine* out);
    size_t page_bytes() const { return (static_cast<size_t>(rows) + 1) * (max_len + 2); }
    void build_page();
    // Scrolls n lines on or back; the count moved.
    int64_t view_scroll(int64_t n);
    int64_t scroll_back(int64_t n);
    // Puts line `line_no`, starting at pos, at the top, keeping a full last page.
    void view_goto_line(int64_t pos, int64_t line_no);
    void go_top();
    void go_end();
    // The line starts of up to n lines before `pos` (line number pos_line), oldest first.
    bool lines_before(int64_t pos, int64_t n, std::vector<int64_t>* out);
    int64_t line_no_of_row(int row) const { return top_line + row; }
    int text_lines() const { return static_cast<int>(page.size()); }

    // ---- drawing and keys (view_display.cpp) ----
    std::string expand(const PageLine& l) const;
    int expanded_col(const PageLine& l, size_t byte) const;
    void draw();
    std::string status_text() const;
    int view_display();
    // False when the key leaves the viewer.
    bool key(int k);
    void follow_cursor();
    void move_cursor_row(int delta);

    // ---- search, help and print (view_search.cpp, view_help.cpp, view_print.cpp) ----
    int read_dialog_key();
    int view_find();
    bool view_search(bool forward);
    bool view_match(const uint8_t* text, size_t n, const std::string& what) const;
    void show_found(int64_t line_pos, int64_t line_no, int col);
    void view_help();
    int view_print_lines(int64_t first, int64_t last);
};

extern char g_view_language;

}  // namespace zepa
