// The viewer's display loop: drawing the rows and the status row, and the
// keys.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "cp866_unicode.h"
#include "text_window.h"
#include "view_console.h"
#include "viewer.h"

namespace zepa {
namespace {

// Keypad digits with Num Lock act like the keys printed on them.
int keypad_as_key(int k) {
    // The high byte is the key's scan code and the low byte the digit typed, so the digit row's
    // codes do not match and pass through unchanged.
    switch (k) {
        case 0x4838: return key::Up;
        case 0x5032: return key::Down;
        case 0x4939: return key::PgUp;
        case 0x5133: return key::PgDn;
        case 0x4737: return key::Home;
        case 0x4F31: return key::End;
        case 0x4B34: return key::Left;
        case 0x4D36: return key::Right;
        default: return k;
    }
}

// The screen column of text column `col`, or -1 when it is not visible.
int screen_col(int col, int hoff, int frozen, int width) {
    int x = (hoff > 0 && col < frozen) ? col : col - hoff;
    // With hoff 10 and three frozen columns, text column 12 would land on 2, under the frozen
    // part, and is hidden; column 13 lands on 3 and is visible.
    if (hoff > 0 && col >= frozen && x < frozen) return -1;
    return x >= 0 && x < width ? x : -1;
}

}  // namespace

std::string Viewer::expand(const PageLine& l) const {
    std::string out;
    // l.pos is an offset in the file and buf_off that of the buffer's first byte, so the line must
    // still lie in the buffer.
    const uint8_t* p = buf + (l.pos - buf_off);
    // A tab width of 0 would divide by zero below; 1 makes a tab a single blank.
    int tab = std::max<int>(s.tab_width, 1);
    for (size_t i = 0; i < l.length; ++i) {
        // After "ab" with a width of 8 the tab adds 6 blanks; on a tab stop it adds a full 8.
        if (p[i] == '\t') out.append(static_cast<size_t>(tab - static_cast<int>(out.size()) % tab), ' ');
        else out += static_cast<char>(p[i]);
    }
    return out;
}

int Viewer::expanded_col(const PageLine& l, size_t byte) const {
    const uint8_t* p = buf + (l.pos - buf_off);
    int tab = std::max<int>(s.tab_width, 1), col = 0;
    // Must follow the same tab rule as expand, or columns worked out here would not match the
    // drawn text: from column 2 a tab goes to (0 + 1) * 8 = 8. A byte past the line gives the
    // column of its end.
    for (size_t i = 0; i < byte && i < l.length; ++i) col = p[i] == '\t' ? (col / tab + 1) * tab : col + 1;
    return col;
}

void Viewer::draw() {
    CellCanvas canvas(win_row, win_col, win_rows, win_cols);
    if (a_title) {
        // Cut first, so that the centring below cannot give a negative column.
        std::string t = title.substr(0, static_cast<size_t>(win_cols));
        canvas.put(0, 0, "", a_title, win_cols);
        canvas.put(0, (win_cols - static_cast<int>(t.size())) / 2, t, a_title);
    }
    int frozen = std::min<int>(s.frozen_columns, win_cols);
    // The block may have been marked upwards, so its ends are put in order here.
    int64_t m1 = std::min(mark1, mark2), m2 = std::max(mark1, mark2);
    std::string row;
    for (int r = 0; r < rows; ++r) {
        // Starting from blanks clears the rest of short lines and the rows below the end of the
        // file.
        row.assign(static_cast<size_t>(win_cols), ' ');
        int64_t line = top_line + r;
        bool in_block = marked && line >= m1 && line <= m2 && r < text_lines();
        if (r < text_lines()) {
            std::string text = expand(page[static_cast<size_t>(r)]);
            for (int x = 0; x < win_cols; ++x) {
                // The reverse of screen_col: frozen columns show their own text, the others the
                // text moved by hoff.
                size_t col = static_cast<size_t>((hoff > 0 && x < frozen) ? x : x + hoff);
                if (col < text.size()) row[static_cast<size_t>(x)] = text[col];
            }
        }
        // text_row counts from the top of the screen, the canvas from the top of the window.
        int y = text_row - win_row + r;
        canvas.put(y, 0, row, in_block ? a_high : a_text);
        if (found && line == found_line && r < text_lines()) {
            // At most 30 columns of a match are painted, however long it is.
            for (int c = found_col; c < found_col + std::min(found_len, 30); ++c) {
                int x = screen_col(c, hoff, frozen, win_cols);
                // In a marked row the match takes the plain colour, as the highlight would not
                // stand out there.
                if (x >= 0) canvas.paint(y, x, 1, in_block ? a_text : a_high);
            }
        }
    }
    if (a_status) canvas.put(win_rows - 1, 0, status_text(), a_status);
    canvas.flush();
    if (s.cursor_mode && win_cols > 0) {
        int x = screen_col(cur_col, hoff, frozen, win_cols);
        // A cursor column that is scrolled out of sight puts the cursor at the left edge, not
        // outside the window.
        tv_set_cursor(tvpos(text_row + cur_row, win_col + std::max(x, 0)));
    } else {
        tv_cursor_on(0);
    }
}

std::string Viewer::status_text() const {
    bool ru = g_view_language == 'R';
    std::string label = (ru ? utf8_to_cp866("Файл: ") : std::string("File: ")) + utf8_to_cp866(name);
    int pct = 100;
    // Above a million both values are divided first, which keeps the product small: 1,500,000 of
    // 3,000,000 gives 15000 * 100 / 30000 = 50. An empty file stays at 100.
    if (length > 1000000) pct = static_cast<int>((bottom / 100) * 100 / (length / 100));
    else if (length > 0) pct = static_cast<int>(bottom * 100 / length);
    std::string percent = std::to_string(pct) + "%";
    int64_t line = s.cursor_mode ? top_line + cur_row + 1 : top_line + 1;
    int col = (s.cursor_mode ? cur_col : hoff) + 1;
    char pos[64], bytes[64];
    std::snprintf(pos, sizeof pos, "%s %" PRId64 ":%d", ru ? utf8_to_cp866("Поз").c_str() : "Pos", line, col);
    std::snprintf(bytes, sizeof bytes, "%" PRId64 " %s", size, ru ? utf8_to_cp866("симв.").c_str() : "bytes");

    std::string out(static_cast<size_t>(win_cols), ' ');
    // The cut comes after the conversion to one byte per column, so it cannot split a character.
    label = label.substr(0, static_cast<size_t>(win_cols));
    out.replace(0, label.size(), label);
    int free_cols = win_cols - static_cast<int>(label.size()) - static_cast<int>(percent.size());
    if (free_cols >= 3) {
        auto put = [&](int at, const std::string& t) {
            if (at < 0 || at >= win_cols) return;
            size_t n = std::min(t.size(), static_cast<size_t>(win_cols - at));
            out.replace(static_cast<size_t>(at), n, t.substr(0, n));
        };
        int base = static_cast<int>(label.size());
        // In 80 columns, "File: mem.txt" and "100%" leave 63 free, so the position starts at 13 +
        // 21 = 34 and the size at 13 + 42 = 55.
        put(base + free_cols / 3, pos);
        put(base + free_cols * 2 / 3, bytes);
    }
    // Written last, so a long file name cannot cover the percentage.
    if (static_cast<int>(percent.size()) <= win_cols)
        out.replace(static_cast<size_t>(win_cols) - percent.size(), percent.size(), percent);
    return out;
}

void Viewer::follow_cursor() {
    int frozen = std::min<int>(s.frozen_columns, win_cols);
    // Column 100 in a window of 80 gives a shift of 21, which puts the cursor in the last screen
    // column.
    if (cur_col >= hoff + win_cols) hoff = cur_col - win_cols + 1;
    // With a shift of 21 and three frozen columns, column 20 would be hidden; a shift of 17 shows
    // it right behind them. A cursor inside the frozen part brings the shift back to 0.
    if (hoff > 0 && cur_col < hoff + frozen) hoff = std::max(0, cur_col - frozen);
}

// Just the sign of delta counts. At the edge of the page the text scrolls by one line and the
// cursor keeps its row.
void Viewer::move_cursor_row(int delta) {
    int last = std::max(text_lines() - 1, 0);
    if (delta < 0) {
        if (cur_row > 0) --cur_row;
        else scroll_back(1);
    } else {
        if (cur_row < last) ++cur_row;
        else view_scroll(1);
    }
    // The page may hold fewer lines after a scroll; an empty page leaves row 0.
    cur_row = std::clamp(cur_row, 0, std::max(text_lines() - 1, 0));
}

bool Viewer::key(int k) {
    k = keypad_as_key(k);
    const int max_col = static_cast<int>(max_len) - 1;
    const int max_hoff = std::max(0, static_cast<int>(max_len) - win_cols);
    // A function, as the page changes during the key and the row must be taken from the new one.
    auto last_row = [&] { return std::max(text_lines() - 1, 0); };
    auto sideways = [&](int delta) {
        if (s.cursor_mode) {
            cur_col = std::clamp(cur_col + delta, 0, max_col);
            follow_cursor();
        } else {
            hoff = std::clamp(hoff + delta, 0, max_hoff);
        }
    };
    switch (k) {
        case 0x011B: case 0x1000: case 0x2D00:
            return false;
        case 0x3B00: case 0x2300:
            if (a_help) view_help();
            break;
        case key::Up:
            if (s.cursor_mode) move_cursor_row(-1);
            else scroll_back(1);
            break;
        case key::Down:
            if (s.cursor_mode) move_cursor_row(1);
            else view_scroll(1);
            break;
        case key::PgUp: case 0x8D00:
            if (top_line == 0) {
                go_top();
                cur_row = 0;
            } else {
                scroll_back(rows);
            }
            break;
        case key::PgDn: case 0x9100:
            // A result of 0 means the page could not move, so the cursor goes to the last line
            // instead.
            if (view_scroll(rows) == 0) {
                go_end();
                cur_row = last_row();
            }
            break;
        case 0x8400:
            go_top();
            cur_row = 0;
            break;
        case 0x7600:
            go_end();
            cur_row = last_row();
            break;
        case 0x7700:
            go_top();
            cur_row = cur_col = hoff = 0;
            break;
        case 0x7500:
            go_end();
            cur_row = last_row();
            cur_col = hoff = 0;
            break;
        case key::Home:
            cur_col = hoff = 0;
            break;
        case key::End: {
            int len = 0;
            if (s.cursor_mode) {
                // With a cursor the current line decides where End goes; without one it is the
                // longest line on the page.
                if (cur_row < text_lines()) len = static_cast<int>(expand(page[static_cast<size_t>(cur_row)]).size());
            } else {
                for (const PageLine& l : page) len = std::max(len, static_cast<int>(expand(l).size()));
            }
            if (s.cursor_mode) cur_col = std::min(len, max_col);
            // If the view lies wholly past the end of the line, it comes back far enough to show
            // the last ten columns.
            if (hoff >= len) hoff = std::max(len - 10, 0);
            // The extra 1 leaves a blank column after the text, where the cursor can stand: length
            // 200 in 80 columns gives a shift of 121.
            if (len > hoff + win_cols - 1) hoff = len - win_cols + 1;
            if (s.cursor_mode) follow_cursor();
            break;
        }
        case key::Left: sideways(-1); break;
        case key::Right: sideways(1); break;
        case 0x7300: sideways(-10); break;
        case 0x7400: sideways(10); break;
        case 0x2106: case 0x2100: case 0x1F13: case 0x1F00: case 0x3F00: case 0x4100: {
            int how = view_find();
            // 0 means that the box was left without a search, 1 searches forwards and another
            // value backwards.
            if (how) view_search(how == 1);
            break;
        }
        case 0x310E: case 0x5800: case 0x5A00:
        case 0x3100: case 0x6C00: case 0x6E00: {
            bool forward = k == 0x310E || k == 0x5800 || k == 0x5A00;
            // The box opens just when there is no search text yet, and the direction comes from
            // the key and not from the box.
            if (s.search[0] || view_find()) view_search(forward);
            break;
        }
        case 0x2E03: case 0x2E00: case 0x6200: case 0x6400:
            s.case_sensitive = !s.case_sensitive;
            break;
        case 0x260C: case 0x2600:
            if (s.cursor_mode) {
                // The first press starts a block at the cursor, the second fixes its end but keeps
                // it marked, and a third starts a new block.
                if (!marking) {
                    marking = marked = true;
                    mark1 = mark2 = top_line + cur_row;
                } else {
                    marking = false;
                }
            }
            break;
        case 0x1910: case 0x1900:
            if (s.print) {
                if (marked) view_print_lines(std::min(mark1, mark2), std::max(mark1, mark2));
                else view_print_lines(0, INT64_MAX);
            }
            break;
        default:
            break;
    }
    // Runs after each key that does not exit, so the open end follows every way of moving,
    // searches included.
    if (marking) mark2 = top_line + cur_row;
    return true;
}

int Viewer::view_display() {
    for (;;) {
        draw();
        // An error set before the loop still gets one drawing; one raised by a key ends the loop
        // below before the page is drawn again.
        if (error) return error;
        if (s.show_once) return 0;
        int k = s.key();
        if (!key(k)) return 0;
        if (error) return error;
    }
}

}  // namespace zepa
