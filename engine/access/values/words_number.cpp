// Whole numbers in words (q7numtxt): groups of three digits from the
// trillions down, each with its scale word in the form its plural class
// asks for; ordinals make only the last word ordinal.
#include <cmath>
#include <algorithm>
#include <cstring>

#include "cp866_literal.h"
#include "words.h"
#include "export.h"

namespace zepa {
namespace {

// Indexed by group number, from units at 0 to trillions at 4; groups in num_words must have as
// many entries.
constexpr int64_t SCALES[] = {1, 1000, 1000000, 1000000000, 1000000000000};

// Hundreds, tens and units (a teen as one word) of v < 1000.
int split_below_1000(int64_t v, int64_t parts[3]) {
    int64_t h = v / 100 * 100, t = v % 100 / 10 * 10, u = v % 10;
    // Merges a ten with its units so that a teen is one word: 111 gives 100 and 11, and 10 gives
    // just 10.
    if (t == 10) {
        u += 10;
        t = 0;
    }
    int n = 0;
    for (const int64_t p : {h, t, u}) {
        if (p) parts[n++] = p;
    }
    // Zero still yields one part; otherwise it would have no word at all.
    if (n == 0) parts[n++] = 0;
    return n;
}

void num_below_1000(std::string& out, int64_t v, bool ordinal, int gender, int gcase) {
    int64_t parts[3];
    const int n = split_below_1000(v, parts);
    for (int i = 0; i < n; ++i) {
        const bool last = i == n - 1;
        if (i) out += ' ';
        // In an ordinal the words before the last stay cardinal and nominative: 21 gives "двадцать
        // первый". In a cardinal each part takes the gender and case asked for.
        if (ordinal && !last) num_word_form(out, parts[i], false, W_MASC, W_NOM);
        else num_word_form(out, parts[i], ordinal, gender, gcase);
    }
}

// The genitive run of a compound ordinal ("двухсоттысячный"), without blanks.
void num_compound(std::string& out, int64_t v) {
    int64_t parts[3];
    const int n = split_below_1000(v, parts);
    for (int i = 0; i < n; ++i) {
        // 1, 90 and 100 have fixed forms here in place of the genitive: 21 gives "двадцатиодно",
        // to which num_words adds the ordinal scale word.
        if (parts[i] == 1) out += CP866("одно");
        else if (parts[i] == 90) out += CP866("девяносто");
        else if (parts[i] == 100) out += CP866("сто");
        else num_word_form(out, parts[i], false, W_MASC, W_GEN);
    }
}

void scale_word(std::string& out, int64_t scale, int plural_class, int gcase) {
    const bool nom_acc = gcase == W_NOM || gcase == W_ACC;
    if (plural_class == 0) num_word_form(out, scale, false, W_MASC, gcase);
    else if (nom_acc) num_word_form(out, scale, false, plural_class == 1 ? W_MASC : W_PLURAL, W_GEN);
    else num_word_form(out, scale, false, W_PLURAL, gcase);
}

}  // namespace

int num_plural_class(uint64_t n) {
    const uint64_t u = n % 100;
    // Teens must be caught before the last digit is looked at, or 11 would count as 1 and 12 as 2.
    if (u >= 11 && u <= 19) return 2;
    const uint64_t d = u % 10;
    return d == 1 ? 0 : (d >= 2 && d <= 4) ? 1 : 2;
}

// n must stay below 10^15: the top group takes whatever is left above the trillions, and the
// helpers expect fewer than 1000 there.
int num_words(std::string& out, uint64_t n, bool ordinal, int gender, int gcase) {
    int64_t groups[5];
    uint64_t rest = n;
    for (int g = 4; g >= 0; --g) {
        groups[g] = static_cast<int64_t>(rest / static_cast<uint64_t>(SCALES[g]));
        rest %= static_cast<uint64_t>(SCALES[g]);
    }
    int top = 0, low = 0;
    for (int g = 4; g >= 0; --g) {
        if (groups[g] && !top) top = g;
    }
    // The lowest non-zero group carries the ordinal ending. For 2000 that is the thousands, for
    // 1001 the units. With n = 0 both top and low stay 0.
    for (int g = 0; g <= 4; ++g) {
        if (groups[g]) {
            low = g;
            break;
        }
    }
    const size_t start = out.size();
    for (int g = top; g >= low; --g) {
        const int64_t v = groups[g];
        // Skips an empty group inside a number, such as the thousands of 1000001, but lets zero
        // itself through.
        if (v == 0 && n != 0) continue;
        // Compares with the starting length, because out may already hold "минус ", which brings
        // its own blank.
        if (out.size() > start) out += ' ';
        const int cls = num_plural_class(static_cast<uint64_t>(v));
        if (!ordinal) {
            // The caller's gender applies to the units group alone; thousands are feminine ("две
            // тысячи") and the higher scales masculine.
            num_below_1000(out, v, false, g == 0 ? gender : g == 1 ? W_FEM : W_MASC, gcase);
            if (g > 0) {
                out += ' ';
                scale_word(out, SCALES[g], cls, gcase);
            }
        } else if (g != low) {
            num_below_1000(out, v, false, g == 1 ? W_FEM : W_MASC, W_NOM);
            out += ' ';
            scale_word(out, SCALES[g], cls, W_NOM);
        } else if (g == 0) {
            num_below_1000(out, v, true, gender, gcase);
        } else {
            num_compound(out, v);
            num_word_form(out, SCALES[g], true, gender, gcase);
        }
    }
    // The class belongs to the whole number, not its last scale word: one million ends in 00 and
    // gives 2.
    return num_plural_class(n);
}

void words_capitalise(std::string& s, int capitals) {
    const auto up = [](char& ch) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 'a' && c <= 'z') ch = static_cast<char>(c - 32);
        else if (c >= 0xA0 && c <= 0xAF) ch = static_cast<char>(c - 32);
        else if (c >= 0xE0 && c <= 0xEF) ch = static_cast<char>(c - 80);
    };
    if (capitals == 8) {
        for (char& ch : s) up(ch);
    } else if (capitals && !s.empty()) {
        up(s[0]);
    }
}

int words_emit(const std::string& s, char* out, int size) {
    // Must come before the subtraction below, which for size 0 would wrap to a huge limit.
    if (!out || size <= 0) return 0;
    const size_t n = std::min(s.size(), static_cast<size_t>(size) - 1);
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace zepa

using namespace zepa;

ZEPA_EXPORT int q7numtxt(double value, int ordinal, int gender, int gcase, int capitals, char* out, int size) {
    if (gender < W_MASC || gender > W_PLURAL) gender = W_MASC;
    if (gcase < W_NOM || gcase > W_PREP) gcase = W_NOM;
    std::string s;
    // Rounding precedes the sign test, so -0.4 becomes a zero that is not below 0 and gets no
    // minus.
    double v = std::round(value);  // half away from zero
    if (v < 0) {
        s += CP866("минус ");
        v = -v;
    }
    int result;
    if (!(v <= WORDS_MAX)) {  // also NaN
        s += CP866("много");
        result = WORDS_TOO_MANY;
    } else {
        result = num_words(s, static_cast<uint64_t>(v), ordinal != 0, gender, gcase);
    }
    words_capitalise(s, capitals);
    words_emit(s, out, size);
    return result;
}
