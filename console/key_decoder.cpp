// Terminal input -> key events.
#include "key_decoder.h"

#include <vector>

#include "cp866_unicode.h"

namespace zepa {
namespace {

// US scan codes of the printable ASCII characters 0x20..0x7E, and whether
// the character needs Shift.
struct UsKey {
    uint8_t scan;
    bool shift;
};

// Letters are found by their place in a keyboard row, since scan codes run consecutively along it:
// 'c' is third in the bottom row, so 0x2C + 2 = 0x2E. The caller passes 0x20..0x7E only; what no
// case matches ends as the space key.
UsKey us_key(unsigned char c) {
    static constexpr char kRows[3][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr uint8_t kFirst[3] = {0x10, 0x1E, 0x2C};
    if (c >= 'a' && c <= 'z') {
        for (int r = 0; r < 3; ++r)
            for (int i = 0; kRows[r][i]; ++i)
                if (kRows[r][i] == c) return {static_cast<uint8_t>(kFirst[r] + i), false};
    }
    // Adding 32 gives the lower-case letter, so the recursion goes one level deep and only the
    // Shift flag differs.
    if (c >= 'A' && c <= 'Z') return {us_key(static_cast<unsigned char>(c + 32)).scan, true};
    if (c >= '1' && c <= '9') return {static_cast<uint8_t>(0x02 + c - '1'), false};
    // The position in this string is the digit key's offset from '1': '%' has index 4 and gives
    // scan 0x06, the key of '5'.
    static constexpr char kShiftedDigits[] = "!@#$%^&*(";
    for (int i = 0; kShiftedDigits[i]; ++i)
        if (kShiftedDigits[i] == c) return {static_cast<uint8_t>(0x02 + i), true};
    switch (c) {
        case '0': return {0x0B, false};
        case ')': return {0x0B, true};
        case '-': return {0x0C, false};
        case '_': return {0x0C, true};
        case '=': return {0x0D, false};
        case '+': return {0x0D, true};
        case '[': return {0x1A, false};
        case '{': return {0x1A, true};
        case ']': return {0x1B, false};
        case '}': return {0x1B, true};
        case ';': return {0x27, false};
        case ':': return {0x27, true};
        case '\'': return {0x28, false};
        case '"': return {0x28, true};
        case '`': return {0x29, false};
        case '~': return {0x29, true};
        case '\\': return {0x2B, false};
        case '|': return {0x2B, true};
        case ',': return {0x33, false};
        case '<': return {0x33, true};
        case '.': return {0x34, false};
        case '>': return {0x34, true};
        case '/': return {0x35, false};
        case '?': return {0x35, true};
        default: return {0x39, false};  // space
    }
}

// Control bytes. 0x08 and 0x0A are ambiguous on terminals: read as Ctrl-H
// and Ctrl-Enter; Backspace sends 0x7F and Enter 0x0D.
bool control_key_event(unsigned char b, KeyEvent* ev) {
    *ev = KeyEvent{};
    switch (b) {
        case 0x0D: ev->scan = 0x1C; ev->ch = 0x0D; return true;
        case 0x09: ev->scan = 0x0F; ev->ch = 0x09; return true;
        case 0x7F: ev->scan = 0x0E; ev->ch = 0x08; return true;
        case 0x1B: ev->scan = 0x01; ev->ch = 0x1B; return true;
        case 0x0A: ev->scan = 0x1C; ev->ch = 0x0A; ev->ctrl = CS_LEFT_CTRL; return true;
        case 0x00: ev->scan = 0x03; ev->ctrl = CS_LEFT_CTRL; return true;
        case 0x1C: ev->scan = 0x2B; ev->ch = b; ev->ctrl = CS_LEFT_CTRL; return true;
        case 0x1D: ev->scan = 0x1B; ev->ch = b; ev->ctrl = CS_LEFT_CTRL; return true;
        // Scan 0x07 is the '6' key; its KBDMAP row carries the matching Ctrl code 0x071E.
        case 0x1E: ev->scan = 0x07; ev->ch = b; ev->ctrl = CS_LEFT_CTRL; return true;
        case 0x1F: ev->scan = 0x0C; ev->ch = b; ev->ctrl = CS_LEFT_CTRL; return true;
        default: break;
    }
    // Tab, Ctrl-Enter and Enter (0x09, 0x0A, 0x0D) lie in this range but were taken by the switch
    // above. Byte 0x03 becomes 'c', scan 0x2E, with Ctrl.
    if (b >= 0x01 && b <= 0x1A) {  // Ctrl + letter
        ev->scan = us_key(static_cast<unsigned char>('a' + b - 1)).scan;
        ev->ch = b;
        ev->ctrl = CS_LEFT_CTRL;
        return true;
    }
    return false;
}

// The parameter is one more than a bit mask: 6 gives mask 5, which is Shift (1) plus Ctrl (4).
// Values below 2 mean no modifier.
uint32_t modifier_state(int param) {
    if (param < 2) return 0;
    int m = param - 1;
    uint32_t k = 0;
    if (m & 1) k |= CS_SHIFT;
    if (m & (2 | 8)) k |= CS_LEFT_ALT;  // Alt, Meta
    if (m & 4) k |= CS_LEFT_CTRL;
    return k;
}

// The scan code of a sequence's final byte (and first parameter for '~');
// 0 when the sequence names no key of the PC keyboard.
uint8_t sequence_scan(char final_byte, int first) {
    switch (final_byte) {
        case 'A': return 0x48;
        case 'B': return 0x50;
        case 'C': return 0x4D;
        case 'D': return 0x4B;
        case 'H': return 0x47;
        case 'F': return 0x4F;
        case 'E': case 'G': return 0x4C;  // keypad 5
        case 'P': return 0x3B;
        case 'Q': return 0x3C;
        case 'R': return 0x3D;
        case 'S': return 0x3E;
        case 'Z': return 0x0F;  // back tab
        case 'M': return 0x1C;  // keypad Enter in application mode
        case '~': break;
        default: return 0;
    }
    // The numbers of the function keys have gaps, so they need separate ranges: 11..15 map to
    // 0x3B..0x3F, 17..21 to 0x40..0x44, and 23 and 24 to 0x57 and 0x58.
    switch (first) {
        case 1: case 7: return 0x47;
        case 2: return 0x52;
        case 3: return 0x53;
        case 4: case 8: return 0x4F;
        case 5: return 0x49;
        case 6: return 0x51;
        case 11: case 12: case 13: case 14: case 15: return static_cast<uint8_t>(0x3B + first - 11);
        case 17: case 18: case 19: case 20: case 21: return static_cast<uint8_t>(0x40 + first - 17);
        case 23: return 0x57;
        case 24: return 0x58;
        default: return 0;
    }
}

}  // namespace

// Handles three groups: control bytes, printable ASCII by its US key, and other characters through
// code page 866. U+0440 becomes byte 0xE0, which sits on the 'h' key, so the event has scan 0x23
// without Shift.
bool char_key_event(char32_t c, KeyEvent* ev) {
    if (c < 0x20 || c == 0x7F) return control_key_event(static_cast<unsigned char>(c), ev);
    *ev = KeyEvent{};
    if (c < 0x7F) {
        UsKey k = us_key(static_cast<unsigned char>(c));
        ev->scan = k.scan;
        ev->ch = static_cast<uint8_t>(c);
        ev->ctrl = k.shift ? uint32_t{CS_SHIFT} : 0u;
        return true;
    }
    int b = unicode_to_cp866(c);
    // Catches the -1 of a character that code page 866 lacks.
    if (b < 0x80) return false;
    // These defaults stand when layout_key_of finds no key, as for a box drawing character,
    // because it then leaves both outputs alone.
    uint8_t scan = 0x39;
    bool shift = false;
    layout_key_of(static_cast<unsigned char>(b), &scan, &shift);
    ev->scan = scan;
    ev->ch = static_cast<uint8_t>(b);
    ev->ctrl = shift ? uint32_t{CS_SHIFT} : 0u;
    return true;
}

// Bytes left over from an earlier call stay in front of the new ones, so a sequence split between
// two reads is still recognised. The loop ends because decode_one removes at least one byte
// whenever it returns true.
void KeyDecoder::feed(const unsigned char* bytes, size_t n, Sink sink, void* ctx) {
    buf_.append(reinterpret_cast<const char*>(bytes), n);
    while (!buf_.empty() && decode_one(sink, ctx)) {
    }
}

bool KeyDecoder::decode_one(Sink sink, void* ctx) {
    const auto* p = reinterpret_cast<const unsigned char*>(buf_.data());
    size_t n = buf_.size();
    KeyEvent ev;
    if (p[0] != 0x1B) {
        char32_t c;
        size_t used = utf8_decode(p, n, &c);
        // A character cut in the middle stays in the buffer until more bytes arrive or flush drops
        // it.
        if (used == 0) return false;
        if (char_key_event(c, &ev)) sink(ctx, ev);
        buf_.erase(0, used);
        return true;
    }
    // A lone ESC may still open a sequence; flush decides once the terminal is quiet.
    if (n == 1) return false;
    if (p[1] == 0x1B) {  // Esc Esc: the first is a key of its own
        control_key_event(0x1B, &ev);
        sink(ctx, ev);
        // Only the first ESC is removed, since the second may begin a sequence or an Alt
        // combination.
        buf_.erase(0, 1);
        return true;
    }
    if (p[1] != '[' && p[1] != 'O') {  // Alt + character
        char32_t c;
        size_t used = utf8_decode(p + 1, n - 1, &c);
        // The character after ESC may itself be several bytes long; ESC stays buffered with it so
        // that Alt is not lost.
        if (used == 0) return false;
        if (char_key_event(c, &ev)) {
            ev.ctrl |= CS_LEFT_ALT;
            sink(ctx, ev);
        }
        buf_.erase(0, 1 + used);
        return true;
    }
    // CSI or SS3: parameters (0x30-0x3F), intermediates (0x20-0x2F), final.
    size_t i = 2;
    // This form has to be caught before the general parser, which would take the second '[' as the
    // final byte and leave the letter to be read as typed text.
    if (p[1] == '[' && n > 2 && p[2] == '[') {  // Linux console F1..F5: ESC [ [ A..E
        if (n < 4) return false;
        if (p[3] >= 'A' && p[3] <= 'E') {
            ev.scan = static_cast<uint8_t>(0x3B + p[3] - 'A');
            sink(ctx, ev);
        }
        buf_.erase(0, 4);
        return true;
    }
    bool private_marker = false;
    std::vector<int> params;
    // -1 means that no digit has been seen since the last separator, which keeps an empty
    // parameter apart from a written 0.
    int cur = -1;
    for (; i < n; ++i) {
        unsigned char b = p[i];
        if (b >= '0' && b <= '9') {
            cur = (cur < 0 ? 0 : cur) * 10 + (b - '0');
            // The cap keeps a long run of digits from overflowing the int.
            if (cur > 9999) cur = 9999;
        } else if (b == ';') {
            // An empty parameter counts as 1, so "ESC [ ; 5 A" gives the list 1, 5.
            params.push_back(cur < 0 ? 1 : cur);
            cur = -1;
        } else if ((b >= 0x3C && b <= 0x3F) || b == ':') {
            private_marker = true;  // mouse reports, sub-parameters and other private forms
        } else if (b >= 0x20 && b <= 0x2F) {
            private_marker = true;
        } else {
            break;
        }
    }
    if (i >= n) {
        // An over-long run can never become a key: drop it rather than grow.
        if (n > 64) buf_.clear();
        // Nothing has been consumed, so the next feed parses again from the ESC. After the clear
        // above, false ends the loop in feed.
        return false;
    }
    if (cur >= 0) params.push_back(cur);
    unsigned char final_byte = p[i];
    buf_.erase(0, i + 1);
    // Such a sequence is already out of the buffer and gives no key; true lets feed go on with the
    // bytes behind it.
    if (final_byte < 0x40 || final_byte > 0x7E || private_marker) return true;  // not a key
    // Without parameters the first counts as 1. In "ESC [ 5 ; 5 ~" the first 5 selects scan 0x49
    // and the second, as modifier, means Ctrl.
    int first = params.empty() ? 1 : params[0];
    int mod = params.size() >= 2 ? params[1] : (p[1] == 'O' && !params.empty() ? params[0] : 1);
    uint8_t scan = sequence_scan(static_cast<char>(final_byte), first);
    if (scan == 0) return true;
    ev.scan = scan;
    ev.ctrl = modifier_state(mod);
    if (scan == 0x0F) ev.ctrl |= CS_SHIFT;  // back tab is Shift-Tab
    if (scan == 0x1C) ev.ch = 0x0D;
    sink(ctx, ev);
    return true;
}

// Ends the wait for more bytes: whatever is pending is turned into a key or discarded, and
// pending() is false afterwards.
void KeyDecoder::flush(Sink sink, void* ctx) {
    if (buf_.empty()) return;
    KeyEvent ev;
    if (buf_[0] == 0x1B) {
        if (buf_.size() == 1) {
            control_key_event(0x1B, &ev);
            sink(ctx, ev);
        } else if (buf_.size() == 2 && (buf_[1] == '[' || buf_[1] == 'O')) {
            if (char_key_event(static_cast<unsigned char>(buf_[1]), &ev)) {
                ev.ctrl |= CS_LEFT_ALT;
                sink(ctx, ev);
            }
        }
    }
    // Reached for the recognised forms too, and it is what discards longer cut sequences and
    // incomplete UTF-8 characters.
    buf_.clear();
}

}  // namespace zepa
