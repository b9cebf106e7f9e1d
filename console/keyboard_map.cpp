// KBDMAP and the key translation (PC BIOS extended keyboard codes, int 16h
// functions 10h-12h).
#include "keyboard_map.h"

#include <array>
#include <cstddef>

namespace zepa {
namespace {

constexpr char kLetterRow1[] = "QWERTYUIOP";  // scan 0x10..0x19
constexpr char kLetterRow2[] = "ASDFGHJKL";   // scan 0x1E..0x26
constexpr char kLetterRow3[] = "ZXCVBNM";     // scan 0x2C..0x32

// Fills one row of letter keys. The Ctrl code joins the scan code with the letter's place in the
// alphabet: 'C' at scan 0x2E gives 0x2E00 + 3 = 0x2E03. The Alt code reuses the scan itself.
constexpr void letters(std::array<KbdRow, KBDMAP_ROWS>& t, int first, const char* row) {
    for (int i = 0; row[i]; ++i) {
        int s = first + i;
        t[s] = {0x01, static_cast<uint16_t>(s), static_cast<uint32_t>(s * 256 + (row[i] - 0x40)), 0};
    }
}

// Columns are the key class, the Alt scan, the Ctrl code and the Shift code. A 0 for Alt or Ctrl
// means that the combination gives no key; a 0 for Shift means that the ordinary code is used.
constexpr std::array<KbdRow, KBDMAP_ROWS> make_kbdmap() {
    std::array<KbdRow, KBDMAP_ROWS> t{};  // class 0: 0x00, 0x54-0x56
    t[0x01] = {0x08, 0, 0, 0};
    for (int s = 0x02; s <= 0x0B; ++s) t[s] = {0x04, static_cast<uint16_t>(0x78 + s - 0x02), 0, 0};
    // Must come after the loop, which assigns whole rows and would reset these two Ctrl codes to
    // 0.
    t[0x03].ctrl_code = 0x0300;
    t[0x07].ctrl_code = 0x071E;
    t[0x0C] = {0x10, 0x82, 0x0C1F, 0};
    t[0x0D] = {0x10, 0x83, 0, 0};
    t[0x0E] = {0x08, 0x0E, 0x0E7F, 0};
    t[0x0F] = {0x08, 0, 0x9400, 0x0F00};
    letters(t, 0x10, kLetterRow1);
    letters(t, 0x1E, kLetterRow2);
    letters(t, 0x2C, kLetterRow3);
    t[0x1A] = {0x10, 0x1A, 0x1A1B, 0};
    t[0x1B] = {0x10, 0x1B, 0x1B1D, 0};
    t[0x1C] = {0x08, 0, 0x1C0A, 0};
    for (int s : {0x27, 0x28, 0x29, 0x33, 0x34, 0x35}) t[s] = {0x08, static_cast<uint16_t>(s), 0, 0};
    t[0x2B] = {0x08, 0x2B, 0x2B1C, 0};
    t[0x39] = {0x08, 0, 0, 0};
    for (int s : {0x1D, 0x2A, 0x36, 0x37, 0x38, 0x3A, 0x45, 0x46}) t[s] = {0x40, 0, 0, 0};
    // The three codes advance together: the first key, scan 0x3B, has 0x68 with Alt, 0x5E00 with
    // Ctrl and 0x5400 with Shift.
    for (int i = 0; i < 10; ++i)
        t[0x3B + i] = {0x02, static_cast<uint16_t>(0x68 + i), static_cast<uint32_t>((0x5E + i) * 256),
                       static_cast<uint32_t>((0x54 + i) * 256)};
    constexpr uint16_t pad_alt[13] = {0x97, 0x98, 0x99, 0x4A, 0x9B, 0, 0x9D, 0x4E, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3};
    constexpr uint32_t pad_ctrl[13] = {0x7700, 0x8D00, 0x8400, 0x8E00, 0x7300, 0x8F00, 0x7400,
                                       0x9000, 0x7500, 0x9100, 0x7600, 0x9200, 0x9300};
    for (int i = 0; i < 13; ++i) t[0x47 + i] = {0x20, pad_alt[i], pad_ctrl[i], 0};
    t[0x57] = {0x02, 0x8B, 0x8900, 0x8700};
    t[0x58] = {0x02, 0x8C, 0x8A00, 0x8800};
    return t;
}
constexpr std::array<KbdRow, KBDMAP_ROWS> kKbdmap = make_kbdmap();

// The layout pairs in search order: four punctuation pairs, then key by key,
// upper case before lower case.
constexpr unsigned char kLayout[68][2] = {
    {'%', ':'},  {'^', ','},  {'&', '.'},  {'*', ';'},
    {'Q', 0x89}, {'q', 0xA9}, {'W', 0x96}, {'w', 0xE6}, {'E', 0x93}, {'e', 0xE3}, {'R', 0x8A}, {'r', 0xAA},
    {'T', 0x85}, {'t', 0xA5}, {'Y', 0x8D}, {'y', 0xAD}, {'U', 0x83}, {'u', 0xA3}, {'I', 0x98}, {'i', 0xE8},
    {'O', 0x99}, {'o', 0xE9}, {'P', 0x87}, {'p', 0xA7}, {'{', 0x95}, {'[', 0xE5}, {'}', 0x9A}, {']', 0xEA},
    {'A', 0x94}, {'a', 0xE4}, {'S', 0x9B}, {'s', 0xEB}, {'D', 0x82}, {'d', 0xA2}, {'F', 0x80}, {'f', 0xA0},
    {'G', 0x8F}, {'g', 0xAF}, {'H', 0x90}, {'h', 0xE0}, {'J', 0x8E}, {'j', 0xAE}, {'K', 0x8B}, {'k', 0xAB},
    {'L', 0x84}, {'l', 0xA4}, {':', 0x86}, {';', 0xA6}, {'"', 0x9D}, {'\'', 0xED}, {'Z', 0x9F}, {'z', 0xEF},
    {'X', 0x97}, {'x', 0xE7}, {'C', 0x91}, {'c', 0xE1}, {'V', 0x8C}, {'v', 0xAC}, {'B', 0x88}, {'b', 0xA8},
    {'N', 0x92}, {'n', 0xE2}, {'M', 0x9C}, {'m', 0xEC}, {'<', 0x81}, {',', 0xA1}, {'>', 0x9E}, {'.', 0xEE},
};

// US scan codes of the Latin keys the layout pairs sit on.
uint8_t us_scan(unsigned char c) {
    constexpr const char* rows[] = {kLetterRow1, kLetterRow2, kLetterRow3};
    constexpr int first[] = {0x10, 0x1E, 0x2C};
    unsigned char up = (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
    for (int r = 0; r < 3; ++r)
        for (int i = 0; rows[r][i]; ++i)
            if (rows[r][i] == up) return static_cast<uint8_t>(first[r] + i);
    // Both characters of a key share a scan code; layout_key_of works out Shift separately.
    switch (c) {
        case '{': case '[': return 0x1A;
        case '}': case ']': return 0x1B;
        case ':': case ';': return 0x27;
        case '"': case '\'': return 0x28;
        case '<': case ',': return 0x33;
        case '>': case '.': return 0x34;
        default: return 0;
    }
}

}  // namespace

// The index is not checked, so scan must be from 0 to KBDMAP_ROWS - 1.
const KbdRow& kbdmap_row(int scan) { return kKbdmap[static_cast<std::size_t>(scan)]; }

// One lookup, not repeated on its result: '^' becomes ',' and stays so, although ',' has a pair of
// its own. Characters without a pair, such as digits, come back unchanged.
unsigned char layout_translate(unsigned char c) {
    for (const auto& p : kLayout)
        if (p[0] == c) return p[1];
    return c;
}

bool layout_key_of(unsigned char c, uint8_t* scan, bool* shift) {
    if (c == 0xF0 || c == 0xF1) {  // Ё ё sit on the grave-accent key
        *scan = 0x29;
        *shift = c == 0xF0;
        return true;
    }
    // Starts behind the four punctuation pairs, whose second members are ASCII rather than
    // letters. Byte 0x89 is found beside 'Q' and gives scan 0x10 with Shift.
    for (std::size_t i = 4; i < 68; ++i) {
        if (kLayout[i][1] != c) continue;
        unsigned char latin = kLayout[i][0];
        *scan = us_scan(latin);
        *shift = (latin >= 'A' && latin <= 'Z') || latin == '{' || latin == '}' || latin == ':' ||
                 latin == '"' || latin == '<' || latin == '>';
        return true;
    }
    return false;
}

// Turns one key press into a KEYCODE, scan in the high byte and character in the low, or 0 for no
// key. Modifiers are tried in the order Alt, Ctrl, Shift, so Alt wins when several are held.
KEYCODE KeyTranslator::translate_press(uint8_t s, uint8_t c, uint32_t k, Beep beep, void* ctx) {
    // Both Shift keys pressed one after the other toggle the layout; a held
    // Shift that repeats, or a third alternating press, does not.
    bool is_shift = s == 0x2A || s == 0x36;
    if (is_shift) {
        uint8_t other = s == 0x2A ? 0x36 : 0x2A;
        // With presses 0x1E, 0x2A, 0x36 the last one toggles: the previous scan is the other Shift
        // and the one before is not a Shift. A following 0x2A finds 0x2A two presses back and does
        // nothing.
        if (prev_scan_ == other && prev2_scan_ != 0x2A && prev2_scan_ != 0x36) {
            layout_ = !layout_;
            if (beep) beep(ctx);
        }
    }
    // Recorded ahead of the early returns, so keys that give no code also count as coming between
    // two Shift presses.
    prev2_scan_ = prev_scan_;
    prev_scan_ = s;

    // 88 is 0x58, the last row filled; larger scans must not reach the table.
    if (s > 88) return 0;
    const KbdRow& row = kKbdmap[s];
    if (row.kind == 0) return 0;
    if (k & (CS_LEFT_ALT | CS_RIGHT_ALT)) return static_cast<KEYCODE>(row.alt_scan * 256);
    if (k & (CS_LEFT_CTRL | CS_RIGHT_CTRL)) return static_cast<KEYCODE>(row.ctrl_code);
    if ((k & CS_SHIFT) && row.shift_code) return static_cast<KEYCODE>(row.shift_code);
    // These two keys do not use their own scan as code: 0x57 gives 0x8500 and 0x58 gives 0x8600.
    if (s == 0x57 || s == 0x58) return static_cast<KEYCODE>((s + 0x2E) * 256);
    // Class 0x40 keys give nothing by themselves. Other keys without a character go on and return
    // scan * 256, for example 0x4800 for scan 0x48.
    if (c == 0 && (row.kind & 0x40)) return 0;
    // Only plain and shifted characters get here, so Alt and Ctrl codes do not depend on the
    // layout. With it on, 'q' at scan 0x10 gives 0x10A9.
    if (c != 0 && layout_) {
        c = layout_translate(c);
        if (c == 0xE0) s = 0;  // keep the letter р from reading as a grey-key code
    }
    return static_cast<KEYCODE>(s * 256 + c);
}

void KeyTranslator::handle(const KeyEvent& ev, Sink sink, void* ctx, Beep beep) {
    // Stored before the release check, so that shift_state also notices a modifier being let go.
    last_ctrl_ = ev.ctrl;
    if (!ev.down || ev.repeat == 0) return;
    // Each repeat is translated as a press of its own, so a held Shift fills the scan history and
    // does not toggle the layout.
    for (unsigned i = 0; i < ev.repeat; ++i) {
        KEYCODE code = translate_press(ev.scan, ev.ch, ev.ctrl, beep, ctx);
        if (code != 0) sink(ctx, code);
    }
}

// Left Alt and left Ctrl set two bits, a general one and one for the left key; the right keys set
// only the general one. Left Ctrl with Shift gives 0x104 + 0x01 = 0x105.
uint16_t KeyTranslator::shift_state() const {
    uint16_t r = 0;
    uint32_t k = last_ctrl_;
    if (k & CS_CAPSLOCK) r |= 0x40;
    if (k & CS_LEFT_ALT) r |= 0x208;
    if (k & CS_LEFT_CTRL) r |= 0x104;
    if (k & CS_NUMLOCK) r |= 0x20;
    if (k & CS_RIGHT_ALT) r |= 0x08;
    if (k & CS_RIGHT_CTRL) r |= 0x04;
    if (k & CS_SCROLLLOCK) r |= 0x10;
    if (k & CS_SHIFT) r |= 0x01;
    return r;
}

}  // namespace zepa
