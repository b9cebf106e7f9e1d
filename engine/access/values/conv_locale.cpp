// Number formatting and reading in the "C" locale whatever locale the
// application has chosen: the decimal point is always '.', and the format's
// own decimal point character is put in afterwards.
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "conv.h"

namespace zepa {
namespace {

locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Switches the calling thread to the "C" locale for its lifetime.
class CLocaleScope {
public:
    CLocaleScope() : previous_(c_locale() ? uselocale(c_locale()) : static_cast<locale_t>(nullptr)) {}
    ~CLocaleScope() {
        if (previous_) uselocale(previous_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

}  // namespace

int conv_snprintf_c(char* out, size_t size, const char* pattern, ...) {
    CLocaleScope scope;
    va_list args;
    va_start(args, pattern);
    const int n = std::vsnprintf(out, size, pattern, args);
    va_end(args);
    return n;
}

double conv_strtod_c(const char* text, char** end) {
    if (c_locale()) return strtod_l(text, end, c_locale());
    CLocaleScope scope;
    return std::strtod(text, end);
}

}  // namespace zepa
