// Numbers, money, dates and decimals in Russian words (code page 866).
#include <cstring>
#include <string>

#include "access_fixture.h"

namespace {

using access_test::AccessTest;
using access_test::ru;

using Words = AccessTest;

// Runs q7numtxt with a buffer full of '#', so that leftover zeros cannot stand in for a missing
// terminator. The plural class is handed over through cls when the caller asks for it.
std::string num(double v, int ordinal, int gender, int gcase, int capitals = 0, int* cls = nullptr) {
    char out[512];
    std::memset(out, '#', sizeof out);
    const int r = q7numtxt(v, ordinal, gender, gcase, capitals, out, sizeof out);
    if (cls) *cls = r;
    return out;
}

// The values match WordCase in words.h, with the accusative before the genitive. They are passed
// to q7numtxt as plain ints, so the order must stay the same in both places.
enum { NOM = 0, ACC = 1, GEN = 2, DAT = 3, INS = 4, PREP = 5 };
enum { M = 0, F = 1, N = 2, PL = 3 };

TEST_F(Words, NumbersAcrossGendersCasesAndOrdinals) {
    // The rows cover the branches of num_words: teens as one word, feminine thousands, scale words
    // by plural class, and ordinals. An ordinal that ends in a whole group becomes one word, as
    // 21000 does, while 1001 keeps "одна тысяча" and makes just the last word ordinal. The final
    // rows fix rounding: -1.5 goes to -2, 2.5 to 3 and 0.4 to 0.
    struct Case {
        double value;
        int ordinal, gender, gcase;
        const char* expected;
    } cases[] = {
        {0, 0, M, NOM, "ноль"},
        {0, 1, M, NOM, "нулевой"},
        {1, 0, M, NOM, "один"},
        {1, 0, F, NOM, "одна"},
        {1, 0, N, NOM, "одно"},
        {1, 0, F, ACC, "одну"},
        {1, 0, M, GEN, "одного"},
        {1, 1, N, NOM, "первое"},
        {2, 0, M, NOM, "два"},
        {2, 0, F, NOM, "две"},
        {2, 0, M, INS, "двумя"},
        {2, 1, M, GEN, "второго"},
        {3, 1, M, NOM, "третий"},
        {3, 1, F, GEN, "третьей"},
        {4, 0, M, INS, "четырьмя"},
        {4, 1, M, NOM, "четвертый"},
        {7, 1, M, NOM, "седьмой"},
        {8, 0, M, NOM, "восемь"},
        {8, 0, M, GEN, "восьми"},
        {8, 1, F, NOM, "восьмая"},
        {11, 0, M, NOM, "одиннадцать"},
        {21, 0, M, NOM, "двадцать один"},
        {21, 1, M, NOM, "двадцать первый"},
        {22, 0, F, NOM, "двадцать две"},
        {25, 0, M, DAT, "двадцати пяти"},
        {40, 0, M, GEN, "сорока"},
        {40, 1, M, NOM, "сороковой"},
        {50, 0, M, NOM, "пятьдесят"},
        {50, 0, M, INS, "пятьюдесятью"},
        {80, 0, M, GEN, "восьмидесяти"},
        {90, 0, M, GEN, "девяноста"},
        {100, 0, M, NOM, "сто"},
        {100, 1, M, NOM, "сотый"},
        {101, 0, M, NOM, "сто один"},
        {200, 0, M, NOM, "двести"},
        {200, 0, M, GEN, "двухсот"},
        {300, 0, M, NOM, "триста"},
        {400, 0, M, INS, "четырьмястами"},
        {500, 0, M, NOM, "пятьсот"},
        {500, 0, M, INS, "пятьюстами"},
        {800, 0, M, NOM, "восемьсот"},
        {999, 0, M, NOM, "девятьсот девяносто девять"},
        {1000, 0, M, NOM, "одна тысяча"},
        {2000, 0, M, NOM, "две тысячи"},
        {5000, 0, M, NOM, "пять тысяч"},
        {2000, 0, M, DAT, "двум тысячам"},
        {21000, 0, M, GEN, "двадцати одной тысячи"},
        {1000000, 0, M, GEN, "одного миллиона"},
        {5000000, 0, M, NOM, "пять миллионов"},
        {3000000, 0, M, DAT, "трем миллионам"},
        {2000000000, 0, M, NOM, "два миллиарда"},
        {1e12, 0, M, NOM, "один триллион"},
        {1234567, 0, M, NOM, "один миллион двести тридцать четыре тысячи пятьсот шестьдесят семь"},
        {2000, 1, M, NOM, "двухтысячный"},
        {100000, 1, M, NOM, "стотысячный"},
        {21000, 1, M, NOM, "двадцатиоднотысячный"},
        {2000000, 1, F, GEN, "двухмиллионной"},
        {1001, 1, M, NOM, "одна тысяча первый"},
        {5002, 1, N, NOM, "пять тысяч второе"},
        {2024, 1, M, GEN, "две тысячи двадцать четвертого"},
        {-1.5, 0, M, NOM, "минус два"},
        {2.5, 0, M, NOM, "три"},
        {0.4, 0, M, NOM, "ноль"},
    };
    for (const Case& c : cases) {
        // The expected words are converted with ru() before comparing, because the functions write
        // code page 866.
        EXPECT_EQ(num(c.value, c.ordinal, c.gender, c.gcase), ru(c.expected)) << c.expected;
    }
}

TEST_F(Words, PluralClassesAndLimits) {
    // The class follows the last two digits: 11, 12 and 111 end in a teen and give 2, while 21 and
    // 101 end in a plain 1 and give 0.
    struct Case {
        double value;
        int cls;
    } cases[] = {{0, 2}, {1, 0}, {21, 0}, {22, 1}, {24, 1}, {25, 2}, {11, 2}, {12, 2}, {111, 2}, {101, 0}, {1e6, 2}};
    for (const Case& c : cases) {
        // 99 is not a possible result, so a class that was never stored fails the comparison.
        int cls = 99;
        num(c.value, 0, M, NOM, 0, &cls);
        EXPECT_EQ(cls, c.cls) << c.value;
    }
    int cls = 0;
    // 1e15 lies above WORDS_MAX, so the words give way to "много" and the class to -42. The sign
    // is still written first.
    EXPECT_EQ(num(1e15, 0, M, NOM, 0, &cls), ru("много"));
    EXPECT_EQ(cls, -42);
    EXPECT_EQ(num(-1e15, 0, M, NOM, 0, &cls), ru("минус много"));
    EXPECT_EQ(cls, -42);
    char small[6];
    // Six bytes hold five characters and the NUL, which cuts "одна тысяча ..." right after its
    // first blank.
    q7numtxt(1234, 0, M, NOM, 0, small, sizeof small);
    EXPECT_EQ(std::string(small), ru("одна ").substr(0, 5));
    char untouched[2] = {'#', '#'};
    q7numtxt(5, 0, M, NOM, 0, untouched, 0);
    EXPECT_EQ(untouched[0], '#');
}

TEST_F(Words, Capitals) {
    EXPECT_EQ(num(21, 0, M, NOM, 8), ru("ДВАДЦАТЬ ОДИН"));
    EXPECT_EQ(num(21, 0, M, NOM, 1), ru("Двадцать один"));
    // With a negative number the capital falls on the sign word, since that is the first letter of
    // the finished text.
    EXPECT_EQ(num(-3, 0, M, NOM, 1), ru("Минус три"));
}

std::string money(double amount, unsigned flags, const std::string& units, int* cls = nullptr) {
    char out[512];
    // An empty units string becomes a null pointer, which asks for the amount without currency
    // words.
    const int r = q7convMoneyTxt(amount, flags, out, sizeof out, units.empty() ? nullptr : units.c_str());
    if (cls) *cls = r;
    return out;
}

TEST_F(Words, Money) {
    // Two lists in one buffer, with a NUL between them: the whole units first, then the fraction
    // units. q7convMoneyTxt finds the second list just past the first terminator, so units must
    // never hold one list alone when a fraction is asked for.
    const std::string rub = ru("рубл/ь/я/ей") + '\0' + ru("копе/йка/йки/ек");
    struct Case {
        double amount;
        // The low three bits choose the case, 0x08 and 0x10 the capitals, 0x20 writes the fraction
        // in digits, 0x40 in words, and 0x80 leaves out the whole part. With a fraction, the class
        // returned is that of the fraction: 21.5 gives 2 for the 50, not 0 for the 21.
        unsigned flags;
        const char* expected;
        int cls;
    } cases[] = {
        {1, 0, "один рубль", 0},
        {2, 0, "два рубля", 1},
        {5, 0, "пять рублей", 2},
        {21.5, 0x20, "двадцать один рубль 50 копеек", 2},
        {2.01, 0x40, "два рубля одна копейка", 0},
        {2.02, 0x60, "два рубля две копейки", 1},
        {1.999, 0x20, "два рубля 00 копеек", 2},  // rounded before the split
        {0.995, 0x40, "один рубль ноль копеек", 2},
        {-1.5, 0x20, "минус один рубль 50 копеек", 2},
        {-0.001, 0x20, "ноль рублей 00 копеек", 2},
        {3.25, 0xA0, "25 копеек", 2},
        {3.25, 0xC0, "двадцать пять копеек", 2},
        {5, 0x02, "пяти рублей", 2},
        {1, 0x08, "ОДИН РУБЛЬ", 0},
        {1, 0x10, "Один рубль", 0},
        {1e15, 0x20, "много", -42},
    };
    for (const Case& c : cases) {
        int cls = 99;
        EXPECT_EQ(money(c.amount, c.flags, rub, &cls), ru(c.expected)) << c.expected;
        EXPECT_EQ(cls, c.cls) << c.expected;
    }
    int cls = 0;
    // With the whole part left out and no fraction asked for, nothing is written and the class
    // stays at -1.
    EXPECT_EQ(money(7, 0x80, rub, &cls), "");
    EXPECT_EQ(cls, -1);
    EXPECT_EQ(money(7, 0, ""), ru("семь"));
}

TEST_F(Words, Dates) {
    struct Case {
        int date;
        // The case bits act on the day alone: flag 2 turns "пятнадцатое" into "пятнадцатого",
        // while the year is genitive either way. Month 15 has no name and reads "?", and day 0 is
        // spelled as an ordinal like other days.
        unsigned flags;
        const char* expected;
    } cases[] = {
        {20240315, 0, "пятнадцатое марта две тысячи двадцать четвертого года"},
        {20000101, 0, "первое января двухтысячного года"},
        {19991231, 0, "тридцать первое декабря одна тысяча девятьсот девяносто девятого года"},
        {20240315, 2, "пятнадцатого марта две тысячи двадцать четвертого года"},
        {20241500, 0, "нулевое ? две тысячи двадцать четвертого года"},
        {20240503, 0x10, "Третье мая две тысячи двадцать четвертого года"},
    };
    for (const Case& c : cases) {
        char out[512];
        char* end = q7convDateTxt(c.date, c.flags, out, sizeof out);
        EXPECT_EQ(std::string(out), ru(c.expected));
        // The result points at the terminator, so a caller can go on writing from there.
        EXPECT_EQ(end, out + std::strlen(out));
        EXPECT_EQ(*end, '\0');
    }
    char small[10];
    // Even for a cut text the result stays inside the buffer: nine characters, then the NUL at
    // small[9].
    EXPECT_EQ(q7convDateTxt(20240315, 0, small, sizeof small), small + 9);
}

std::string decimal(double v, int decimals, unsigned flags) {
    char out[512];
    const int n = q7convDoubleTxt(v, decimals, flags, out, sizeof out);
    // The function returns the count of characters written, which must agree with the terminator
    // it placed.
    EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
    return out;
}

TEST_F(Words, Decimals) {
    struct Case {
        double value;
        // Clamped to 0..6, so 9 acts like 6 and 0.5 is read as 500000 millionths. With flag 0x100
        // trailing zeros are dropped, turning 1.10 from ten hundredths into one tenth and 2.0 into
        // a bare "два".
        int decimals;
        unsigned flags;
        const char* expected;
    } cases[] = {
        {2.5, 1, 0, "две целых пять десятых"},
        {1.1, 1, 0, "одна целая одна десятая"},
        {1.10, 2, 0x100, "одна целая одна десятая"},
        {1.10, 2, 0, "одна целая десять сотых"},
        {2.0, 1, 0x100, "два"},
        {3.0, 0, 0, "три"},
        {2.996, 2, 0, "три целых ноль сотых"},  // rounded before the split
        {-1.25, 2, 0, "минус одна целая двадцать пять сотых"},
        {0.125, 3, 0, "ноль целых сто двадцать пять тысячных"},
        {0.5, 9, 0, "ноль целых пятьсот тысяч миллионных"},
        {4.75, 2, 0x08, "ЧЕТЫРЕ ЦЕЛЫХ СЕМЬДЕСЯТ ПЯТЬ СОТЫХ"},
        {5e14, 6, 0x100, "пятьсот триллионов"},
        {9.9e14 + 0.25, 6, 0, "девятьсот девяносто триллионов целых двести пятьдесят тысяч миллионных"},
        {9.99e14 + 0.25, 6, 0, "много"},
        {2e15, 2, 0, "много"},
    };
    for (const Case& c : cases) EXPECT_EQ(decimal(c.value, c.decimals, c.flags), ru(c.expected)) << c.expected;
}

}  // namespace
