// The message line: one row of text over the screen, optionally waiting for
// a key, with the cells under it given back afterwards. The message box, the
// tools' progress lines and the recovery question are built on it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "stdout_sink.h"
#include "text_window.h"

namespace zepa {
namespace {

constexpr int kPollMs = 55;  // one tick: the time-out is checked this often

// The group of `code` in a key list, or -1 when it is not listed.
int group_of(const int32_t* list, int code) {
    int group = 0;
    for (; *list != 0; ++list) {
        if (*list == -1) ++group;
        else if (*list == code) return group;
    }
    return -1;
}

bool timed_out(uint32_t start, int timeout) {
    return timeout != -1 && static_cast<uint16_t>(con_ticks() - start) >= static_cast<uint16_t>(timeout);
}

int wait_for_keys(uint32_t start, int timeout, const TvKeys& keys) {
    for (;;) {
        if (con_getkey(1) != 0 || con_input_ended()) {
            int k = con_getkey(0);
            if (keys.kind == TvKeys::Any) return k;
            if (keys.kind == TvKeys::One && k == keys.code) return k;
            if (keys.kind == TvKeys::List && keys.list) {
                int g = group_of(keys.list, k);
                if (g >= 0) return g;
            }
            // No further key can come: give up as a time-out would.
            if (con_input_ended()) return -1;
            continue;
        }
        if (timed_out(start, timeout)) return -1;
        con_wait_key(timeout == -1 ? -1 : kPollMs);
    }
}

}  // namespace

int tv_show_line(const char* text, int attribute, int row, int column, int width, int flags, int timeout,
                 TvKeys keys) {
    uint32_t start = con_ticks();
    TVSTATE saved;
    tv_save_state(0, &saved);
    const TVMODE* m = tv_mode_info(-1);
    int rows = m ? m->rows : con_rows(), cols = m ? m->columns : con_cols();
    if (!text) text = "";

    if (attribute == -1) attribute = 0x4E;
    else if (attribute == -2) attribute = 0x2E;
    uint8_t a = static_cast<uint8_t>(tv_map_attr(attribute));

    if (row < 0) row = std::max(row + rows, 0);
    if (row >= rows) row = rows - 1;
    if (column > 800) column = column + cols / 2 - 1000;
    if (column < 0) column = std::max(column + cols, 0);
    if (column >= cols) column = cols - 1;
    int length = static_cast<int>(std::strlen(text));
    if (width == -1) width = cols;
    else if (width == -2) width = length;
    width = std::max(width, 1);
    width = std::min(width, cols - column);

    int shown = std::min(length, width);
    int lead = (flags & 3) == 1 ? width - shown : (flags & 3) == 2 ? (width - shown) / 2 : 0;
    std::vector<uint8_t> line(static_cast<size_t>(width) * 2), under(static_cast<size_t>(width) * 2);
    con_fill_cells(line.data(), width, a, ' ');
    for (int i = 0; i < shown; ++i) line[static_cast<size_t>(lead + i) * 2] = static_cast<uint8_t>(text[i]);

    int offset = (row * cols + column) * 2;
    bool keep_under = !(flags & 0x100);
    if (keep_under) tv_cells(offset, under.data(), width * 2, 4);
    tv_cells(offset, line.data(), width * 2, 0);
    // Without a terminal the line is a plain output line.
    if (con_plain() && length > 0) plain_line(std::string(text, static_cast<size_t>(shown)).c_str());

    if (flags & 0x400) {
        tv_cursor_on(0);
        tv_set_cursor(tvpos(row, std::min(column + lead + shown, cols - 1)));
    } else {
        tv_cursor_on(0);
    }

    int result = -1;
    if (!(flags & 0x200)) {
        // Keys typed before the line appeared do not answer it; without a
        // terminal the waiting input is the answer and is kept.
        if (!con_plain())
            while (con_getkey(1) != 0) con_getkey(0);
        result = wait_for_keys(start, timeout, keys);
    } else if (timeout != 0 && timeout != -1) {
        while (!timed_out(start, timeout)) con_wait_key(kPollMs);
    }

    if (keep_under) tv_cells(offset, under.data(), width * 2, 0);
    tv_save_state(2, &saved);
    return result;
}

int tv_put_line(const char* text, int attribute, int row, int column, int width) {
    return tv_show_line(text, attribute, row, column, width, 0x300, 0);
}

int tv_alert_line(const char* text) { return tv_show_line(text, -1, -1, 0, -1, 0x402, -1); }

}  // namespace zepa
