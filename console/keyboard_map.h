// The PC keyboard: KEYCODE (scan code * 256 + code page 866 character), the
// BIOS-style key translation table KBDMAP, the Russian layout and the
// shift-state bits.
//
// A key press reaches the translation as a KeyEvent (scan code, character,
// control-key state), the same whichever way it was read: the terminal
// decoder (key_decoder.h) makes them from escape sequences and UTF-8.
#pragma once

#include <cstdint>

namespace zepa {

using KEYCODE = uint16_t;

namespace key {
constexpr KEYCODE Esc = 0x011B, Enter = 0x1C0D, Backspace = 0x0E08, Tab = 0x0F09;
constexpr KEYCODE F1 = 0x3B00, F10 = 0x4400, F11 = 0x8500, F12 = 0x8600;
constexpr KEYCODE Up = 0x4800, Down = 0x5000, Left = 0x4B00, Right = 0x4D00;
constexpr KEYCODE Home = 0x4700, End = 0x4F00, PgUp = 0x4900, PgDn = 0x5100;
constexpr KEYCODE Ins = 0x5200, Del = 0x5300;
}  // namespace key

// Control-key state of a key event.
enum CtrlState : uint32_t {
    CS_RIGHT_ALT = 0x01,
    CS_LEFT_ALT = 0x02,
    CS_RIGHT_CTRL = 0x04,
    CS_LEFT_CTRL = 0x08,
    CS_SHIFT = 0x10,
    CS_NUMLOCK = 0x20,
    CS_SCROLLLOCK = 0x40,
    CS_CAPSLOCK = 0x80,
};

struct KeyEvent {
    uint8_t scan = 0;
    uint8_t ch = 0;        // code page 866; 0 when the key brings none
    uint32_t ctrl = 0;     // CtrlState bits
    uint16_t repeat = 1;
    bool down = true;
};

// One row of KBDMAP, indexed by scan code 0..88.
struct KbdRow {
    uint16_t kind;      // 0: nothing; bit 0x40: nothing without a character
    uint16_t alt_scan;
    uint32_t ctrl_code;
    uint32_t shift_code;
};
constexpr int KBDMAP_ROWS = 89;
const KbdRow& kbdmap_row(int scan);

// The Latin -> Cyrillic layout (68 pairs, first match wins); unchanged when
// the character has no pair.
unsigned char layout_translate(unsigned char c);
// The reverse: the US key (scan code, Shift) whose layout character is c;
// false when none.
bool layout_key_of(unsigned char c, uint8_t* scan, bool* shift);

// The keyboard translation state: layout flag, the scan codes of the last two
// presses (for the double-Shift toggle) and the last control-key state.
class KeyTranslator {
public:
    using Sink = void (*)(void* ctx, KEYCODE code);
    using Beep = void (*)(void* ctx);

    // Handles one event; each resulting code goes to `sink` (repeat times).
    void handle(const KeyEvent& ev, Sink sink, void* ctx, Beep beep = nullptr);
    // The code of one press, updating the layout state machine; 0 for none.
    KEYCODE translate_press(uint8_t scan, uint8_t ch, uint32_t ctrl, Beep beep, void* ctx);

    bool layout() const { return layout_; }
    void set_layout(bool on) { layout_ = on; }
    uint32_t last_ctrl() const { return last_ctrl_; }
    // SHIFTSTATE of the BIOS built from the last control-key state.
    uint16_t shift_state() const;

private:
    bool layout_ = false;
    uint8_t prev_scan_ = 0, prev2_scan_ = 0;
    uint32_t last_ctrl_ = 0;
};

}  // namespace zepa
