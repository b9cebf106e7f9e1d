// The program Q7VIEW: options, console and view_file.
//
//   Q7VIEW fname [title words...] [-hN] [-wN] [-e|-r] [-tN] [-lN] [-c|-c-] [-mN] [-aTX;TI;ST;SL;HL]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text_window.h"
#include "view_console.h"
#include "view_file.h"

namespace zepa {
namespace {

// Runs the program: it takes a copy of the current settings, lays its own defaults and then the
// options over it, sets up the screen, stores the copy back and shows the file. Options may stand
// between the other words, of which the first is the file and the rest form the title. That title
// goes to the console only, as view_file is given none. The exit code is 2 for an unknown option,
// 1 without a file, otherwise view_file's result without its sign.
constexpr char kUsage[] =
    "\nUsage:\n   Q7VIEW fname [title] [-hN] [-wN] [-r|l] [-tN] [-lNN] [-c[-]] [-mNNN] [-aTX;TI;ST;SL;HL]\n";

struct VIEW_OPTIONS {
    std::string file, title;
    int rows = -20, cols = -60;
};

// Text that does not begin with a number reads as 0, which the size options take as "use the
// default".
int number(const char* p) { return static_cast<int>(std::strtol(p, nullptr, 10)); }

// "-aTX;TI;ST;SL;HL": a value that reads as 0 leaves the attribute as it
// is, except the status attribute, which is always taken (0: no status row).
void attributes(const char* p, VIEW_SETTINGS* s) {
    // The second value has no slot: it is read and dropped, so that the later ones keep their
    // places.
    uint8_t* slots[5] = {&s->text_attr, nullptr, &s->status_attr, &s->highlight_attr, &s->help_attr};
    for (int i = 0; i < 5; ++i) {
        char* end = nullptr;
        unsigned long v = std::strtoul(p, &end, 16);
        if (end == p) v = 0;
        // "1F;;70" sets the text to 1F and the status to 70 and leaves the others. "1F" alone also
        // removes the status row, because the absent third value reads as 0.
        if (slots[i] && (v != 0 || i == 2)) *slots[i] = static_cast<uint8_t>(v);
        p = end;
        while (*p && *p != ';') ++p;
        if (*p == ';') ++p;
    }
}

// Applies one option; false for one that is not known.
bool option(const char* arg, VIEW_OPTIONS* o, VIEW_SETTINGS* s) {
    const char* v = arg + 2;
    switch (arg[1]) {
        // -h43 stores -43, while -h and -h0 store -50.
        case 'h': case 'H': o->rows = -(number(v) ? number(v) : 50); return true;
        case 'w': case 'W': o->cols = -(number(v) ? number(v) : 80); return true;
        case 'e': case 'E': view_set_language('E'); return true;
        case 'r': case 'R': view_set_language('R'); return true;
        case 't': case 'T': s->tab_width = static_cast<uint8_t>(number(v)); return true;
        case 'l': case 'L': s->frozen_columns = static_cast<uint8_t>(number(v)); return true;
        case 'c': case 'C': s->cursor_mode = *v == '-' ? 0 : 1; return true;
        // Clamped before the cast: 65540 would otherwise wrap to 4 and end as the shortest line
        // length instead of the longest.
        case 'm': case 'M': s->max_line = static_cast<uint16_t>(std::clamp(number(v), 0, 0xFFFF)); return true;
        case 'a': case 'A': attributes(v, s); return true;
        default: return false;
    }
}

}  // namespace

int view_main(int argc, char** argv) {
    VIEW_SETTINGS s;
    view_settings(&s, 0);
    s.buffer_size = 32640;
    s.max_line = 1024;
    s.cursor_mode = 1;
    s.title_attr = 0;
    s.text_attr = 0x17;
    VIEW_OPTIONS o;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (view_is_option(a, true)) {
            if (!option(a, &o, &s)) {
                std::fputs(kUsage, stdout);
                return 2;
            }
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            if (!o.title.empty()) o.title += ' ';
            o.title += a;
        }
    }
    if (o.file.empty()) {
        std::fputs(kUsage, stdout);
        return 1;
    }
    tv_set_mode(-17, 1);
    con_size_option('h', o.rows);
    con_size_option('w', o.cols);
    tv_init();
    tv_fill_screen(0x17, 0xB0);
    con_set_title((o.title.empty() ? "q7View - " + o.file : o.title).c_str());
    // Has to come before view_file, which reads the stored record and not this copy.
    view_settings(&s, 1);
    int r = view_file(o.file.c_str(), nullptr);
    tv_close();
    return r < 0 ? -r : r;
}

}  // namespace zepa
