// Money amounts, dates and decimal fractions in words. Amounts are rounded
// to the digits that are written before they are split into whole and
// fraction, so the fraction never reaches 100 (or 10^decimals) and a
// negative amount carries one sign.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cp866_literal.h"
#include "words.h"
#include "export.h"

namespace zepa {
namespace {

int case_of(unsigned flags) {
    const int c = static_cast<int>(flags & 7u);
    // Three bits can hold 6 and 7, which name no case; both fall back to the nominative.
    return c > W_PREP ? W_NOM : c;
}

// When both bits are set, 0x08 wins and the whole text is capitalised.
int capitals_of(unsigned flags) { return (flags & 0x08) ? 8 : (flags & 0x10) ? 1 : 0; }

std::string_view month_genitive(int month) {
    switch (month) {
    case 1: return CP866("января");
    case 2: return CP866("февраля");
    case 3: return CP866("марта");
    case 4: return CP866("апреля");
    case 5: return CP866("мая");
    case 6: return CP866("июня");
    case 7: return CP866("июля");
    case 8: return CP866("августа");
    case 9: return CP866("сентября");
    case 10: return CP866("октября");
    case 11: return CP866("ноября");
    case 12: return CP866("декабря");
    default: return "?";
    }
}

// Gives stems alone; q7convDoubleTxt adds the ending for the plural class. The default serves 6,
// the largest count that the caller's clamp lets through.
std::string_view fraction_word(int decimals) {
    switch (decimals) {
    case 1: return CP866("десят");
    case 2: return CP866("сот");
    case 3: return CP866("тысячн");
    case 4: return CP866("десятитысячн");
    case 5: return CP866("стотысячн");
    default: return CP866("миллионн");
    }
}

}  // namespace

std::string num_pick_form(const char* list, int plural_class) {
    if (!list) return {};
    // An unknown class, such as -1 or WORDS_TOO_MANY, takes the last form.
    if (plural_class < 0 || plural_class > 2) plural_class = 2;
    const char* slash = std::strchr(list, '/');
    // A list without a slash has no forms and is returned whole.
    if (!slash) return list;
    std::string form(list, slash);
    const char* p = slash;
    // Steps to the slash in front of the wanted form. For class 1 of "рубл/ь/я/ей" that is the
    // second slash, giving "рубл" + "я". A list with too few forms yields the bare stem.
    for (int i = 0; i < plural_class && p; ++i) p = std::strchr(p + 1, '/');
    if (!p) return form;
    const char* end = std::strchr(p + 1, '/');
    form.append(p + 1, end ? end : p + 1 + std::strlen(p + 1));
    return form;
}

}  // namespace zepa

using namespace zepa;

ZEPA_EXPORT int q7convMoneyTxt(double amount, unsigned flags, char* out, int size, const char* units) {
    const int gcase = case_of(flags);
    const unsigned fraction_mode = flags & 0x60;
    const bool whole_part = !(flags & 0x80);
    std::string s;
    int result = -1;
    const double magnitude = std::fabs(amount);
    // Written as a negated <= so that NaN, for which every comparison is false, also ends here and
    // never reaches llround.
    if (!(magnitude <= WORDS_MAX)) {
        if (amount < 0) s += CP866("минус ");
        s += CP866("много");
        result = WORDS_TOO_MANY;
    } else if (whole_part || fraction_mode) {
        // Rounds to hundredths before splitting: 1.999 becomes 200, hence 2 and 00. At WORDS_MAX
        // the product is 9.99e16, which still fits in 64 bits.
        const auto cents = static_cast<uint64_t>(std::llround(magnitude * 100));
        const uint64_t whole = cents / 100, fraction = cents % 100;
        // Tests the rounded amount, so -0.001 comes out as zero without a minus.
        if (amount < 0 && cents > 0) s += CP866("минус ");
        if (whole_part) {
            result = num_words(s, whole, false, W_MASC, gcase);
            if (units) s += " " + num_pick_form(units, result);
        }
        if (fraction_mode) {
            // The separating blank depends on what is already there: none after "минус ", which
            // ends in one, and none when the text is still empty.
            if (!s.empty() && s.back() != ' ') s += ' ';
            if (fraction_mode == 0x20) {
                char digits[8];
                std::snprintf(digits, sizeof digits, "%02u", static_cast<unsigned>(fraction));
                s += digits;
                // Replaces the class of the whole part, so the caller gets the class of the last
                // number written.
                result = num_plural_class(fraction);
            } else {
                result = num_words(s, fraction, false, W_FEM, gcase);
            }
            // Skips the first list and its NUL to reach the fraction units; units must therefore
            // hold two terminated strings whenever a fraction is written.
            if (units) s += " " + num_pick_form(units + std::strlen(units) + 1, result);
        }
    }
    words_capitalise(s, capitals_of(flags));
    words_emit(s, out, size);
    return result;
}

