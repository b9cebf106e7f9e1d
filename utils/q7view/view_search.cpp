// The find box and the search forwards and backwards.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "cp866_unicode.h"
#include "text_window.h"
#include "view_console.h"
#include "viewer.h"

namespace zepa {
namespace {

// Asks for a search text in a framed box and looks for it from the current place. view_find keeps
// the text in the viewer's settings and returns 0 when there is nothing to search for; view_search
// walks forwards line by line, or backwards in batches of line starts, and gives a hit to
// show_found, which brings it into view and records it. That record tells the next search where to
// go on. A match must lie within one viewer line, so text that runs across a line end is not
// found.
constexpr int kFieldWidth = 30;

// Code page 866 letters compared without case: Latin through the C locale,
// the capitals 0x80..0x8F and 0x90..0x9F as their small letters, Ё as ё.
unsigned char fold(unsigned char c) {
    if (c < 0x80) return static_cast<unsigned char>(std::tolower(c));
    if (c <= 0x8F) return static_cast<unsigned char>(c + 0x20);
    // The small letters lie in two separate runs, hence two offsets: 0x8F becomes 0xAF, but 0x90
    // becomes 0xE0.
    if (c <= 0x9F) return static_cast<unsigned char>(c + 0x50);
    if (c == 0xF0) return 0xF1;
    return c;
}

// Tested before the key reaches the line editor, so these codes flip the case switch and do not
// edit the text.
bool is_case_toggle(int k) { return k == 0x2E03 || k == 0x2E00 || k == 0x6200 || k == 0x6400; }

}  // namespace

int Viewer::read_dialog_key() {
    // The default key hook throws away keys typed ahead; a dialog keeps them,
    // so that a search text typed or pasted quickly arrives whole.
    if (s.key == view_key_hook) return con_kbd(0);
    return s.key();
}

bool Viewer::view_match(const uint8_t* text, size_t n, const std::string& what) const {
    // Keeps the comparison inside the line. An empty text would match everywhere, which is why
    // view_search turns it away first.
    if (what.size() > n) return false;
    if (s.case_sensitive) return std::memcmp(text, what.data(), what.size()) == 0;
    for (size_t i = 0; i < what.size(); ++i)
        if (fold(text[i]) != fold(static_cast<unsigned char>(what[i]))) return false;
    return true;
}

// Esc keeps the old search text, but a case switch flipped in the box stays flipped.
int Viewer::view_find() {
    int row = (con_rows() - 3) / 2, col = (con_cols() - 40) / 2;
    SavedArea under(row, col, 3, 40);
    LineEdit edit;
    edit.text = s.search;
    edit.cursor = edit.text.size();
    // At most 30 characters, so the text and its terminator fit the 32 bytes of s.search uncut.
    edit.limit = kFieldWidth;
    bool ru = g_view_language == 'R';
    int result = 0;
    for (;;) {
        // The label shows the case switch: capitals while case is ignored, mixed letters while it
        // counts.
        std::string label = s.case_sensitive ? (ru ? utf8_to_cp866("Найти") : "Find:")
                                             : (ru ? utf8_to_cp866("НАЙТИ") : "FIND:");
        view_draw_frame(row, col, 3, 40, a_help);
        view_put_text(row + 1, col + 2, label, a_help);
        int field = col + 3 + static_cast<int>(label.size());
        view_put_text(row + 1, field, edit.text, a_text, kFieldWidth);
        tv_set_cursor(tvpos(row + 1, field + static_cast<int>(edit.cursor)));
        int k = read_dialog_key();
        if (k == key::Enter) result = 1;
        else if (k == 0x1C0A || k == 0x1C00) result = 2;
        else if (k == key::Esc) break;
        else if (is_case_toggle(k)) s.case_sensitive = !s.case_sensitive;
        else edit.handle(k);
        if (result) break;
    }
    if (result) {
        // A different text makes the old match meaningless. With found cleared, the next forward
        // search may also match right at its starting column.
        if (edit.text != s.search) found = false;
        std::snprintf(s.search, sizeof s.search, "%s", edit.text.c_str());
        if (edit.text.empty()) result = 0;
    }
    return result;
}

void Viewer::show_found(int64_t line_pos, int64_t line_no, int col) {
    if (line_no < top_line || line_no >= top_line + text_lines()) view_goto_line(line_pos, line_no);
    found = true;
    found_line = line_no;
    found_col = col;
    found_len = static_cast<int>(std::strlen(s.search));
    if (s.cursor_mode) {
        // Worked out after the jump, because view_goto_line may put the top above the wanted line
        // to keep the last page full.
        cur_row = static_cast<int>(line_no - top_line);
        cur_col = std::min(col, static_cast<int>(max_len) - 1);
    }
    int frozen = std::min<int>(s.frozen_columns, win_cols);
    // With 80 columns and no offset, a match of 5 at column 90 moves the offset to 15, which shows
    // its end.
    if (col + found_len > hoff + win_cols) hoff = col + found_len - win_cols;
    // Then the start must clear the frozen columns: offset 50, column 40 and 8 frozen give 32.
    // Coming last, this step wins when the match is too wide to show both ends.
    hoff = std::max(std::min(hoff, col - frozen), 0);
}

bool Viewer::view_search(bool forward) {
    std::string what = s.search;
    if (what.empty()) return false;
    // Where the search starts: the cursor in cursor mode, otherwise the last
    // match while it is on the page, or the top line.
    int64_t line_no = top_line;
    int col = 0;
    if (s.cursor_mode) {
        line_no = top_line + cur_row;
        col = cur_col;
    } else if (found && found_line >= top_line && found_line < top_line + text_lines()) {
        line_no = found_line;
        col = found_col;
    }
    // Steps past the match already shown, or a repeated search would stop on it again. Backwards
    // needs no step, as only columns below col count there.
    if (forward && found) ++col;
    int64_t row = line_no - top_line;
    int64_t start = row >= 0 && row < text_lines() ? page[static_cast<size_t>(row)].pos : top;
    int64_t saved_top = top, saved_line = top_line;

    // Every match of one line, as text columns.
    auto matches = [&](const PageLine& l, std::vector<int>* cols) {
        cols->clear();
        // Valid only directly after line_at has succeeded for this line, since reading another
        // line may move the buffer's contents.
        const uint8_t* p = buf + (l.pos - buf_off);
        // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
        for (size_t i = 0; i + what.size() <= l.length; ++i)
            if (view_match(p + i, l.length - i, what)) cols->push_back(expanded_col(l, i));
    };
    std::vector<int> cols;
    PageLine l;
    if (forward) {
        for (int64_t p = start, n = line_no; p < length && line_at(p, &l); p = l.next, ++n) {
            matches(l, &cols);
            for (int c : cols) {
                if (p == start && c < col) continue;
                show_found(p, n, c);
                return true;
            }
        }
    } else {
        // The starting line comes first, searched from its right end for a match left of col. With
        // col 0 nothing there qualifies and the search goes on above.
        if (line_at(start, &l)) {
            matches(l, &cols);
            for (auto it = cols.rbegin(); it != cols.rend(); ++it) {
                if (*it >= col) continue;
                show_found(start, line_no, *it);
                return true;
            }
        }
        std::vector<int64_t> batch;
        int64_t p = start, n = line_no;
        // lines_before gives up to a page of line starts in file order. The batch is walked from
        // its end, and its first start becomes the next p, until p reaches 0.
        while (p > 0 && lines_before(p, std::max(rows, 1), &batch) && !batch.empty()) {
            for (size_t i = batch.size(); i-- > 0;) {
                // n is the number of the line at p: in a batch of 23, the last entry is line n - 1
                // and the first is n - 23.
                int64_t ln = n - static_cast<int64_t>(batch.size() - i);
                if (!line_at(batch[i], &l)) break;
                matches(l, &cols);
                if (!cols.empty()) {
                    show_found(batch[i], ln, cols.back());
                    return true;
                }
            }
            n -= static_cast<int64_t>(batch.size());
            p = batch.front();
        }
    }
    top = saved_top;
    top_line = saved_line;
    // The search read other parts of the file into the buffer, so the page has to be brought in
    // again.
    build_page();
    con_beep();
    return false;
}

}  // namespace zepa
