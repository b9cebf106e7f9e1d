// The hex viewer object: create, run, destroy, the buffer, drawing and keys.
#include <climits>
#include <cstdlib>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "cp866_unicode.h"
#include "hex_viewer.h"
#include "os_layer.h"
#include "text_window.h"
#include "view_console.h"

namespace zepa {
namespace {

// A buffer holds up to kMaxBuffer bytes of the file plus kSlack. A refill starts kSlack bytes
// before the top line, so scrolling back a little needs no new read.
constexpr uint32_t kMaxBuffer = 262144, kSlack = 8192, kRefill = 16384;

// The first error stays: a later failure changes neither code nor text, and the caller gets the
// stored code back, so `return fail(...)` reports the original cause.
int fail(HEX_VIEWER* v, int code, const std::string& text) {
    if (v->error == 0) {
        v->error = code;
        v->error_text = text;
    }
    return v->error;
}

int page_lines(const HEX_VIEWER* v) { return v->rows - 2; }
// An empty file gives 0 rather than -1, so the cursor, the last line and the clamps in hex_goto
// all settle at offset 0.
int64_t last_byte(const HEX_VIEWER* v) { return v->size > 0 ? v->size - 1 : 0; }
int64_t last_line(const HEX_VIEWER* v) { return last_byte(v) & ~int64_t{15}; }
// The cursor's offset is not stored but derived from the top line, row and column. Code that
// changes `top` must therefore set cur_row and cur_col with it, as hex_goto does.
int64_t cursor(const HEX_VIEWER* v) { return v->top + v->cur_row * 16 + v->cur_col; }

// 64-bit seek, then read.
bool hex_seek(HEX_VIEWER* v, int64_t offset, uint8_t* into, uint32_t count) {
    if (os_seek(v->handle, offset, OS_SEEK_BEGIN) != offset) {
        fail(v, -113, "File seek error");
        return false;
    }
    uint32_t got = 0;
    // os_read may deliver fewer bytes than asked, so the loop continues behind what has arrived.
    // It ends early at the end of the file or on an error, and both count as a failed read.
    while (got < count) {
        int r = os_read(v->handle, into + got, static_cast<int>(count - got));
        if (r <= 0) break;
        got += static_cast<uint32_t>(r);
    }
    if (got < count) {
        fail(v, -111, "File read error");
        return false;
    }
    return true;
}

// The buffer holds the page: [top, top + lines * 16), cut at the end.
bool hex_load_page(HEX_VIEWER* v) {
    int64_t page = int64_t{page_lines(v)} * 16;
    int64_t end = std::min(v->top + page, v->size);
    // No read is needed while the page lies inside the buffer. An empty file also returns here,
    // with page end, buf_off and buf_len all 0.
    if (v->top >= v->buf_off && end <= v->buf_off + v->buf_len) return true;
    int64_t start = std::max<int64_t>(v->top - kSlack, 0);
    // However tall the window, a refill covers the whole page.
    int64_t want = std::max<int64_t>(kRefill, page + kSlack);
    // Reading stops at the end of the file, because hex_seek treats a short read as an error. With
    // top 20000 in a 21000-byte file, start is 11808 and want drops from 16384 to 9192.
    want = std::min({want, int64_t{v->capacity}, v->size - start});
    v->buf_off = start;
    // The length is 0 during the read, so after a failure the half-filled buffer does not count as
    // valid data.
    v->buf_len = 0;
    if (!hex_seek(v, start, v->buf, static_cast<uint32_t>(want))) return false;
    v->buf_len = static_cast<uint32_t>(want);
    return true;
}

// The screen column of byte j's two hexadecimal digits: " |" follows the eighth.
int hex_column(int j) { return 11 + j * 3 + (j >= 8 ? 2 : 0); }

std::string shorten_path(const std::string& p) {
    // The limit of 51 is 24 + 3 + 24 and matches the title's %-51s field. The path is already in
    // code page 866, one byte per character, so the cut cannot split a character.
    if (p.size() <= 51) return p;
    return p.substr(0, 24) + "..." + p.substr(p.size() - 24);
}

void draw_line(const HEX_VIEWER* v, CellCanvas& canvas, int i) {
    int64_t off = v->top + int64_t{i} * 16;
    std::string line(80, ' ');
    // The first line of an empty file is drawn as well, with address and separator but no bytes,
    // so the cursor has a place to stand.
    bool shown = off < v->size || (i == 0 && v->size == 0);
    if (shown) {
        char addr[16];
        // Only the low 32 bits fit the eight digits; draw shows the high bits in the title and
        // status rows. The text is 11 characters long, exactly what the next line replaces.
        std::snprintf(addr, sizeof addr, "%08" PRIX32 ":  ", static_cast<uint32_t>(off));
        line.replace(0, 11, addr);
        for (int j = 0; j < 16; ++j) {
            int64_t at = off + j;
            if (at >= v->size || at - v->buf_off >= v->buf_len) break;
            uint8_t b = v->buf[at - v->buf_off];
            char hx[4];
            std::snprintf(hx, sizeof hx, "%02x", b);
            line.replace(static_cast<size_t>(hex_column(j)), 2, hx);
            line[static_cast<size_t>(63 + j)] = static_cast<char>(hex_xlat(v->codepage, b));
        }
        // Byte 7 occupies columns 32 and 33 and byte 8 starts at 37, so the separator goes into
        // columns 35 and 36.
        line[11 + 8 * 3] = ' ';
        line[11 + 8 * 3 + 1] = '|';
    }
    canvas.put(1 + i, 0, line, v->a_text);
    // Taking the size as at least 1 lets the cursor appear at offset 0 of an empty file.
    if (i == v->cur_row && shown && cursor(v) < std::max<int64_t>(v->size, 1)) {
        canvas.paint(1 + i, hex_column(v->cur_col), 2, v->a_cursor);
        canvas.paint(1 + i, 63 + v->cur_col, 1, v->a_cursor);
    }
}

void draw(const HEX_VIEWER* v) {
    CellCanvas canvas(v->row, v->col, v->rows, v->cols);
    char text[160];
    std::snprintf(text, sizeof text, "%08" PRIX32 ":  %-51s     %-11s", static_cast<uint32_t>(v->top >> 32),
                  shorten_path(utf8_to_cp866(v->name)).c_str(), hex_codepage_name(v->codepage));
    canvas.put(0, 0, text, v->a_title, v->cols);
    for (int i = 0; i < page_lines(v); ++i) draw_line(v, canvas, i);

    // The title carries the high address bits of the first line and the status row those of the
    // last, so a page that crosses a 4 GiB boundary shows two different values.
    int64_t last_shown = v->top + int64_t{page_lines(v) - 1} * 16;
    int64_t pos = cursor(v);
    // Counting the cursor's own byte makes the last byte 100%: in a 17-byte file, position 0 gives
    // 1 * 100 / 17 = 5 and position 16 gives 100. The test for d <= 0 keeps an empty file from
    // dividing by zero.
    int64_t n = pos + 1, d = v->size;
    if (d > 200000000 || d > UINT32_MAX) n /= 100, d /= 100;
    int pct = d <= 0 || n >= d ? 100 : static_cast<int>(n * 100 / d);
    std::snprintf(text, sizeof text, "%08" PRIX32 ":  %16" PRIX64 "=%-20" PRIu64 "  Pos: %-20" PRIu64 " %3d%%",
                  static_cast<uint32_t>(static_cast<uint64_t>(last_shown) >> 32), static_cast<uint64_t>(v->size),
                  static_cast<uint64_t>(v->size), static_cast<uint64_t>(pos), pct);
    canvas.put(v->rows - 1, 0, text, v->a_title, v->cols);
    canvas.flush();
}

// Reads a key; waiting keys are dropped first, as in Q7VIEW. Alt-F1..Alt-F7
// choose the code page and come back as Ctrl-R, which redraws everything.
int hex_getkey(HEX_VIEWER* v) {
    while (con_kbd(1) != 0) con_kbd(0);
    int k = con_kbd(0);
    // The seven codes lie 0x100 apart and map to indexes 0 to 6, so 0x6900 selects page 1. The
    // range must stay in step with HEX_CODEPAGES, since the index goes straight to the table
    // lookups.
    if (k >= 0x6800 && k <= 0x6E00 && (k & 0xFF) == 0) {
        v->codepage = (k >> 8) - 0x68;
        return 0x1312;
    }
    return k;
}

// The address box: 1 or 2 accepted, -3 cancelled, -1 empty. Keys are read
// without dropping those typed ahead, so a pasted address arrives whole.
int hex_prompt(HEX_VIEWER* v) {
    const std::string label = " Addr:";
    constexpr int kField = 40;
    int width = static_cast<int>(label.size()) + kField + 4;
    int row = v->row + (v->rows - 3) / 2, col = v->col + (v->cols - width) / 2;
    SavedArea under(row, col, 3, width);
    LineEdit edit;
    // The box opens with the last accepted input and the cursor behind it. Cancelling leaves
    // v->address as it was.
    edit.text = v->address;
    edit.cursor = edit.text.size();
    edit.limit = kField;
    int result;
    for (;;) {
        view_draw_frame(row, col, 3, width, v->a_box);
        view_put_text(row + 1, col + 1, label, v->a_box);
        int field = col + 2 + static_cast<int>(label.size());
        view_put_text(row + 1, field, edit.text, v->a_input, kField);
        tv_set_cursor(tvpos(row + 1, field + static_cast<int>(edit.cursor)));
        int k = con_kbd(0);
        if (k == 0x1C0D || k == 0x1C0A) { result = 1; break; }
        if (k == 0x1C00) { result = 2; break; }
        if (k == 0x011B) { result = -3; break; }
        edit.handle(k);
    }
    tv_cursor_on(0);
    if (result > 0) {
        v->address = edit.text;
        // An empty input is stored too, but returns a negative result so that hex_keys does not
        // parse it and jump to 0.
        if (edit.text.empty()) result = -1;
    }
    return result;
}

}  // namespace

int hex_create(HEX_VIEWER* v, const char* name, bool save_area, const uint8_t* attributes, const int* size,
               const int* position) {
    tv_init();
    v->screen_rows = con_rows();
    v->screen_cols = con_cols();
    v->save_area = save_area;
    // A zero attribute keeps the default colour from HEX_VIEWER, so a caller can override just one
    // of the three.
    if (attributes) {
        if (attributes[0]) v->a_text = attributes[0];
        if (attributes[1]) v->a_title = attributes[1];
        if (attributes[2]) v->a_cursor = attributes[2];
    }
    v->rows = std::min(size ? size[0] : v->screen_rows, v->screen_rows);
    // The width is first cut to 80 and then refused below 80, which leaves exactly 80, the length
    // of the lines that draw_line builds. At least 4 rows keep a page move of rows - 3 lines at
    // one line or more.
    v->cols = std::min({size ? size[1] : v->screen_cols, v->screen_cols, 80});
    if (v->cols < 80 || v->rows < 4) return fail(v, -98, "Too small window");
    v->row = position ? position[0] : (v->screen_rows - v->rows) / 2;
    v->col = position ? position[1] : (v->screen_cols - v->cols) / 2;
    // The window is no larger than the screen by now, so the upper bounds are not negative, as
    // std::clamp requires. A position off the screen is moved to the nearest one that fits.
    v->row = std::clamp(v->row, 0, v->screen_rows - v->rows);
    v->col = std::clamp(v->col, 0, v->screen_cols - v->cols);

    std::error_code ec;
    std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(name, ec), ec);
    // The resolved path is for the title; the file is opened by the name as given. If resolving
    // reports an error, the title shows that name too.
    v->name = ec ? std::string(name) : full.string();
    std::string open_text = "Can't open file: " + std::string(name);
    v->handle = os_open(name, OS_READ);
    if (v->handle < 0) return fail(v, v->handle, open_text);
    v->size = os_size(v->handle);
    if (v->size < 0) return fail(v, -111, open_text);
    // The slack keeps the capacity above zero for an empty file, so the allocation below never
    // asks for 0 bytes.
    v->capacity = static_cast<uint32_t>(std::min<int64_t>(kMaxBuffer, v->size)) + kSlack;
    v->buf = static_cast<uint8_t*>(view_alloc(size_t{v->capacity} + kSlack, "hexbuf", "q7hex"));
    if (!v->buf) return fail(v, -123, "Not enough memory");
    return 0;
}

