// Console helpers shared by the viewers.
#include "view_console.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cp866_unicode.h"
#include "os_layer.h"
#include "text_window.h"

namespace zepa {
namespace {

// Holds the console size the viewers ask for and gives them the pieces their windows and dialogs
// are drawn from. The initial values ask for at least 25 rows and 80 columns. view_put_text writes
// to the screen directly, while CellCanvas collects a window first and sends it on flush; both
// clip and map attributes as they write. A dialog creates a SavedArea before it draws its frame,
// so that the destructor has the old cells to put back.
int g_req_rows = -25, g_req_cols = -80;

}  // namespace

int con_size_option(int letter, int value) {
    int* slot = nullptr;
    switch (letter) {
        case 'C': case 'c': case 'W': case 'w': slot = &g_req_cols; break;
        case 'H': case 'h': case 'R': case 'r': slot = &g_req_rows; break;
        default: return -9999;
    }
    int prev = *slot;
    // As -1 means a question, it cannot be set as a size. With the initial values, 'W' and 132
    // return -80 and request -25 rows and 132 columns.
    if (value != -1) {
        *slot = value;
        // Both sizes go out together, so a change of one keeps what was asked for the other.
        con_request_size(g_req_rows, g_req_cols);
    }
    return prev;
}

void con_set_title(const char* text) {
    if (!con_active() || !text) return;
    std::string t;
    for (const char* p = text; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) continue;
        cp866_append_utf8(t, c);
    }
    // This is the terminal's title sequence, which the BEL ends; a BEL inside the text would cut
    // the title short.
    con_send("\x1b]2;" + t + "\a");
}

int tv_map_attr_of(int attribute) { return tv_map_attr(attribute); }

int tv_fill_attr(int attribute) {
    tv_paint(4, attribute);
    return 0;
}

// A size of 0 asks for one byte, so the result does not hang on how the heap treats an empty
// request.
void* view_alloc(size_t size, const char*, const char*) { return os_zalloc(size == 0 ? 1 : size); }

int view_free(void* block, const char*, const char*) {
    os_free(block);
    return 0;
}

bool view_is_option(const char* arg, bool slash_too) {
    // A lone "-" is an ordinary argument.
    if (arg[0] == '-') return arg[1] != 0;
    if (!slash_too || arg[0] != '/' || arg[1] == 0) return false;
    if (std::strchr(arg + 1, '/')) return false;
    struct stat st;
    // Any failure of stat counts as no such file, so "/x" is an option unless it can be found.
    return stat(arg, &st) != 0;
}

void view_put_text(int row, int col, std::string_view text, int attribute, int width) {
    int cols = con_cols();
    if (row < 0 || row >= con_rows()) return;
    // width can only lengthen the text, not cut it.
    int n = std::max(width, static_cast<int>(text.size()));
    // At column -2, "abcd" covers screen columns 0 and 1 and shows "cd", as the index into the
    // text still counts from col.
    int first = std::max(col, 0), last = std::min(col + n, cols);
    if (first >= last) return;
    std::vector<uint8_t> cells(static_cast<size_t>(last - first) * 2);
    auto a = static_cast<uint8_t>(tv_map_attr(attribute));
    for (int x = first; x < last; ++x) {
        size_t i = static_cast<size_t>(x - col);
        cells[static_cast<size_t>(x - first) * 2] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
        cells[static_cast<size_t>(x - first) * 2 + 1] = a;
    }
    tv_cells((row * cols + first) * 2, cells.data(), static_cast<int>(cells.size()), 0);
}

// Negative sizes become 0, which gives an empty canvas. The position is kept as given and looked
// at in flush.
CellCanvas::CellCanvas(int row, int col, int rows, int cols)
    : row_(row), col_(col), rows_(std::max(rows, 0)), cols_(std::max(cols, 0)),
      cells_(static_cast<size_t>(rows_) * static_cast<size_t>(cols_) * 2, 0) {
    for (size_t i = 0; i < cells_.size(); i += 2) cells_[i] = ' ', cells_[i + 1] = 7;
}

void CellCanvas::put(int r, int c, std::string_view text, int attribute, int width) {
    if (r < 0 || r >= rows_) return;
    int n = std::max(width, static_cast<int>(text.size()));
    auto a = static_cast<uint8_t>(tv_map_attr(attribute));
    for (int x = std::max(c, 0); x < std::min(c + n, cols_); ++x) {
        size_t i = static_cast<size_t>(x - c);
        size_t at = (static_cast<size_t>(r) * static_cast<size_t>(cols_) + static_cast<size_t>(x)) * 2;
        cells_[at] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
        cells_[at + 1] = a;
    }
}

