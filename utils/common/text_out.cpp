/*
 * Formats text in two passes, one to measure and one to write, and hands finished strings to the
 * console library.
 */
#include "text_out.h"

#include <cstdarg>
#include <cstdio>

#include "console_texts.h"

namespace zepa::utils {

std::string strf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Measuring uses up its va_list, so it runs on a copy and args is still unread for the writing
    // pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        // vsnprintf also writes a NUL: "abc" takes 4 bytes here and is cut back to 3 below.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return text;
}

void out(const std::string& text) { q7msg::out866(text); }

}  // namespace zepa::utils
