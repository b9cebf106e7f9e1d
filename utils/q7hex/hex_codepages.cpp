// The seven code pages of the character column: a display table (byte of
// the code page -> code page 866 character) and an input table (code page
// 866 character -> byte of the code page) for each. Bytes below 0x80 pass
// unchanged.
//
// 866 is the identity. Windows-1251 and KOI8-R use the engine's translation
// tables, which are bijections: every byte shows the code page 866 letter,
// sign or pseudographic character it is paired with, KOI8-R's box drawing
// as box drawing. "Main" has the pseudographics in 0x80..0xAF and the
// letters from 0xB0; "Koi8-Besta" is KOI8-R with its two letter rows
// exchanged. Both are bijections too. ISO 8859-5 and Mac Cyrillic show the
// Russian letters and '?' elsewhere.
#include <array>

#include "codepage.h"
#include "hex_viewer.h"

namespace zepa {
namespace {

using Half = std::array<unsigned char, 128>;

struct Tables {
    Half display[HEX_CODEPAGES];
    Half input[HEX_CODEPAGES];
};

// Russian letters of code page 866: capitals А..Я 0x80..0x9F, а..п
// 0xA0..0xAF, р..я 0xE0..0xEF, Ё 0xF0, ё 0xF1.
unsigned char cp866_letter(int i) {  // i: 0..31 capitals, 32..63 small letters
    if (i < 32) return static_cast<unsigned char>(0x80 + i);
    if (i < 48) return static_cast<unsigned char>(0xA0 + i - 32);
    return static_cast<unsigned char>(0xE0 + i - 48);
}

Tables build() {
    Tables t{};
    for (int p = 0; p < HEX_CODEPAGES; ++p) {
        t.display[p].fill('?');
        t.input[p].fill('?');
    }
    auto set = [&](int p, int byte, unsigned char ch) { t.display[p][static_cast<size_t>(byte - 0x80)] = ch; };
    for (int b = 0x80; b < 0x100; ++b) {
        auto ub = static_cast<unsigned char>(b);
        set(0, b, ub);
        set(1, b, cp_table_to_866(1)[b]);
        set(2, b, cp_table_to_866(2)[b]);
        // "Main": pseudographics first, then the letters as in 866.
        if (b < 0xB0) set(5, b, static_cast<unsigned char>(b + 0x30));
        else if (b < 0xE0) set(5, b, static_cast<unsigned char>(b - 0x30));
        else set(5, b, ub);
        set(6, b, cp_table_to_866(2)[b >= 0xC0 ? b ^ 0x20 : b]);
    }
    for (int i = 0; i < 64; ++i) {
        unsigned char ch = cp866_letter(i);
        set(3, i < 32 ? 0xB0 + i : 0xD0 + i - 32, ch);  // ISO 8859-5: А..я from 0xB0
        // Mac Cyrillic: А..Я 0x80, а..ю 0xE0, я 0xDF.
        set(4, i < 32 ? 0x80 + i : (i == 63 ? 0xDF : 0xE0 + i - 32), ch);
    }
    set(3, 0xA1, 0xF0);
    set(3, 0xF1, 0xF1);
    set(4, 0xDD, 0xF0);
    set(4, 0xDE, 0xF1);
    // The input tables are the inverses; for the two pages that hold only
    // the letters, every other character has no byte ('?').
    for (int p = 0; p < HEX_CODEPAGES; ++p)
        for (int b = 0x80; b < 0x100; ++b) {
            unsigned char ch = t.display[p][static_cast<size_t>(b - 0x80)];
            if (ch >= 0x80 && (p < 3 || p > 4 || ch != '?')) t.input[p][static_cast<size_t>(ch - 0x80)] = static_cast<unsigned char>(b);
        }
    return t;
}

const Tables& tables() {
    static const Tables t = build();
    return t;
}

constexpr const char* kNames[HEX_CODEPAGES] = {"Dos(866)", "Win(1251)", "Koi8-R", "ISO(8859-5)",
                                               "Mac", "Main", "Koi8-Besta"};

int clamp_page(int p) { return p < 0 || p >= HEX_CODEPAGES ? 0 : p; }

}  // namespace

const char* hex_codepage_name(int index) { return kNames[clamp_page(index)]; }

unsigned char hex_xlat(int codepage, unsigned char byte) {
    return byte < 0x80 ? byte : tables().display[clamp_page(codepage)][byte - 0x80u];
}

unsigned char hex_input(int codepage, unsigned char ch) {
    return ch < 0x80 ? ch : tables().input[clamp_page(codepage)][ch - 0x80u];
}

}  // namespace zepa
