/*
 * Two displays share the screen, an output window with a growing percentage and a status view of
 * the block descent, and g_status tells which one is up. Key polling and the percentage stay off
 * until chk_console_setup enables them. During the walk, updates store the descent and key polls
 * flip the display or throw ChkStop on Esc. The percentage is held back while the status view is
 * up.
 */
#include "chk_console.h"

#include <cstdio>
#include <string>
#include <vector>

#include "chk_report.h"
#include "common/tool_options.h"
#include "con_io.h"
#include "keyboard_map.h"
#include "print_channels.h"
#include "text_window.h"

namespace zepa::chk {

namespace {
bool g_interactive = false;
bool g_progress = false;
int g_last_percent = -1;
bool g_status = false;
std::string g_file;
std::vector<StatusEntry> g_descent;

constexpr int kStatusColumn = 24;
// Twelve levels, two rows apart, fill rows 1 to 23 under the file name on row 0. Of 15 levels the
// first 3 are left out.
constexpr size_t kStatusLevels = 12;

void draw_status() {
    tv_fill_screen(7, ' ');
    tv_put_line(g_file.c_str(), 7, 0, kStatusColumn, -1);
    const size_t first = g_descent.size() > kStatusLevels ? g_descent.size() - kStatusLevels : 0;
    int row = 1;
    for (size_t i = first; i < g_descent.size(); ++i, row += 2) {
        char text[48];
        std::snprintf(text, sizeof text, "%-6ld->%-4d < %-4d", g_descent[i].block, g_descent[i].offset,
                      g_descent[i].used);
        if (i > first) tv_put_line("|", 7, row - 1, kStatusColumn, 1);
        tv_put_line(text, 7, row, kStatusColumn, -1);
    }
}

void show_status() {
    g_status = true;
    draw_status();
}
}  // namespace

void chk_status_file(const std::string& name) {
    g_file = name;
    g_descent.clear();
}

bool chk_status_shown() { return g_status; }

void chk_status_update(const std::vector<StatusEntry>& descent) {
    // Stored even when nothing is drawn, so a later switch to the status display starts from the
    // latest descent.
    g_descent = descent;
    // Drawn at most once a tick: the walk enters blocks far faster than a
    // terminal shows them.
    static uint32_t drawn_at = 0;
    const uint32_t now = con_ticks();
    if (g_status && now != drawn_at) {
        drawn_at = now;
        draw_status();
    }
}

void chk_status_hide() {
    if (!g_status) return;
    g_status = false;
    // Forgets the last percentage, so the next chk_progress call draws again even if the number
    // has not grown.
    g_last_percent = -1;
    prn_printf(SCR, "\n");
}

void chk_console_setup(bool interactive, bool progress) {
    g_interactive = interactive;
    g_progress = interactive && progress;
    g_last_percent = -1;
}

void chk_progress(int64_t count, int64_t total) {
    if (!g_progress || g_status) return;
    const int p = tools::progress_percent(count, total);
    if (p <= g_last_percent) return;
    g_last_percent = p;
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", p);
    tv_show_line(text, -2, -1, 0, -1, 0x302, 0);
}

void chk_poll_keys() {
    if (!g_interactive) return;
    // Esc answered to the window's paging prompt counts as a key read here.
    int error = 0;
    UCB* window = prn_find(SCR, &error);
    bool stop = window && window->last_prompt_key == key::Esc;
    // Goes on until no key is waiting, so two waiting keys switch the display there and back.
    while (!stop && con_kbd(1) != 0) {
        stop = con_kbd(0) == key::Esc;
        if (stop) break;
        if (g_status) chk_status_hide();
        else show_status();
    }
    if (stop) {
        prn_printf(SCR, "\nUser break!\n");
        throw ChkStop{EXIT_USER_BREAK};
    }
}

}  // namespace zepa::chk
