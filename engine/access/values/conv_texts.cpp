// The texts of message file "q7conv": message 0 the 50 type letters, 1 the
// time pattern, 3 the date letters, 4-15 the month names and 16-27 the same
// in capitals. They are read once, at the first conversion, unless the
// engine works without a message library; a text that is missing or has the
// wrong shape leaves the built-in default in place.
#include <cstring>

#include "conv.h"
#include "engine_params.h"
#include "msg_library.h"

namespace zepa {
namespace {

// The built-in letters of the value types and description kinds, by code.
constexpr struct {
    int code;
    char letter;
} DEFAULT_LETTERS[] = {{1, 't'},  {4, 'i'},  {5, 'f'},  {6, 'd'},  {12, 'r'}, {14, 'p'},
                       {15, 'l'}, {17, 's'}, {18, 'a'}, {43, 'k'}, {45, 'h'}};
constexpr const char* DEFAULT_MONTHS[12] = {"january..", "february.", "march....", "april....",
                                            "may......", "june.....", "july.....", "august...",
                                            "september", "october..", "november.", "december."};

// Copies a month name without its '.' padding.
void set_month(char* to, const char* name) {
    size_t n = strnlen(name, 9);
    while (n > 0 && name[n - 1] == '.') --n;
    std::memcpy(to, name, n);
    to[n] = '\0';
}

ConvTexts make_defaults() {
    ConvTexts t{};
    std::memset(t.type_letters, ' ', 49);
    t.type_letters[49] = '\0';
    for (const auto& l : DEFAULT_LETTERS) t.type_letters[l.code] = l.letter;
    std::memcpy(t.time_pattern, "hh.mm.ssPp", 11);
    std::memcpy(t.date_letters, "dmynNc", 7);
    for (int m = 0; m < 12; ++m) {
        set_month(t.months[m], DEFAULT_MONTHS[m]);
        set_month(t.months_caps[m], DEFAULT_MONTHS[m]);
        for (char* c = t.months_caps[m]; *c; ++c) {
            if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 32);
        }
    }
    return t;
}

// Message n when it is exactly `len` characters (0: 1..max characters).
bool fetch(int n, char* buf, size_t len, size_t max) {
    char text[256];
    if (!q7getmsg('f', "q7conv", n, text, sizeof text)) return false;
    const size_t got = std::strlen(text);
    if (len ? got != len : (got == 0 || got > max)) return false;
    std::memcpy(buf, text, got + 1);
    return true;
}

void load_library_texts(ConvTexts& t) {
    char text[256];
    // Without the message file a single miss is reported, not one per text.
    if (!q7getmsg('f', "q7conv", 0, text, sizeof text)) return;
    if (fetch(0, text, 49, 0)) std::memcpy(t.type_letters, text, 50);
    if (fetch(1, text, 10, 0)) std::memcpy(t.time_pattern, text, 11);
    if (fetch(3, text, 6, 0)) std::memcpy(t.date_letters, text, 7);
    for (int m = 0; m < 12; ++m) {
        if (fetch(4 + m, text, 0, 9)) set_month(t.months[m], text);
        if (fetch(16 + m, text, 0, 9)) set_month(t.months_caps[m], text);
    }
}

ConvTexts g_texts = make_defaults();
bool g_loaded = false;

}  // namespace

ConvTexts& conv_texts_for_update() {
    if (!g_loaded) {
        g_loaded = true;
        if (!eng_flag(Q7FLAG_NO_MSGLIB)) load_library_texts(g_texts);
    }
    return g_texts;
}

const ConvTexts& conv_texts() { return conv_texts_for_update(); }

}  // namespace zepa
