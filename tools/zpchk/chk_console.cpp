#include "chk_console.h"

#include <cstdio>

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
}  // namespace

void chk_console_setup(bool interactive, bool progress) {
    g_interactive = interactive;
    g_progress = interactive && progress;
    g_last_percent = -1;
}

void chk_progress(int64_t count, int64_t total) {
    if (!g_progress) return;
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
    while (!stop && con_kbd(1) != 0) stop = con_kbd(0) == key::Esc;
    if (stop) {
        prn_printf(SCR, "\nUser break!\n");
        throw ChkStop{EXIT_USER_BREAK};
    }
}

}  // namespace zepa::chk
