// Key literals of q7way's command line, and how keys are shown.
#pragma once

#include <cstdint>
#include <string>

namespace zepa::way {

// One key as the engine takes it: type 1 text, 4 long, 5 float, 6 double.
struct WayKey {
    int type = 1;
    std::string text;   // type 1 (at most 255 bytes are passed)
    int32_t lng = 0;    // type 4
    float flt = 0;      // type 5
    double dbl = 0;     // type 6
    // The value's bytes for the engine (a NUL-terminated text for type 1).
    void* value();
    char buf_[256] = {};
};

// Parses one argument: 'text, 'w'text (Windows-1251 to code page 866),
// T'text, a number (a '.' makes it a double, otherwise a long in base 0),
// D/F/L followed by an optional quote and a number, else the text as written.
WayKey way_parse_key(const std::string& arg);

// Windows-1251 letters to code page 866, the rest unchanged.
std::string way_1251_to_866(const std::string& s);

// "T=%s", "L=%ld", "F=%.8g", "D=%.16g", "c=%d", "s=%d" by the type, or "???".
// `value` holds the value in the engine's stored form.
std::string way_show_key(int type, const void* value);

}  // namespace zepa::way
