// Code page 866 as q7msg needs it: the letter conversions to and from code
// page 1251 (Cyrillic letters only, every other byte unchanged), and the
// mapping between code page 866 and UTF-8 for built-in texts and for the
// console when it speaks UTF-8.
#pragma once

#include <optional>
#include <string>

namespace q7msg {

// 1251 -> 866: 0xC0..0xEF minus 0x40, 0xF0..0xFF minus 0x10, Ё and ё.
unsigned char msgc_to866(unsigned char c);
// 866 -> 1251: the inverse of msgc_to866 on the letters.
unsigned char msgc_to1251(unsigned char c);
std::string to1251(const std::string& s866);

// The Unicode code point of a code page 866 byte.
char32_t cp866_to_unicode(unsigned char c);
// The code page 866 byte of a code point, or nothing when 866 lacks it.
std::optional<unsigned char> unicode_to_cp866(char32_t u);

// UTF-8 text to code page 866; nothing when the text is not valid UTF-8 or
// holds a character that 866 lacks (`bad` then gets its byte offset).
std::optional<std::string> utf8_to_cp866(const std::string& u8, size_t* bad = nullptr);
std::string cp866_to_utf8(const std::string& s866);

}  // namespace q7msg
