/*
 * Splits appended text at line ends: "a\nb" followed by "c" leaves the lines "a" and "bc".
 */
#include "text_lines.h"

namespace zepa {

void TextLines::append(std::string_view text) {
    if (lines.empty()) lines.emplace_back();
    for (;;) {
        size_t nl = text.find('\n');
        lines.back().append(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        lines.emplace_back();
        text.remove_prefix(nl + 1);
    }
}

}  // namespace zepa
