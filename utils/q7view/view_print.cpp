// Printing a block of lines, or the whole file, through the print hook.
#include <cstdio>
#include <cstdlib>

#include "viewer.h"

namespace zepa {
namespace {

// A print hook that keeps asking for a new start cannot hold the viewer for
// ever: after this many new starts the print ends as it stands.
constexpr int kMaxRestarts = 3;
constexpr int kRestart = 80;

FILE* g_printer = nullptr;

}  // namespace

const char* view_printer_name() {
    const char* env = std::getenv("Q7PRN");
    return env && *env ? env : "PRN";
}

int view_print_hook(int op, int byte) {
    switch (op) {
        case 0:
            if (g_printer) std::fclose(g_printer);
            g_printer = std::fopen(view_printer_name(), "ab");
            return g_printer ? 0 : -11;
        case 1:
            return g_printer && std::fputc(byte, g_printer) != EOF ? 0 : -11;
        default:
            if (!g_printer) return 0;
            {
                int r = std::fclose(g_printer);
                g_printer = nullptr;
                return r == 0 ? 0 : -11;
            }
    }
}

// Lines are the viewer's own lines (every line end, long lines cut), the
// same that are marked on the screen, so a block prints as it is shown.
// The whole file prints to its end.
int Viewer::view_print_lines(int64_t first, int64_t last) {
    int result = 0;
    for (int starts = 0;; ++starts) {
        int r = s.print(0, 0);
        if (r < 0) {
            result = r;
            break;
        }
        bool again = r == kRestart, failed = false;
        int64_t line = 0;
        PageLine l;
        for (int64_t p = 0; !again && p < length && line <= last; p = l.next, ++line) {
            if (!line_at(p, &l)) {
                failed = true;
                break;
            }
            if (line < first) continue;
            const uint8_t* b = buf + (p - buf_off);
            for (int64_t i = 0; i < l.next - p; ++i) {
                r = s.print(1, b[i]);
                if (r == kRestart) again = true;
                if (r < 0) failed = true;
                if (again || failed) break;
            }
            if (failed) break;
        }
        r = s.print(failed ? -2 : -1, 0);
        if (r == kRestart) again = true;
        if (failed) result = -11;
        if (!again || failed || starts >= kMaxRestarts) break;
    }
    build_page();  // the print read the file through the buffer
    return result;
}

}  // namespace zepa
