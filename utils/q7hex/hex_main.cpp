// The program Q7HEX: options, console and the viewer object.
//
//   Q7HEX fname [-hN] [-Atx;st;cu]
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "hex_viewer.h"
#include "text_window.h"
#include "view_console.h"

namespace zepa {
namespace {

constexpr char kUsage[] = "\nUsage: Q7HEX fname [-hN] [-Atx;st;cu]\n";

struct HEX_OPTIONS {
    std::string file;
    int rows = 20;
    uint8_t attributes[3] = {0, 0, 0};  // text, title and status, cursor
};

// Reads the options; false for a bad one, a second name or none.
bool read_options(int argc, char** argv, HEX_OPTIONS* o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (view_is_option(a, false)) {
            if (a[1] == 'h' || a[1] == 'H') {
                int n = static_cast<int>(std::strtol(a + 2, nullptr, 10));
                // Without the option 20 rows stay in force; "-h" with no number, a zero or a
                // negative one gives 50.
                o->rows = n > 0 ? n : 50;
            } else if (a[1] == 'a' || a[1] == 'A') {
                const char* p = a + 2;
                // Each field is a hexadecimal number. "-A1F;;70" sets the first attribute to 0x1F,
                // keeps the second, and sets the third to 0x70.
                for (uint8_t& attr : o->attributes) {
                    char* end = nullptr;
                    unsigned long v = std::strtoul(p, &end, 16);
                    // When strtoul reads no digits, end stays at p, and an empty or absent field
                    // keeps its default.
                    if (end != p) attr = static_cast<uint8_t>(v);
                    p = end;
                    while (*p && *p != ';') ++p;
                    if (*p == ';') ++p;
                }
            } else {
                return false;
            }
        } else if (o->file.empty()) {
            o->file = a;
        } else {
            return false;
        }
    }
    return !o->file.empty();
}

}  // namespace

// A result of 0 or more becomes the exit code directly. A negative one is printed with its text
// and returned with the sign turned, so -99 gives 99.
int hex_main(int argc, char** argv) {
    HEX_OPTIONS o;
    if (!read_options(argc, argv, &o)) {
        std::fputs(kUsage, stdout);
        return 1;
    }
    tv_set_mode(-17, 1);
    con_size_option('h', -o.rows);
    con_size_option('w', 80);
    tv_init();
    int result;
    std::string text;
    // The nothrow form gives a null pointer instead of an exception, so tv_close below still runs
    // and the error is printed.
    auto* v = new (std::nothrow) HEX_VIEWER;
    if (!v) {
        result = -99;
        text = "\nCan't create Q7HEX object\n";
    } else {
        result = hex_create(v, o.file.c_str(), false, o.attributes, nullptr, nullptr);
        if (result == 0) {
            con_set_title(("q7Hex - " + o.file).c_str());
            result = hex_run(v, 0, -1);
        }
        // Copied now because error_text goes away with the object, while the message is printed
        // only after tv_close.
        text = v->error_text;
        hex_destroy(v);
        delete v;
    }
    tv_close();
    if (result >= 0) return result;
    std::printf("\nQ7HEX: Error=%d: %s\n", result, text.c_str());
    return -result;
}

}  // namespace zepa
