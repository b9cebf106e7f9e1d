// keytest: prints the KEYCODE of every key pressed and its name, until
// three Esc in a row. It reads the keyboard of the terminal alone (raw
// input, no alternate screen) and writes with plain output, so the codes
// stay on the screen afterwards.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "con_io.h"
#include "cp866_unicode.h"
#include "key_names.h"

namespace zepa {
namespace {

// Code page 866 text on standard output: as UTF-8 on a terminal, as the
// console library draws (it takes every terminal to speak UTF-8), and as
// it is otherwise (a pipe or a file gets the bytes).
void out866(const std::string& s) {
    std::string t = isatty(STDOUT_FILENO) ? cp866_to_utf8(s) : s;
    std::fwrite(t.data(), 1, t.size(), stdout);
}

}  // namespace

int keytest_main() {
    // Ctrl-C and Ctrl-Break are keys here, never an end.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    con_set_terminal(tty_input_terminal());
    con_open();  // without a terminal, keys come from standard input
    int escapes = 0;
    while (escapes < 3) {
        std::fputs("\nPress a key: ", stdout);
        std::fflush(stdout);
        int code = con_kbd(0);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", code & 0xFFFF);
        out866(std::string(hex) + " = " + keytest_key_name(static_cast<uint32_t>(code)));
        std::fflush(stdout);
        escapes = (code & 0xFF) == 0x1B ? escapes + 1 : 0;
        if (con_input_ended()) break;
    }
    std::fputs("\n", stdout);
    con_close();
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    return 0;
}

}  // namespace zepa