int hex_run(HEX_VIEWER* v, int64_t start, int64_t top) {
    // A viewer whose creation failed returns its error here, before the screen is touched.
    if (v->error) return v->error;
    tv_set_viewport(tvpos(v->row, v->col), tvpos(v->rows, v->cols));
    if (v->save_area) {
        v->saved = tv_save_area(0);
        if (!v->saved) return fail(v, -123, "Not enough memory");
    }
    tv_fill_viewport(v->a_text, ' ');
    TVSTATE state;
    // The state is taken before the cursor is resized and hidden, because state.shown decides at
    // the end whether the cursor comes back.
    tv_save_state(0, &state);
    tv_cursor_size(2);
    tv_cursor_on(0);
    hex_goto(v, start, top, false);
    for (;;) {
        // The page must be loaded before draw, which reads straight from the buffer. Each key
        // changes only the position or code page, and the next round shows the result.
        if (!hex_load_page(v)) break;
        draw(v);
        int k = hex_getkey(v);
        if (!hex_keys(v, k) || v->error) break;
    }
    tv_save_state(2, &state);
    tv_cursor_on(state.shown);
    if (v->saved) {
        tv_free_area(static_cast<TVAREA*>(v->saved));
        // Clearing the pointer keeps hex_destroy from freeing the area a second time.
        v->saved = nullptr;
    }
    return v->error;
}

