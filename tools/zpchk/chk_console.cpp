#include "chk_console.h"

#include <cstdio>

#include "chk_report.h"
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

int chk_percent(int64_t count, int64_t total) {
    if (count >= total) return 100;
    while (total > 200000) {
        total /= 2;
        count /= 2;
    }
    if (total <= 0) return 0;
    const int64_t p = count * 100 / total;
    return p < 0 ? 0 : (p > 99 ? 99 : static_cast<int>(p));
}

void chk_progress(int64_t count, int64_t total) {
    if (!g_progress) return;
    const int p = chk_percent(count, total);
    if (p <= g_last_percent) return;
    g_last_percent = p;
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", p);
    tv_show_line(text, -2, -1, 0, -1, 0x302, 0);
}

void chk_poll_keys() {
    if (!g_interactive) return;
    while (con_kbd(1) != 0) {
        const int k = con_kbd(0);
        if (k == key::Esc) {
            prn_printf(SCR, "\nUser break!\n");
            throw ChkStop{EXIT_USER_BREAK};
        }
    }
}

}  // namespace zepa::chk
