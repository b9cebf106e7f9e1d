// Terminal bytes -> PC key codes, and the key translation on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_decoder.h"
#include "keyboard_map.h"

namespace zepa {
namespace {

// Collects the key codes of one run. The decoder calls on_event for each decoded event, the
// translator turns it into codes and sink appends them. The context pointer is the Keys object
// itself, so it must stay in place and alive during feed and flush. The translator keeps layout
// and shift state between events, so separate runs need separate objects.
struct Keys {
    KeyTranslator translator;
    std::vector<KEYCODE> codes;
    static void sink(void* ctx, KEYCODE k) { static_cast<Keys*>(ctx)->codes.push_back(k); }
    static void on_event(void* ctx, const KeyEvent& ev) {
        auto* self = static_cast<Keys*>(ctx);
        self->translator.handle(ev, sink, self);
    }
};

// Runs bytes through a fresh decoder and translator, either in one feed or one byte per feed. Both
// ways must give the same codes, because a terminal read may split a sequence anywhere.
std::vector<KEYCODE> decode(const std::string& bytes, bool byte_by_byte = false) {
    Keys k;
    KeyDecoder d;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (byte_by_byte)
        for (size_t i = 0; i < bytes.size(); ++i) d.feed(p + i, 1, Keys::on_event, &k);
    else
        d.feed(p, bytes.size(), Keys::on_event, &k);
    // Ends the input: a lone Esc is held back as a possible start of a sequence, and without the
    // flush its 0x011B would be missing from the result.
    d.flush(Keys::on_event, &k);
    return k.codes;
}

struct Case {
    const char* name;
    // A std::string rather than a char pointer, since the Ctrl-2 case is a single zero byte, which
    // a C string would read as empty.
    std::string bytes;
    std::vector<KEYCODE> codes;
};

// A code holds the scan code in its high byte and the character in its low byte: 0x1E61 is scan
// 0x1E with 'a' (0x61), and Up is 0x4800 because it has no character. In the sequences the number
// after the semicolon is the modifier: 2 Shift, 3 Alt, 5 Ctrl. Cyrillic arrives as UTF-8 and
// leaves as code page 866, so D0 B9 (й) becomes 0xA9 on scan 0x10, giving 0x10A9. An empty list
// means the bytes give no key at all.
const std::vector<Case> kCases = {
    {"letter", "a", {0x1E61}},
    {"capital", "A", {0x1E41}},
    {"digit", "1", {0x0231}},
    {"shifted digit", "!", {0x0221}},
    {"space", " ", {0x3920}},
    {"enter", "\r", {0x1C0D}},
    {"tab", "\t", {0x0F09}},
    {"backspace", "\x7f", {0x0E08}},
    {"ctrl-h", "\x08", {0x2308}},
    {"ctrl-enter", "\n", {0x1C0A}},
    {"ctrl-a", "\x01", {0x1E01}},
    {"ctrl-c is a key, not a signal", "\x03", {0x2E03}},
    {"ctrl-m is enter", "\x0d", {0x1C0D}},
    {"ctrl-2", std::string(1, '\0'), {0x0300}},
    {"ctrl-backslash", "\x1c", {0x2B1C}},
    {"ctrl-]", "\x1d", {0x1B1D}},
    {"ctrl-6", "\x1e", {0x071E}},
    {"ctrl-minus", "\x1f", {0x0C1F}},
    {"lone esc", "\x1b", {0x011B}},
    {"esc esc", "\x1b\x1b", {0x011B, 0x011B}},
    {"alt-x", "\x1bx", {0x2D00}},
    {"alt-enter gives nothing", "\x1b\r", {}},
    {"up", "\x1b[A", {0x4800}},
    {"down", "\x1b[B", {0x5000}},
    {"right", "\x1b[C", {0x4D00}},
    {"left", "\x1b[D", {0x4B00}},
    {"home csi", "\x1b[H", {0x4700}},
    {"end csi", "\x1b[F", {0x4F00}},
    {"home ss3", "\x1bOH", {0x4700}},
    {"home tilde", "\x1b[1~", {0x4700}},
    {"end tilde", "\x1b[4~", {0x4F00}},
    {"ins", "\x1b[2~", {0x5200}},
    {"del", "\x1b[3~", {0x5300}},
    {"pgup", "\x1b[5~", {0x4900}},
    {"pgdn", "\x1b[6~", {0x5100}},
    {"keypad 5", "\x1b[E", {0x4C00}},
    {"f1 ss3", "\x1bOP", {0x3B00}},
    {"f4 ss3", "\x1bOS", {0x3E00}},
    {"f5", "\x1b[15~", {0x3F00}},
    {"f6", "\x1b[17~", {0x4000}},
    {"f10", "\x1b[21~", {0x4400}},
    {"f11", "\x1b[23~", {0x8500}},
    {"f12", "\x1b[24~", {0x8600}},
    {"linux f1", "\x1b[[A", {0x3B00}},
    {"linux f5", "\x1b[[E", {0x3F00}},
    {"shift-f1", "\x1b[1;2P", {0x5400}},
    {"ctrl-pgup", "\x1b[5;5~", {0x8400}},
    {"ctrl-up", "\x1b[1;5A", {0x8D00}},
    {"alt-up", "\x1b[1;3A", {0x9800}},
    {"shift-up is up", "\x1b[1;2A", {0x4800}},
    {"ctrl-left", "\x1b[1;5D", {0x7300}},
    {"ctrl-del", "\x1b[3;5~", {0x9300}},
    {"back tab", "\x1b[Z", {0x0F00}},
    {"shift-f11", "\x1b[23;2~", {0x8700}},
    {"alt-f12", "\x1b[24;3~", {0x8C00}},
    {"ctrl-f12", "\x1b[24;5~", {0x8A00}},
    {"alt-f1", "\x1b[1;3P", {0x6800}},
    {"cyrillic on its russian key", "\xd0\xb9", {0x10A9}},
    {"capital cyrillic", "\xd0\x99", {0x1089}},
    {"yo on the grave key", "\xd1\x91", {0x29F1}},
    {"er keeps its scan code", "\xd1\x80", {0x23E0}},
    {"866 character without a key", "\xe2\x84\x96", {0x39FC}},
    {"alt + cyrillic", "\x1b\xd0\xb9", {0x1000}},
    {"mouse report is no key", "\x1b[<0;10;5Ma", {0x1E61}},
    {"unknown sequence is dropped", "\x1b[99~b", {0x3062}},
    {"character without 866 form", "\xe2\x82\xac", {}},
    {"keys in a row", "ab\x1b[Ac", {0x1E61, 0x3062, 0x4800, 0x2E63}},
    {"esc then a sequence", "\x1b\x1b[B", {0x011B, 0x5000}},
};

TEST(KeyDecoder, SequencesGiveTheirKeyCodes) {
    for (const auto& c : kCases) {
        EXPECT_EQ(decode(c.bytes), c.codes) << c.name;
        // The second pass checks that a sequence cut at each byte boundary is put together again,
        // with no early Esc in between.
        EXPECT_EQ(decode(c.bytes, true), c.codes) << c.name << " (one byte per read)";
    }
}

// No flush is called on this decoder, so what it holds back and what it delivers comes from feed
// alone. Esc by itself yields nothing yet, and the later [ and A complete it to one Up key,
// 0x4800.
TEST(KeyDecoder, EscapeStaysPendingUntilTheTerminalIsQuiet) {
    Keys k;
    KeyDecoder d;
    const unsigned char esc = 0x1B, bracket = '[', a = 'A';
    d.feed(&esc, 1, Keys::on_event, &k);
    EXPECT_TRUE(d.pending());
    EXPECT_TRUE(k.codes.empty());
    d.feed(&bracket, 1, Keys::on_event, &k);
    d.feed(&a, 1, Keys::on_event, &k);
    EXPECT_FALSE(d.pending());
    EXPECT_EQ(k.codes, std::vector<KEYCODE>{0x4800});
    // ESC [ with nothing after it is Alt-[.
    EXPECT_EQ(decode("\x1b["), std::vector<KEYCODE>{0x1A00});
}

// A hundred digits never reach a final byte. The decoder must give up by itself, without a flush,
// and must not hand the digits out as typed keys.
TEST(KeyDecoder, EndlessSequenceIsDroppedNotHoarded) {
    Keys k;
    KeyDecoder d;
    std::string junk = "\x1b[" + std::string(100, '1');
    d.feed(reinterpret_cast<const unsigned char*>(junk.data()), junk.size(), Keys::on_event, &k);
    EXPECT_FALSE(d.pending());
    EXPECT_TRUE(k.codes.empty());
}

// The translation on synthetic key events.
KEYCODE press(KeyTranslator& t, uint8_t scan, uint8_t ch, uint32_t ctrl = 0) {
    // No beep callback is passed here; the test of the two Shift keys supplies its own.
    return t.translate_press(scan, ch, ctrl, nullptr, nullptr);
}

// A result of 0 means the press gives no key code, as for Ctrl-1 or Ctrl alone. The checks share
// one translator, so those after set_layout(true) all run under the Russian layout.
TEST(KeyTranslator, TableRulesAndTheRussianLayout) {
    KeyTranslator t;
    EXPECT_EQ(press(t, 0x02, '1', CS_LEFT_CTRL), 0);     // Ctrl-1
    EXPECT_EQ(press(t, 0x1C, '\r', CS_LEFT_ALT), 0);     // Alt-Enter
    EXPECT_EQ(press(t, 0x3B, 0, CS_SHIFT), 0x5400);      // Shift-F1
    EXPECT_EQ(press(t, 0x57, 0, CS_RIGHT_ALT), 0x8B00);  // Alt-F11
    EXPECT_EQ(press(t, 0x57, 0), 0x8500);                // F11
    EXPECT_EQ(press(t, 0x1D, 0, CS_LEFT_CTRL), 0);       // Ctrl alone
    EXPECT_EQ(press(t, 0x59, 'x'), 0);                   // beyond the table
    t.set_layout(true);
    // Under the Russian layout the h key gives р, 0xE0 in code page 866, with a zero high byte,
    // while q keeps its scan code and gives 0x10A9. The decoder's table expects 0x23E0 for the
    // same letter typed as UTF-8.
    EXPECT_EQ(press(t, 0x23, 'h'), 0x00E0);
    EXPECT_EQ(press(t, 0x10, 'q'), 0x10A9);
    // Shift-5 is a colon (0x3A) in the Russian layout, so the '%' passed in is replaced while scan
    // 0x06 stays.
    EXPECT_EQ(press(t, 0x06, '%', CS_SHIFT), 0x063A);
}

// Scan 0x2A is the left Shift and 0x36 the right. A toggle needs one press of each in a row: a
// repeat of the first key spoils the pair, and a third press after a finished pair does not switch
// the layout back.
TEST(KeyTranslator, BothShiftKeysOneAfterTheOtherToggleTheLayout) {
    struct Run {
        std::vector<uint8_t> scans;
        bool layout;
        int beeps;
    };
    const Run runs[] = {
        {{0x2A, 0x36}, true, 1},        // left, right
        {{0x2A, 0x2A, 0x36}, false, 0}, // left held (repeats), then right
        {{0x2A, 0x36, 0x2A}, true, 1},  // left, right, left: once
        {{0x36, 0x2A}, true, 1},
    };
    for (const auto& r : runs) {
        // A new translator for each run, so that neither the layout nor a half-finished pair
        // carries over.
        KeyTranslator t;
        int beeps = 0;
        for (uint8_t s : r.scans)
            t.translate_press(s, 0, CS_SHIFT, [](void* c) { ++*static_cast<int*>(c); }, &beeps);
        EXPECT_EQ(t.layout(), r.layout);
        EXPECT_EQ(beeps, r.beeps);
    }
}

// One event with repeat 3 yields the same code three times. Release events yield no code but still
// update the shift state.
TEST(KeyTranslator, RepeatCountAndShiftState) {
    KeyTranslator t;
    std::vector<KEYCODE> codes;
    KeyEvent ev;
    ev.scan = 0x1E;
    ev.ch = 'a';
    ev.repeat = 3;
    t.handle(ev, [](void* c, KEYCODE k) { static_cast<std::vector<KEYCODE>*>(c)->push_back(k); }, &codes);
    EXPECT_EQ(codes, (std::vector<KEYCODE>{0x1E61, 0x1E61, 0x1E61}));
    KeyEvent release;
    release.down = false;
    release.ctrl = CS_RIGHT_CTRL;
    t.handle(release, [](void*, KEYCODE) { FAIL(); }, nullptr);
    // The state is rebuilt from each event and not added up: 0x04 for right Ctrl, 0x104 for left
    // Ctrl, then 0x249 (0x208 for left Alt, 0x01 for Shift, 0x40 for Caps Lock) with the Ctrl bit
    // gone.
    EXPECT_EQ(t.shift_state(), 0x04);
    release.ctrl = CS_LEFT_CTRL;
    t.handle(release, [](void*, KEYCODE) { FAIL(); }, nullptr);
    EXPECT_EQ(t.shift_state(), 0x104);
    release.ctrl = CS_LEFT_ALT | CS_SHIFT | CS_CAPSLOCK;
    t.handle(release, [](void*, KEYCODE) {}, nullptr);
    EXPECT_EQ(t.shift_state(), 0x208 | 0x01 | 0x40);
}

}  // namespace
}  // namespace zepa