ZEPA_EXPORT char* q7convDateTxt(int yyyymmdd, unsigned flags, char* out, int size) {
    // Takes the date apart by decimal digits without checking it: 20240315 gives day 15, month 3
    // and year 2024.
    const int day = yyyymmdd % 100, month = yyyymmdd / 100 % 100, year = yyyymmdd / 10000;
    std::string s;
    num_words(s, static_cast<uint64_t>(std::abs(day)), true, W_NEUT, case_of(flags));
    s += ' ';
    s += month_genitive(month);
    s += ' ';
    // The year agrees with "года", so its case is fixed and the flags do not reach it.
    num_words(s, static_cast<uint64_t>(std::abs(year)), true, W_MASC, W_GEN);
    s += CP866(" года");
    words_capitalise(s, capitals_of(flags));
    const int n = words_emit(s, out, size);
    return out ? out + n : out;
}

ZEPA_EXPORT int q7convDoubleTxt(double value, int decimals, unsigned flags, char* out, int size) {
    decimals = decimals < 0 ? 0 : decimals > 6 ? 6 : decimals;
    std::string s;
    const double magnitude = std::fabs(value);
    if (!(magnitude <= WORDS_MAX)) {
        if (value < 0) s += CP866("минус ");
        s += CP866("много");
    } else {
        uint64_t scale = 1;
        for (int i = 0; i < decimals; ++i) scale *= 10;
        // Split first and round the fraction, carrying into the whole part,
        // so that no product leaves the 64-bit range.
        const double whole_part = std::floor(magnitude);
        uint64_t whole = static_cast<uint64_t>(whole_part);
        // The fraction is scaled apart from the whole part, because 9.99e14 times 10^6 would
        // overflow 64 bits.
        uint64_t fraction = static_cast<uint64_t>(std::llround((magnitude - whole_part) * static_cast<double>(scale)));
        // 2.996 with two decimals rounds to 100 hundredths, which carries to 3 and 0. With no
        // decimals scale is 1, so this same carry rounds 2.5 up to 3.
        if (fraction >= scale) {
            ++whole;
            fraction = 0;
        }
        const bool nonzero = whole || fraction;
        if (flags & 0x100) {
            // Dropping a zero digit must also lower decimals, as that picks the fraction word: 10
            // hundredths become 1 tenth. A zero fraction runs down to no decimals and loses its
            // part of the text.
            while (decimals > 0 && fraction % 10 == 0) {
                fraction /= 10;
                --decimals;
            }
        }
        if (value < 0 && nonzero) s += CP866("минус ");
        // Feminine before "целая", masculine when the number stands alone.
        const int cls = num_words(s, whole, false, decimals ? W_FEM : W_MASC, W_NOM);
        if (decimals) {
            s += CP866(" цел");
            s += cls == 0 ? CP866("ая ") : CP866("ых ");
            const int fcls = num_words(s, fraction, false, W_FEM, W_NOM);
            s += ' ';
            s += fraction_word(decimals);
            s += fcls == 0 ? CP866("ая") : CP866("ых");
        }
    }
    words_capitalise(s, capitals_of(flags));
    return words_emit(s, out, size);
}
