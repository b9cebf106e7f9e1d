/*
 * Sends program output to standard output at once or holds it in g_held until the terminal is
 * given back, and writes plain lines as UTF-8 without holding them.
 */
#include "stdout_sink.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "con_io.h"
#include "cp866_unicode.h"

namespace zepa {
namespace {

std::string g_held;
bool g_exit_hook = false;

// The console is closed first; otherwise the held text would land on the alternate screen and be
// lost with it.
void release_at_exit() {
    con_close();
    stdout_release_held();
}

bool stdout_on_screen() { return con_active() && isatty(STDOUT_FILENO); }

}  // namespace

void stdout_write(const char* text, size_t n) {
    if (n == 0) return;
    if (stdout_on_screen()) {
        if (!g_exit_hook) {
            g_exit_hook = true;
            std::atexit(release_at_exit);
        }
        g_held.append(text, n);
        return;
    }
    std::fwrite(text, 1, n, stdout);
    std::fflush(stdout);
}

void stdout_release_held() {
    if (g_held.empty()) return;
    std::fwrite(g_held.data(), 1, g_held.size(), stdout);
    std::fflush(stdout);
    g_held.clear();
}

void plain_line(const char* cp866_text) {
    std::string out = cp866_to_utf8(cp866_text ? cp866_text : "");
    if (out.empty() || out.back() != '\n') out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace zepa
