// The viewer's settings record, its default hooks and view_file.
#include "view_file.h"

#include <algorithm>
#include <cstring>

#include "os_layer.h"
#include "text_window.h"
#include "view_console.h"
#include "viewer.h"

namespace zepa {

// Starts a view from the module-wide settings record. view_file and view_file_fd both go through
// view_start, which copies the record, places the window, opens the file if it was given no handle
// and passes control to run_viewer. That sets up attributes, buffer and line index, then stays in
// view_display until the view ends. Changes made through view_settings reach a view only if they
// come before it, and of the viewer's own copy just the search text and the case switch are
// written back.
char g_view_language = 'E';

namespace {

int os_open_hook(const char* name, int mode) { return os_open(name, mode); }
int os_close_hook(int h) { return os_close(h); }
// Folds every negative result of os_read into OS_EREAD, so the viewer sees one read error code.
int os_read_hook(int h, void* buf, int size) {
    int r = os_read(h, buf, size);
    return r < 0 ? OS_EREAD : r;
}
int64_t os_seek_hook(int h, int64_t offset, int origin) { return os_seek(h, offset, origin); }

// Runs on a record before it becomes the current one, so run_viewer can call the file hooks
// without testing for null. The limits are applied silently: a buffer size of 0 becomes 4096, a
// line length of 5 becomes 10.
void fill_defaults(VIEW_SETTINGS* s) {
    if (!s->open) s->open = os_open_hook;
    if (!s->close) s->close = os_close_hook;
    if (!s->read) s->read = os_read_hook;
    if (!s->seek) s->seek = os_seek_hook;
    if (!s->key) s->key = view_key_hook;
    s->buffer_size = std::clamp<uint16_t>(s->buffer_size, 4096, 32640);
    s->max_line = std::clamp<uint16_t>(s->max_line, 10, 1024);
}

VIEW_SETTINGS& current() {
    static VIEW_SETTINGS s = [] {
        VIEW_SETTINGS d;
        // The print hook has to be set here because fill_defaults leaves a null one alone.
        d.print = view_print_hook;
        fill_defaults(&d);
        return d;
    }();
    return s;
}

// The window inside the screen: a negative size reaches to the screen's
// edge, and a window is never larger than the screen it is drawn on.
bool place_window(Viewer& v) {
    int screen_rows = con_rows(), screen_cols = con_cols();
    v.win_row = std::clamp(v.s.y, 0, screen_rows);
    v.win_col = std::clamp(v.s.x, 0, screen_cols);
    v.win_rows = v.s.height < 0 ? screen_rows - v.win_row : std::min(v.s.height, screen_rows - v.win_row);
    v.win_cols = v.s.width < 0 ? screen_cols - v.win_col : std::min(v.s.width, screen_cols - v.win_col);
    // On a screen of 25 rows with height -1, y = 20 leaves 5 rows and passes, while y = 21 leaves
    // 4 and is refused.
    return v.win_cols >= 20 && v.win_rows >= 5;
}

int run_viewer(Viewer& v, bool opened_here) {
    TVAREA* area = nullptr;
    if (v.s.save_area) {
        tv_set_viewport(tvpos(v.win_row, v.win_col), tvpos(v.win_rows, v.win_cols));
        area = tv_save_area(0);
        if (!area) return -123;
    }
    v.a_text = static_cast<uint8_t>(tv_map_attr_of(v.s.text_attr));
    // An attribute of 0 bypasses the mapping and stays 0, because the row arithmetic below reads 0
    // as "no such row".
    v.a_title = v.s.title_attr ? static_cast<uint8_t>(tv_map_attr_of(v.s.title_attr)) : 0;
    v.a_status = v.s.status_attr ? static_cast<uint8_t>(tv_map_attr_of(v.s.status_attr)) : 0;
    v.a_help = v.s.help_attr ? static_cast<uint8_t>(tv_map_attr_of(v.s.help_attr)) : 0;
    v.a_high = static_cast<uint8_t>(tv_map_attr_of(v.s.highlight_attr));
    v.text_row = v.win_row + (v.a_title ? 1 : 0);
    // With 25 window rows and both title and status shown, 23 rows are left for text.
    v.rows = v.win_rows - (v.a_title ? 1 : 0) - (v.a_status ? 1 : 0);
    v.max_len = v.s.max_line;

    int result = 0;
    // Seeking to the end gives the size. The file position this leaves behind does not matter, as
    // ensure seeks before it reads.
    int64_t size = v.s.seek(v.handle, 0, 2);
    if (size < 0) result = static_cast<int>(size);
    // A half holds at least a page of the longest lines, so that the page
    // always lies in the buffer, however tall the window.
    uint32_t floor = static_cast<uint32_t>(v.page_bytes());
    v.half = std::max<uint32_t>(v.s.buffer_size, floor);
    while (result == 0) {
        v.size = size;
        // The whole file is shown, however large: offsets are 64-bit and the
        // line index takes 4 bytes for every buffer size of the file.
        v.length = size;
        // Two halves, or the whole file if that is smaller: a half of 8192 gives 16384 bytes, but
        // a file of 5000 bytes takes 5000. The minimum of 2 keeps the request above zero for an
        // empty file.
        v.buf_cap = static_cast<size_t>(std::max<int64_t>(std::min<int64_t>(2 * int64_t{v.half}, v.length), 2));
        v.buf = static_cast<uint8_t*>(view_alloc(v.buf_cap, "viewbuf", "q7view"));
        if (v.buf) break;
        if (v.half <= floor) result = -123;
        // Each failed allocation retries with about two thirds, 8192 then 5460, but not below the
        // floor. A failure at the floor sets -123, which ends the loop.
        v.half = std::max(v.half / 3 * 2, floor);
    }
    if (result == 0) {
        // The index depends on the buffer half, so it can be reset only after the loop has settled
        // that size.
        v.index.reset(v.length, v.half);
        tv_set_viewport(tvpos(v.win_row, v.win_col), tvpos(v.win_rows, v.win_cols));
        tv_fill_viewport(v.s.text_attr, ' ');
        TVSTATE cursor;
        tv_save_state(0, &cursor);
        tv_cursor_size(2);
        tv_cursor_on(0);
        v.build_page();
        result = v.error ? v.error : v.view_display();
        tv_save_state(2, &cursor);
        tv_cursor_on(cursor.shown);
    }
    view_free(v.buf, "viewbuf", "q7view");
    v.buf = nullptr;
    if (area) tv_free_area(area);
    if (opened_here) v.s.close(v.handle);
    return result;
}

int view_start(const char* name, int handle, const char* title) {
    Viewer v;
    v.s = current();
    v.title = title ? title : "";
    // Checked before the open, so a refused window leaves no file to close.
    if (!place_window(v)) return -1;
    bool opened_here = handle < 0;
    if (opened_here) {
        v.name = name ? name : "";
        handle = v.s.open(v.name.c_str(), 0);
        if (handle < 0) return handle;
    } else {
        v.name = "*";
    }
    v.handle = handle;
    int r = run_viewer(v, opened_here);
    // What the user changed while viewing stays for the next file.
    std::memcpy(current().search, v.s.search, sizeof v.s.search);
    current().case_sensitive = v.s.case_sensitive;
    return r;
}

}  // namespace

int view_settings(VIEW_SETTINGS* settings, int flag) {
    if (!settings) return 0;
    if (flag == 0) {
        *settings = current();
        return 0;
    }
    // Works on a copy, so the caller's record keeps its null hooks and its sizes out of range.
    VIEW_SETTINGS s = *settings;
    fill_defaults(&s);
    // The search text is later read as a C string, so its last byte must be a terminator whatever
    // the caller put there.
    s.search[sizeof s.search - 1] = 0;
    current() = s;
    return 0;
}

int view_file(const char* name, const char* title) { return view_start(name, -1, title); }

int view_file_fd(int handle, const char* title) {
    // Must be refused here: view_start takes a negative handle as the request to open a file by
    // name.
    if (handle < 0) return -104;
    return view_start(nullptr, handle, title);
}

int view_key_hook() {
    while (con_kbd(1) != 0) con_kbd(0);
    return con_kbd(0);
}

// Anything but R or r selects 'E', so the code that draws texts needs to test for 'R' alone.
void view_set_language(char language) { g_view_language = language == 'R' || language == 'r' ? 'R' : 'E'; }

}  // namespace zepa