void hex_destroy(HEX_VIEWER* v) {
    if (v->saved) tv_free_area(static_cast<TVAREA*>(v->saved));
    v->saved = nullptr;
    view_free(v->buf, "hexbuf", "q7hex");
    v->buf = nullptr;
    if (v->handle >= 0) os_close(v->handle);
    v->handle = -1;
}

void hex_goto(HEX_VIEWER* v, int64_t offset, int64_t top, bool) {
    if (offset < 0) return;
    offset = std::min(offset, last_byte(v));
    int64_t line = offset & ~int64_t{15};
    int lines = page_lines(v);
    // A top that is negative, not a multiple of 16 or below the target line cannot be used, so the
    // target line becomes the top one. This is how moving up from the first row scrolls by one
    // line.
    if (top < 0 || top % 16 != 0 || top > line) top = line;
    if (line >= top + int64_t{lines} * 16) top = line - int64_t{lines - 1} * 16;
    // The last page is a full one.
    int64_t max_top = std::max<int64_t>(last_line(v) - int64_t{lines - 1} * 16, 0);
    // Limiting top to the last full page cannot push the target out of view, since no line lies
    // more than lines - 1 rows below max_top unless the whole file fits on one page.
    top = std::clamp<int64_t>(top, 0, max_top);
    v->top = top;
    v->cur_row = static_cast<int>((line - top) / 16);
    v->cur_col = static_cast<int>(offset & 15);
}

