/*
 * Turns command-line arguments into typed keys for the engine and typed values back into text.
 * way_parse_key picks the type from the first characters and fills the matching field of a WayKey;
 * value() then hands out a pointer to that field, and way_show_key formats such a pointer by the
 * same type number.
 */
#include "way_key.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zepa::way {

// The pointer leads into this object, so the WayKey must outlive its use. Text is copied to buf_
// again on each call.
void* WayKey::value() {
    switch (type) {
    case 4: return &lng;
    case 5: return &flt;
    case 6: return &dbl;
    default:
        std::snprintf(buf_, sizeof buf_, "%s", text.c_str());
        return buf_;
    }
}

std::string way_1251_to_866(const std::string& s) {
    std::string out = s;
    for (char& ch : out) {
        const unsigned c = static_cast<unsigned char>(ch);
        unsigned r = c;
        // Code page 866 splits the small letters, hence two shifts: 0xC0 becomes 0x80 and 0xEF
        // becomes 0xAF, but 0xF0 becomes 0xE0.
        if (c >= 0xC0 && c <= 0xEF) r = c - 0x40;
        else if (c >= 0xF0) r = c - 0x10;
        else if (c == 0xA8) r = 0xF0;
        else if (c == 0xB8) r = 0xF1;
        ch = static_cast<char>(r);
    }
    return out;
}

namespace {

// Skips the type letter and one quote if present: D'1.5 and D1.5 both give 1.5. The argument must
// not be empty.
const char* after_quote(const std::string& arg) {
    const char* p = arg.c_str() + 1;
    return *p == '\'' ? p + 1 : p;
}

}  // namespace

// The first character decides, so a text like Lima must be quoted, or it is read as the long 0. A
// leading minus is no digit: -5 stays text, while L-5 is the long -5.
WayKey way_parse_key(const std::string& arg) {
    WayKey k;
    const char c0 = arg.empty() ? 0 : arg[0];
    if (c0 == '\'') {
        if (arg.size() >= 3 && (arg[1] == 'w' || arg[1] == 'W') && arg[2] == '\'') k.text = way_1251_to_866(arg.substr(3));
        else k.text = arg.substr(1);
    } else if ((c0 == 'T' || c0 == 't') && arg.size() >= 2 && arg[1] == '\'') {
        k.text = arg.substr(2);
    } else if (c0 >= '0' && c0 <= '9') {
        // Any leading digit with a '.' is a double, so "0.5" is not the long 0.
        if (arg.find('.') != std::string::npos) {
            k.type = 6;
            k.dbl = std::strtod(arg.c_str(), nullptr);
        } else {
            k.type = 4;
            k.lng = static_cast<int32_t>(std::strtol(arg.c_str(), nullptr, 0));
        }
    } else if (c0 == 'D' || c0 == 'd') {
        k.type = 6;
        k.dbl = std::strtod(after_quote(arg), nullptr);
    } else if (c0 == 'F' || c0 == 'f') {
        k.type = 5;
        k.flt = static_cast<float>(std::strtod(after_quote(arg), nullptr));
    } else if (c0 == 'L' || c0 == 'l') {
        k.type = 4;
        k.lng = static_cast<int32_t>(std::strtol(after_quote(arg), nullptr, 0));
    } else {
        k.text = arg;
    }
    if (k.text.size() > 255) k.text.resize(255);
    return k;
}

std::string way_show_key(int type, const void* value) {
    char out[300];
    switch (type) {
    case 1: std::snprintf(out, sizeof out, "T=%s", static_cast<const char*>(value)); break;
    case 2: std::snprintf(out, sizeof out, "c=%d", *static_cast<const signed char*>(value)); break;
    case 3: {
        int16_t s;
        // The value is copied out with memcpy because stored bytes need not be aligned for their
        // type.
        std::memcpy(&s, value, sizeof s);
        std::snprintf(out, sizeof out, "s=%d", s);
        break;
    }
    case 4: {
        int32_t l;
        std::memcpy(&l, value, sizeof l);
        std::snprintf(out, sizeof out, "L=%ld", static_cast<long>(l));
        break;
    }
    case 5: {
        float f;
        std::memcpy(&f, value, sizeof f);
        std::snprintf(out, sizeof out, "F=%.8g", static_cast<double>(f));
        break;
    }
    case 6: {
        double d;
        std::memcpy(&d, value, sizeof d);
        std::snprintf(out, sizeof out, "D=%.16g", d);
        break;
    }
    default: return "???";
    }
    return out;
}

}  // namespace zepa::way
