// Character classes of Q7FORM, for code page 866 text (FORM_CLASSES).
#pragma once

#include <array>
#include <cstdint>

namespace q7form {

enum : std::uint8_t {
    FC_CYRILLIC = 0x01,   // 0x80-0xAF, 0xE0-0xF1
    FC_LATIN = 0x02,      // A-Z, a-z
    FC_DELIMITER = 0x04,  // ! , . : ; ?
    FC_BLANK = 0x08,      // 0x00, tab, LF, 0x0C, CR, 0x1A, blank, 0xFF
    FC_VOWEL = 0x10,      // Latin A E I J O U Y, Cyrillic А Е И О У Ы Э Ю Я Ё, both cases
    FC_CONSONANT = 0x20,  // every other letter
    FC_OTHER = 0x40,      // everything else: digits, other punctuation, pseudographics
    FC_SIGN = 0x80,       // Ъ Ь ъ ь (consonants too)
};

extern const std::array<std::uint8_t, 256> FORM_CLASSES;

inline std::uint8_t form_class(char c) { return FORM_CLASSES[static_cast<unsigned char>(c)]; }
inline bool is_blank(char c) { return form_class(c) & FC_BLANK; }
inline bool is_delimiter(char c) { return form_class(c) & FC_DELIMITER; }
inline bool is_vowel(char c) { return form_class(c) & FC_VOWEL; }
inline bool is_consonant(char c) { return form_class(c) & FC_CONSONANT; }
inline bool is_sign(char c) { return form_class(c) & FC_SIGN; }
// Quote and bracket characters: " ' ( ) [ ] { } < >
bool is_quote(char c);

}  // namespace q7form