bool hex_keys(HEX_VIEWER* v, int k) {
    const int64_t cur = cursor(v), line = cur & ~int64_t{15}, col = cur & 15;
    const int64_t page = int64_t{v->rows - 3} * 16, last = last_byte(v);
    const int64_t lines_bytes = int64_t{page_lines(v)} * 16;
    // The column `col` of line `l`, or the last byte when it lies past the end.
    auto at_col = [&](int64_t l) { return std::min(l + col, last); };
    switch (k) {
        case 0x011B: case 0x1000: case 0x2D00:
            return false;
        case 0x1312:
            break;
        case 0x2200: case 0x2207: {
            // The viewer is passed along because a quoted character is evaluated in its current
            // code page.
            if (hex_prompt(v) > 0) hex_goto(v, hex_parse_addr(v, v->address.c_str(), nullptr, 0), v->top, true);
            break;
        }
        case 0x4800:
            if (cur >= 16) hex_goto(v, cur - 16, v->top, true);
            break;
        case 0x5000:
            if (line < last_line(v)) hex_goto(v, at_col(line + 16), v->top, true);
            break;
        case 0x4900:
            // Cursor and top move together, which keeps the cursor's row where possible. Within
            // the first page's distance of the start the key does nothing.
            if (cur - page >= 0) hex_goto(v, cur - page, v->top - page, true);
            break;
        case 0x5100:
            if (line < last_line(v))
                hex_goto(v, at_col(std::min(line + page, last_line(v))), v->top + page, true);
            break;
        case 0x8D00:
            hex_goto(v, v->top + col, v->top, true);
            break;
        case 0x9100:
            hex_goto(v, at_col(std::min(v->top + lines_bytes - 16, last_line(v))), v->top, true);
            break;
        case 0x4B00:
            if (cur > 0) hex_goto(v, cur - 1, v->top, true);
            break;
        case 0x4D00:
            if (cur < last) hex_goto(v, cur + 1, v->top, true);
            break;
        case 0x7300:
            hex_goto(v, line, v->top, true);
            break;
        case 0x7400:
            hex_goto(v, std::min(line + 15, last), v->top, true);
            break;
        case 0x4700:
            hex_goto(v, v->top, v->top, true);
            break;
        case 0x4F00:
            hex_goto(v, std::min(v->top + lines_bytes - 1, last), v->top, true);
            break;
        case 0x7700:
            hex_goto(v, 0, 0, true);
            break;
        case 0x7500:
            // A top of -1 asks for the last line as top, which hex_goto then pulls back so that
            // the final page is full.
            hex_goto(v, last, -1, true);
            break;
        case 0x8400:
            hex_goto(v, std::min(col, last), 0, true);
            break;
        case 0x7600: {
            int64_t target = last_line(v) + col;
            // If the last line is too short for the column, the line before it is used. In a
            // 17-byte file with column 2 the target 18 exceeds 16 and becomes 2; a file of a
            // single line falls back to its last byte.
            if (target > last && last_line(v) >= 16) target -= 16;
            hex_goto(v, std::min(target, last), -1, true);
            break;
        }
        default:
            break;
    }
    return true;
}

}  // namespace zepa
