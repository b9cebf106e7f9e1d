// Code page 866 <-> Unicode for the terminal: the screen holds code page 866
// cells, the terminal speaks UTF-8 in both directions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zepa {

// The character a cell byte shows: PC glyphs for the control bytes 0x01-0x1F
// and 0x7F (a text screen shows them as pictures, not as controls), 0x00 as a
// space, box drawing in 0xB0-0xDF.
char32_t cp866_to_unicode(unsigned char c);

// The code page 866 byte of a Unicode character, or -1 when it has none.
// ASCII maps to itself (the control range too).
int unicode_to_cp866(char32_t u);

// Appends the UTF-8 form of a cell byte.
void cp866_append_utf8(std::string& out, unsigned char c);

// UTF-8 -> code page 866 for whole strings (unknown characters become '?',
// broken sequences too) and back.
std::string utf8_to_cp866(const std::string& utf8);
std::string cp866_to_utf8(const std::string& cp866);

// Decodes one UTF-8 character from s[0..n). Returns the bytes it takes: 0 when
// the sequence is still incomplete, or 1 with U+FFFD for a byte that cannot
// start or continue a character.
size_t utf8_decode(const unsigned char* s, size_t n, char32_t* out);

}  // namespace zepa
