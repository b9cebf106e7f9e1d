// The cell buffer and its diff rendering.
#include "cell_screen.h"

#include <algorithm>

#include "cp866_unicode.h"

namespace zepa {
namespace {

// PC colour order (blue, green, cyan, red...) -> ANSI order (red, green,
// yellow, blue...).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Rows and columns count from 0 in the buffer but from 1 in the terminal's sequence, so cell (0,
// 0) is sent as ESC[1;1H.
void append_cup(std::string& out, int row, int col) {
    out += "\x1b[";
    out += std::to_string(row + 1);
    out += ';';
    out += std::to_string(col + 1);
    out += 'H';
}

}  // namespace

// Bit 3 of each nibble picks the bright range (90 or 100 instead of 30 or 40); the low three bits
// go through kAnsi. Attribute 0x1E gives foreground 90 + 3 and background 40 + 4, that is
// ESC[93;44m.
std::string sgr_of(uint8_t attr) {
    int fg = attr & 15, bg = attr >> 4;
    int f = (fg & 8 ? 90 : 30) + kAnsi[fg & 7];
    int b = (bg & 8 ? 100 : 40) + kAnsi[bg & 7];
    return "\x1b[" + std::to_string(f) + ';' + std::to_string(b) + 'm';
}

void CellScreen::resize(int rows, int cols) {
    rows_ = std::max(rows, 1);
    cols_ = std::max(cols, 1);
    cells_.assign(static_cast<size_t>(rows_) * static_cast<size_t>(cols_) * 2, 0);
    for (size_t i = 0; i < cells_.size(); i += 2) {
        cells_[i] = ' ';
        cells_[i + 1] = 7;
    }
    // Needed even when the byte count stays the same: 50 x 80 and 40 x 100 cells both take 8000
    // bytes, and the size test in render() could not tell them apart.
    shown_valid_ = false;
}

// Records the cells and the cursor as shown while it builds the string, so the caller must send
// the whole result; it is empty when nothing changed.
std::string CellScreen::render(int term_rows, int term_cols) {
    std::string out;
    if (!shown_valid_ || shown_.size() != cells_.size()) {
        out += "\x1b[0m\x1b[2J";
        shown_.assign(cells_.size(), 0);
        shown_row_ = shown_col_ = shown_visible_ = shown_block_ = -1;
    }
    bool redraw_all = !shown_valid_;
    int vis_rows = std::min(rows_, term_rows), vis_cols = std::min(cols_, term_cols);
    int pos_row = -1, pos_col = -1, attr = -1;
    bool drew = false;
    for (int r = 0; r < vis_rows; ++r) {
        for (int c = 0; c < vis_cols; ++c) {
            size_t i = (static_cast<size_t>(r) * static_cast<size_t>(cols_) + static_cast<size_t>(c)) * 2;
            if (!redraw_all && cells_[i] == shown_[i] && cells_[i + 1] == shown_[i + 1]) continue;
            if (!drew) {
                out += "\x1b[?25l";  // no cursor flicker while cells change
                shown_visible_ = 0;
                drew = true;
            }
            // Writing a character moves the terminal's cursor one column on, so a run of
            // neighbouring changed cells needs a position only before its first cell.
            if (pos_row != r || pos_col != c) append_cup(out, r, c);
            if (attr != cells_[i + 1]) {
                attr = cells_[i + 1];
                out += sgr_of(static_cast<uint8_t>(attr));
            }
            cp866_append_utf8(out, cells_[i]);
            shown_[i] = cells_[i];
            shown_[i + 1] = cells_[i + 1];
            pos_row = r;
            // After the last column the terminal's cursor waits to wrap: its
            // position is not to be trusted.
            pos_col = c + 1 < term_cols ? c + 1 : -1;
        }
    }
    shown_valid_ = true;
    if (attr >= 0) out += "\x1b[0m";
    if (cur_visible_) {
        int block = cur_block_ ? 1 : 0;
        if (shown_block_ != block) out += block ? "\x1b[2 q" : "\x1b[4 q";
        shown_block_ = block;
        // Drawing has moved the terminal's cursor, so it is put back even if the wanted position
        // is the same as before.
        if (drew || shown_row_ != cur_row_ || shown_col_ != cur_col_) {
            append_cup(out, std::clamp(cur_row_, 0, std::max(vis_rows - 1, 0)),
                       std::clamp(cur_col_, 0, std::max(vis_cols - 1, 0)));
            // The wanted position is kept, not the clamped one, so a cursor outside the visible
            // part is not sent again on each call.
            shown_row_ = cur_row_;
            shown_col_ = cur_col_;
        }
        if (shown_visible_ != 1) out += "\x1b[?25h";
        shown_visible_ = 1;
    } else if (shown_visible_ != 0) {
        out += "\x1b[?25l";
        shown_visible_ = 0;
    }
    return out;
}

}  // namespace zepa
