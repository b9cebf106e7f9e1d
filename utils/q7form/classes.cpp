#include "classes.h"

#include <cstring>

namespace q7form {

namespace {

constexpr bool in(const char* set, unsigned c) {
    for (; *set; ++set)
        if (static_cast<unsigned char>(*set) == c) return true;
    return false;
}

constexpr std::uint8_t classify(unsigned c) {
    if (in("\t\n\x0C\r\x1A \xFF", c) || c == 0) return FC_BLANK;
    if (in("!,.:;?", c)) return FC_DELIMITER;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return FC_LATIN | (in("AEIJOUYaeijouy", c) ? FC_VOWEL : FC_CONSONANT);
    if ((c >= 0x80 && c <= 0xAF) || (c >= 0xE0 && c <= 0xF1)) {
        // А Е И О У Ы Э Ю Я, а е и о у ы э ю я, Ё ё
        if (in("\x80\x85\x88\x8E\x93\x9B\x9D\x9E\x9F\xA0\xA5\xA8\xAE\xE3\xEB\xED\xEE\xEF\xF0\xF1", c))
            return FC_CYRILLIC | FC_VOWEL;
        // Ъ Ь ъ ь
        if (in("\x9A\x9C\xEA\xEC", c)) return FC_CYRILLIC | FC_CONSONANT | FC_SIGN;
        return FC_CYRILLIC | FC_CONSONANT;
    }
    return FC_OTHER;
}

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) t[c] = classify(c);
    return t;
}

}  // namespace

const std::array<std::uint8_t, 256> FORM_CLASSES = make_classes();

bool is_quote(char c) { return c != '\0' && std::strchr("\"'()[]{}<>", c) != nullptr; }

}  // namespace q7form
