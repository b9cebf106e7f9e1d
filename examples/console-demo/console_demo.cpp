// console-demo: the console library at work. It opens a text window inside a
// frame, shows a message box, then echoes the code of every key pressed until
// Esc. Without a terminal the same run becomes plain output lines, with the
// keys read from standard input.
//
// Option -n: work without the message library (its texts read as
// "Message #<n> file '<file>'"), for a build that has none yet.
#include <cstdio>
#include <cstring>
#include <vector>

#include "console_ui.h"
#include "message_box.h"
#include "print_channels.h"
#include "q7zepa32.h"
#include "attach.h"
#include "text_window.h"

namespace {

using namespace zepa;

// A double-line frame around rows x cols cells at (row, col).
void draw_frame(int row, int col, int rows, int cols, int attribute) {
    const TVMODE* m = tv_mode_info(-1);
    int width = m ? m->columns : 80;
    std::vector<uint8_t> line(static_cast<size_t>(cols) * 2);
    auto horizontal = [&](int r, uint8_t left, uint8_t right) {
        con_fill_cells(line.data(), cols, attribute, 0xCD);
        line[0] = left;
        line[static_cast<size_t>(cols - 1) * 2] = right;
        tv_cells((r * width + col) * 2, line.data(), cols * 2, 0);
    };
    horizontal(row, 0xC9, 0xBB);
    horizontal(row + rows - 1, 0xC8, 0xBC);
    con_fill_cells(line.data(), rows - 2, attribute, 0xBA);
    tv_cells(((row + 1) * width + col) * 2, line.data(), (rows - 2) * 2, 1);
    tv_cells(((row + 1) * width + col + cols - 1) * 2, line.data(), (rows - 2) * 2, 1);
}

}  // namespace

int main(int argc, char** argv) {
    dll_attach();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-n") == 0 || std::strcmp(argv[i], "-N") == 0) {
            q7daPrm(DAPRM_SET_FLAGS, Q7FLAG_NO_MSGLIB);
        } else {
            std::fprintf(stderr, "usage: console-demo [-n]\n");
            dll_detach();
            return 2;
        }
    }
    con_install_ui();
    tv_set_mode(-17, 1);
    tv_init();
    tv_fill_screen(0x17, ' ');
    tv_put_line("ZEPA console demo", 0x1F, 0, 0, -1);
    draw_frame(2, 4, 12, 52, 0x1E);

    TVPOS position = tvpos(3, 5), size = tvpos(10, 50);
    prn_open_window("SCR", &position, &size, 0x1F);
    prn_open_alias("TRACE", "SCR", nullptr);
    prn_printf("PRINT", "console-demo: started\n");  // held back while the screen is up

    cmsg_show("Press keys to see their codes; Esc ends. ", 'a', 'i');
    prn_printf("SCR", "Window ready\n");
    int keys = 0;
    for (;;) {
        int k = con_getkey(0);
        ++keys;
        prn_printf("TRACE", "Key %04X\n", k);
        if (k == key::Esc) break;
    }
    prn_close("TRACE");
    prn_close("SCR");
    tv_close();
    std::printf("console-demo: %d keys\n", keys);
    dll_detach();
    return 0;
}
