// Text windows: set-up, modes, cursor, viewport, drawing and saved areas.
#include "text_window.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "stdout_sink.h"
#include "tagged_alloc.h"

namespace zepa {
namespace {

constexpr const char* kOwner = "q7tv0pc";
// Ranks of the 16 colours, indexed by colour number; tv_map_attr compares them to choose between
// normal and inverse.
constexpr int kRanks[16] = {0, 1, 4, 5, 8, 2, 6, 9, 3, 12, 13, 7, 10, 11, 14, 15};

// State shared by the whole layer. 0xFF in display[0] means not set up yet, and row_bytes and
// screen_bytes follow from cols and rows at two bytes a cell.
struct TextWindows {
    unsigned char display[4] = {0xFF, 0, 0, 0};
    bool ever_set_up = false;
    int keep_size = 0;
    int mode = 3, recorded1 = 3, recorded2 = 3;
    int cols = 80, rows = 25, cell_height = 16, flags = 0x25;
    int row_bytes = 160, screen_bytes = 4000;
    TVPOS vp_pos = 0, vp_size = tvpos(25, 80);
    int clip_row = 0, clip_col = 0, clip_rows = 0, clip_cols = 0;
    int shown = 1;
    TVPOS cursor = 0;
    int size = 2;
} g;

// Lets callers use the layer without calling tv_init first.
void ensure() {
    if (g.display[0] == 0xFF) tv_init();
}

int resolve_mode(int mode) {
    if (mode == -1) return g.mode;
    if (mode == -2) return g.recorded1;
    if (mode == -3) return g.recorded2;
    return mode;
}

void apply_shape() {
    con_cursor_shape(g.cell_height - g.size, g.cell_height - 1);
}

void place_cursor() { con_set_cursor_pos(tvpos_row(g.cursor), tvpos_col(g.cursor), 0); }

// Builds one row and writes it `rows` times. The attribute is mapped here, so callers pass it
// unmapped; the rectangle must already lie on the screen.
void fill_rect(int row, int col, int rows, int cols, int attribute, int character) {
    if (rows <= 0 || cols <= 0) return;
    std::vector<uint8_t> line(static_cast<size_t>(cols) * 2);
    con_fill_cells(line.data(), cols, tv_map_attr(attribute), character);
    for (int r = 0; r < rows; ++r) tv_cells((row + r) * g.row_bytes + col * 2, line.data(), cols * 2, 0);
}

}  // namespace

int tv_init() {
    if (g.display[0] != 0xFF) return 1;
    con_open();  // without a terminal the layer draws on the console's cell buffer only
    // This must replace the 0xFF before tv_set_mode runs, because ensure() there would otherwise
    // enter tv_init again.
    con_display_code(g.display);
    g.ever_set_up = true;
    g.mode = g.recorded1 = g.recorded2 = 3;
    // The console gave mode 3 its own size: both choices keep it.
    tv_set_mode(g.keep_size ? -1 : 3, 0);
    // Comes after tv_set_mode, which sets the rows and columns used here.
    tv_set_viewport(0, tvpos(g.rows, g.cols));
    return 0;
}

int tv_set_mode(int mode, int keep) {
    // -17 is no mode: it swaps the keep-size choice and returns the old one. It skips ensure() so
    // that the choice can be made before set-up reads it.
    if (mode == -17) {
        int prev = g.keep_size;
        g.keep_size = keep;
        return prev;
    }
    ensure();
    mode = resolve_mode(mode);
    const TVMODE* d = con_mode_desc(mode);
    // Leaves before any state changes, so a refused mode keeps the current one intact.
    if (!d) return -10;
    int prev = g.mode;
    g.mode = mode;
    // Only the console call is skipped when the mode is already set; the sizes, cursor and screen
    // are still reset below.
    if (mode != con_get_mode()) con_set_mode(mode);
    g.cols = d->columns;
    g.rows = d->rows;
    g.cell_height = d->cell_height;
    g.flags = d->flags;
    g.row_bytes = g.cols * 2;
    g.screen_bytes = g.cols * g.rows * 2;
    g.cursor = 0;
    g.shown = 1;
    g.size = std::min(2, g.cell_height);
    // Needs the new mode and sizes, since the fill maps its attribute by g.mode and covers g.rows
    // by g.cols.
    tv_fill_screen(7, ' ');
    apply_shape();
    place_cursor();
    return prev;
}

const TVMODE* tv_mode_info(int mode) {
    ensure();
    const TVMODE* d = con_mode_desc(resolve_mode(mode));
    return d && (d->flags & TVMODE_USABLE) ? d : nullptr;
}

// Does nothing if the layer was never set up, rather than opening the console just to close it.
// The console closes first, so the held output is released after the screen has been given up.
void tv_close() {
    if (!g.ever_set_up) return;
    con_close();
    stdout_release_held();
}

int tv_cursor_on(int on) {
    ensure();
    int prev = g.shown;
    if (on == TV_ASK) return prev;
    if (on) {
        g.shown = 1;
        place_cursor();
    } else {
        // g.size is left alone, so tv_set_cursor can bring the old shape back.
        if (g.flags & TVMODE_HIDE_CURSOR) con_cursor_shape(32, 0);
        g.shown = 0;
    }
    return prev;
}

TVPOS tv_set_cursor(TVPOS position) {
    ensure();
    TVPOS prev = g.cursor;
    // Placing a hidden cursor also shows it again, in the size it had before.
    if (!g.shown) {
        g.shown = 1;
        if (g.size != TV_ASK) apply_shape();
    }
    g.cursor = position;
    place_cursor();
    return prev;
}

int tv_cursor_size(int lines) {
    ensure();
    int prev = g.size;
    if (lines == TV_ASK) return prev;
    // -1 asks for the full cell height and -2 for half of it, 8 of 16 lines. Other sizes are
    // clamped to the cell, and while the cursor is hidden the size is only remembered.
    if (lines == -1) lines = g.cell_height;
    else if (lines == -2) lines = g.cell_height / 2;
    g.size = std::clamp(lines, 0, g.cell_height);
    if (g.shown) apply_shape();
    return prev;
}

// Op 2 restores from s, and any other op saves into it. TV_ASK in the size or shown field leaves
// that setting alone on restore.
TVSTATE* tv_save_state(int op, TVSTATE* s) {
    ensure();
    if (!s) return nullptr;
    if (op != 2) {
        *s = {g.shown, static_cast<int32_t>(g.cursor), g.size, static_cast<int32_t>(g.vp_pos),
              static_cast<int32_t>(g.vp_size)};
        return s;
    }
    tv_set_viewport(static_cast<TVPOS>(s->vp_pos), static_cast<TVPOS>(s->vp_size));
    if (s->size != TV_ASK) tv_cursor_size(s->size);
    tv_set_cursor(static_cast<TVPOS>(s->cursor));
    // Has to come last, because tv_set_cursor turns a hidden cursor on.
    if (s->shown != TV_ASK) tv_cursor_on(s->shown);
    return s;
}

void tv_set_viewport(TVPOS position, TVPOS size) {
    ensure();
    g.vp_pos = position;
    g.vp_size = size;
}

// Stores the visible part of the viewport in the clip fields and returns 1 if any cell is left.
// Drawing methods call it each time, because neither tv_set_viewport nor tv_set_mode updates those
// fields.
int tv_clip_viewport() {
    ensure();
    auto clip = [](int first, int count, int end, int* out_first, int* out_count) {
        // A start before the edge also shortens the run: first -2 with count 5 becomes first 0
        // with count 3.
        if (first < 0) {
            count += first;
            first = 0;
        }
        // A start past the end is pulled back to it, leaving a count of 0.
        first = std::min(first, end);
        count = std::min(count, end - first);
        *out_first = first;
        *out_count = std::max(count, 0);
    };
    clip(tvpos_row(g.vp_pos), tvpos_row(g.vp_size), g.rows, &g.clip_row, &g.clip_rows);
    clip(tvpos_col(g.vp_pos), tvpos_col(g.vp_size), g.cols, &g.clip_col, &g.clip_cols);
    return g.clip_rows > 0 && g.clip_cols > 0 ? 1 : 0;
}

void tv_fill_viewport(int attribute, int character) {
    if (!tv_clip_viewport()) return;
    fill_rect(g.clip_row, g.clip_col, g.clip_rows, g.clip_cols, attribute, character);
}

void tv_fill_screen(int attribute, int character) {
    ensure();
    fill_rect(0, 0, g.rows, g.cols, attribute, character);
}

void tv_paint(int flags, int attribute) {
    if (!tv_clip_viewport()) return;
    uint8_t a = static_cast<uint8_t>(tv_map_attr(attribute));
    std::vector<uint8_t> row(static_cast<size_t>(g.clip_cols) * 2);
    for (int r = 0; r < g.clip_rows; ++r) {
        int offset = (g.clip_row + r) * g.row_bytes + g.clip_col * 2;
        // Reads the row back first, so the characters and the attributes of cells that do not
        // match survive the write below.
        tv_cells(offset, row.data(), g.clip_cols * 2, 4);
        bool changed = false;
        for (int c = 0; c < g.clip_cols; ++c) {
            uint8_t ch = row[static_cast<size_t>(c) * 2];
            bool hit = (flags & 4) || ((flags & 1) && ch >= 'A' && ch <= 'Z') ||
                       ((flags & 2) && ch >= 0x80 && ch <= 0x9F) || ((flags & 8) && ch >= '0' && ch <= '9');
            // Cells that already have the colour do not count as a change, so an unaffected row is
            // not written again.
            if (hit && row[static_cast<size_t>(c) * 2 + 1] != a) {
                row[static_cast<size_t>(c) * 2 + 1] = a;
                changed = true;
            }
        }
        if (changed) tv_cells(offset, row.data(), g.clip_cols * 2, 0);
    }
}

int tv_draw_text(const TextSource* text, int attribute, const TVPOS* origin, const TVPOS* from, const TVPOS* to) {
    if (!tv_clip_viewport()) return 0;
    uint8_t a = static_cast<uint8_t>(tv_map_attr(attribute));
    // Equal foreground and background would hide the text, so blanks are written instead.
    bool blanks_only = (a >> 4) == (a & 15);
    int oline = origin ? tvpos_row(*origin) : 0, ocol = origin ? tvpos_col(*origin) : 0;
    int l0 = oline + g.clip_row - tvpos_row(g.vp_pos);
    int l1 = l0 + g.clip_rows - 1;
    int c0 = ocol + g.clip_col - tvpos_col(g.vp_pos);
    int c1 = c0 + g.clip_cols - 1;
    int first_line = l0, first_col = c0, last_line = l1, last_col = c1;
    if (from) {
        first_line = std::max(tvpos_row(*from), l0);
        // When the stretch starts above the visible lines, its column belongs to a line not shown,
        // and the first visible line starts at the left edge.
        if (tvpos_row(*from) >= l0) first_col = std::max(c0, tvpos_col(*from));
    }
    // An end above the visible part puts last_line before first_line, so the loop draws nothing.
    if (to && l1 >= tvpos_row(*to)) {
        last_line = tvpos_row(*to);
        if (tvpos_col(*to) < c1) last_col = tvpos_col(*to);
    }
    int count = text ? text->line_count() : 0;
    std::vector<uint8_t> row(static_cast<size_t>(g.clip_cols) * 2);
    for (int l = first_line; l <= last_line; ++l) {
        // Only the first and last lines of the stretch are cut; those between run the full visible
        // width.
        int cs = l == first_line ? first_col : c0;
        int ce = l == last_line ? last_col : c1;
        if (cs > ce) continue;
        // Lines outside the text become empty views and are still drawn, so blanks replace the old
        // cells.
        std::string_view s = (!blanks_only && l >= 0 && l < count) ? text->line(l) : std::string_view{};
        int n = 0;
        for (int x = cs; x <= ce; ++x, ++n) {
            bool has = x >= 0 && static_cast<size_t>(x) < s.size();
            row[static_cast<size_t>(n) * 2] = has ? static_cast<uint8_t>(s[static_cast<size_t>(x)]) : ' ';
            row[static_cast<size_t>(n) * 2 + 1] = a;
        }
        int screen_row = g.clip_row + (l - l0);
        tv_cells(screen_row * g.row_bytes + (g.clip_col + cs - c0) * 2, row.data(), n * 2, 0);
    }
    return 0;
}

TVAREA* tv_save_area(int /*flags*/) {
    int visible = tv_clip_viewport();
    // A viewport wholly off the screen still gets an area, with zero rows; null is returned only
    // when the allocation gives none.
    int row_bytes = visible ? g.clip_cols * 2 : 0, rows = visible ? g.clip_rows : 0;
    auto* area = static_cast<TVAREA*>(
        talloc_alloc(sizeof(TVAREA) + static_cast<size_t>(row_bytes) * static_cast<size_t>(rows), "tvbuf", kOwner));
    if (!area) return nullptr;
    area->offset = (g.clip_row * g.cols + g.clip_col) * 2;
    area->row_bytes = static_cast<int16_t>(row_bytes);
    area->rows = static_cast<int16_t>(rows);
    for (int r = 0; r < rows; ++r) tv_cells(area->offset + r * g.row_bytes, area->cells() + r * row_bytes, row_bytes, 4);
    return area;
}

// Writes the cells back without freeing the area, so it can be repeated. The offset and row step
// suit only a screen of the width at which the area was saved.
int tv_restore_area(TVAREA* area) {
    if (!area) return -1;
    ensure();
    for (int r = 0; r < area->rows; ++r)
        tv_cells(area->offset + r * g.row_bytes, area->cells() + r * area->row_bytes, area->row_bytes, 0);
    return 0;
}

// The area must not be used after this call.
void tv_free_area(TVAREA* area) {
    if (!area) return;
    tv_restore_area(area);
    talloc_free(area, "tvbuf", kOwner);
}

// Offsets and lengths are in bytes. Op 0 writes along a row, 1 writes down a column and 4 reads
// into `cells`; other ops do nothing.
void tv_cells(int offset, uint8_t* cells, int bytes, int op) {
    if (bytes <= 0) return;
    if (op == 0) con_write_cells(offset, bytes, cells);
    else if (op == 1) con_write_column(offset, bytes, cells);
    else if (op == 4) con_read_cells(offset, bytes, cells);
}

// Outside mode 2 the attribute passes through. In mode 2 the ranks decide: 0x71 has background
// rank 9 over foreground rank 1 and becomes inverse 0x70, while 0x1E has 1 under 14 and becomes
// 0x07. Equal colours stay invisible, as 0x00 or 0x77.
int tv_map_attr(int attribute) {
    if (g.mode != 2) return attribute;
    int b = (attribute >> 4) & 15, f = attribute & 15;
    if (b == f) return kRanks[b] < 8 ? 0x00 : 0x77;
    return kRanks[b] < kRanks[f] ? 0x07 : 0x70;
}

}  // namespace zepa
