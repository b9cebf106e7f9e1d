// The cell buffer behind the console: code page 866 characters with PC
// attributes (background in the high nibble, foreground in the low), two
// bytes per cell as TVCELL, addressed by byte offset (row * columns +
// column) * 2. render() produces the ANSI bytes that bring the terminal from
// what it shows to what the buffer holds: only changed cells are sent, as
// UTF-8, in 16 colours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zepa {

class CellScreen {
public:
    // New size; every cell becomes a blank of attribute 7.
    void resize(int rows, int cols);
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    int byte_size() const { return rows_ * cols_ * 2; }
    uint8_t* data() { return cells_.data(); }
    const uint8_t* data() const { return cells_.data(); }

    void set_cursor(int row, int col) { cur_row_ = row, cur_col_ = col; }
    void set_cursor_visible(bool on) { cur_visible_ = on; }
    void set_cursor_block(bool block) { cur_block_ = block; }

    // The terminal shows unknown content: the next render draws every cell.
    void invalidate() { shown_valid_ = false; }
    // The bytes for a terminal of the given visible size; cells outside it
    // live only in the buffer.
    std::string render(int term_rows, int term_cols);

private:
    int rows_ = 0, cols_ = 0;
    std::vector<uint8_t> cells_, shown_;
    bool shown_valid_ = false;
    int cur_row_ = 0, cur_col_ = 0;
    bool cur_visible_ = true, cur_block_ = false;
    // What the terminal's cursor shows; -1 unknown.
    int shown_row_ = -1, shown_col_ = -1, shown_visible_ = -1, shown_block_ = -1;
};

// The SGR sequence of a PC attribute.
std::string sgr_of(uint8_t attr);

}  // namespace zepa
