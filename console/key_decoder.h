// Terminal input -> key events. The terminal sends UTF-8 text, control bytes
// and escape sequences (CSI "ESC [", SS3 "ESC O", with xterm modifier
// parameters ";2" Shift, ";3" Alt, ";5" Ctrl); the decoder turns them into
// the key events of a PC keyboard (scan code, code page 866 character,
// control-key state) for the key translation (keyboard_map.h).
//
// A lone ESC cannot be told from the start of a sequence until no byte
// follows for a moment: the decoder keeps it pending and the reader calls
// flush() once the terminal has been quiet (about 30 ms). ESC followed by a
// character is that character with Alt; ESC ESC is two Esc keys.
#pragma once

#include <cstddef>
#include <string>

#include "keyboard_map.h"

namespace zepa {

class KeyDecoder {
public:
    using Sink = void (*)(void* ctx, const KeyEvent& ev);

    void feed(const unsigned char* bytes, size_t n, Sink sink, void* ctx);
    // True while the bytes seen so far may still continue a sequence.
    bool pending() const { return !buf_.empty(); }
    // Takes the pending bytes as they stand: a lone ESC is the Esc key,
    // "ESC [" and "ESC O" are Alt-[ and Alt-O, a cut sequence is dropped.
    void flush(Sink sink, void* ctx);

private:
    // Decodes from the start of buf_; false when more bytes are needed.
    bool decode_one(Sink sink, void* ctx);
    std::string buf_;
};

// The key event of one character typed on a US keyboard: ASCII letters,
// digits and symbols with their scan codes (Shift for capitals and shifted
// symbols), the control bytes as Enter, Tab, Backspace and Ctrl keys, and a
// code page 866 letter with the scan code of its key in the Russian layout
// (0x39 for a character without a key). False when the character gives no
// key.
bool char_key_event(char32_t c, KeyEvent* ev);

}  // namespace zepa