// Changes the attribute bytes alone, so it must come after the put that writes the row, which
// would set them again.
void CellCanvas::paint(int r, int c, int n, int attribute) {
    if (r < 0 || r >= rows_) return;
    auto a = static_cast<uint8_t>(tv_map_attr(attribute));
    for (int x = std::max(c, 0); x < std::min(c + n, cols_); ++x)
        cells_[(static_cast<size_t>(r) * static_cast<size_t>(cols_) + static_cast<size_t>(x)) * 2 + 1] = a;
}

void CellCanvas::flush() const {
    int screen_cols = con_cols(), screen_rows = con_rows();
    int rows = std::min(rows_, screen_rows - row_);
    if (rows <= 0 || col_ < 0 || col_ >= screen_cols) return;
    // The rows then follow each other without gaps on the screen as in the canvas, so one call
    // covers them.
    if (col_ == 0 && cols_ == screen_cols) {  // whole rows: one run
        tv_cells(row_ * screen_cols * 2, const_cast<uint8_t*>(cells_.data()), rows * cols_ * 2, 0);
        return;
    }
    // A canvas of 40 columns at column 60 of 80 sends 20 cells per row, but the source still steps
    // by its full 40.
    int cols = std::min(cols_, screen_cols - col_);
    for (int r = 0; r < rows; ++r)
        tv_cells(((row_ + r) * screen_cols + col_) * 2,
                 const_cast<uint8_t*>(cells_.data()) + static_cast<size_t>(r) * static_cast<size_t>(cols_) * 2,
                 cols * 2, 0);
}

void view_draw_frame(int row, int col, int rows, int cols, int attribute) {
    if (rows < 2 || cols < 2) return;
    std::string top(static_cast<size_t>(cols), '\xC4'), mid(static_cast<size_t>(cols), ' ');
    // Copied before the corners go in, as the two rows differ in them.
    std::string bottom = top;
    top.front() = '\xDA', top.back() = '\xBF';
    bottom.front() = '\xC0', bottom.back() = '\xD9';
    mid.front() = mid.back() = '\xB3';
    view_put_text(row, col, top, attribute);
    for (int r = 1; r < rows - 1; ++r) view_put_text(row + r, col, mid, attribute);
    view_put_text(row + rows - 1, col, bottom, attribute);
}

SavedArea::SavedArea(int row, int col, int rows, int cols) {
    TVSTATE state;
    tv_save_state(0, &state);
    // The save works on the current viewport, so the viewport becomes the box for a moment and
    // then gets its old place and size back.
    tv_set_viewport(tvpos(row, col), tvpos(rows, cols));
    area_ = tv_save_area(0);
    tv_set_viewport(static_cast<TVPOS>(state.vp_pos), static_cast<TVPOS>(state.vp_size));
}

// Overlapping boxes must go in reverse order, since a later one holds cells of the earlier box.
SavedArea::~SavedArea() { tv_free_area(static_cast<TVAREA*>(area_)); }

bool view_key_char(int key, unsigned char* ch) {
    auto c = static_cast<unsigned char>(key & 0xFF);
    // Arrow and function keys have 0 in the low byte and are refused; bytes from 80h up pass. On
    // false, ch is not written.
    if (c < 0x20 || c == 0x7F) return false;
    *ch = c;
    return true;
}

bool LineEdit::handle(int key) {
    // The fields are public, so text may have become shorter since the last key.
    cursor = std::min(cursor, text.size());
    switch (key) {
        case key::Backspace:
            if (cursor > 0) text.erase(--cursor, 1);
            return true;
        case key::Del:
            if (cursor < text.size()) text.erase(cursor, 1);
            return true;
        case key::Home: cursor = 0; return true;
        case key::End: cursor = text.size(); return true;
        case key::Left: if (cursor > 0) --cursor; return true;
        case key::Right: if (cursor < text.size()) ++cursor; return true;
        default: break;
    }
    unsigned char c;
    if (!view_key_char(key, &c)) return false;
    // A full field swallows the character and still reports it as handled. With limit left at 0
    // nothing can be typed.
    if (text.size() < limit) text.insert(cursor++, 1, static_cast<char>(c));
    return true;
}

}  // namespace zepa
