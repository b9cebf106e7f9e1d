// Code page 866 letter classes, case mapping and collation.
#include <gtest/gtest.h>

#include <string>

#include "codepage.h"

namespace {

using namespace zepa;

constexpr int kYo = 0xF0, kyo = 0xF1;  // Ё ё
constexpr int kYe = 0x85, kZhe = 0x86;  // Е Ж
constexpr int kye = 0xA5, kzhe = 0xA6;  // е ж

std::string s(std::initializer_list<int> v) {
    std::string r;
    for (int c : v) r += static_cast<char>(c);
    return r;
}

TEST(CpLetters, ClassesAndCaseOfEveryByte) {
    int upper = 0, lower = 0;
    for (int c = 0; c < 256; ++c) {
        if (txt_isupper(c)) {
            ++upper;
            const int l = txt_tolower(c);
            EXPECT_TRUE(txt_islower(l)) << c;
            EXPECT_EQ(txt_toupper(l), c);
        }
        if (txt_islower(c)) ++lower;
        EXPECT_EQ(txt_isalpha(c), txt_isupper(c) || txt_islower(c));
        if (!txt_isalpha(c)) {
            EXPECT_EQ(txt_tolower(c), c);
            EXPECT_EQ(txt_toupper(c), c);
        }
    }
    EXPECT_EQ(upper, 26 + 33);
    EXPECT_EQ(lower, 26 + 33);
    EXPECT_EQ(txt_tolower(0x80), 0xA0);  // А -> а
    EXPECT_EQ(txt_tolower(0x8F), 0xAF);  // П -> п
    EXPECT_EQ(txt_tolower(0x90), 0xE0);  // Р -> р
    EXPECT_EQ(txt_tolower(0x9F), 0xEF);  // Я -> я
    EXPECT_EQ(txt_tolower(kYo), kyo);
    EXPECT_FALSE(txt_isalpha(0xB0));
    EXPECT_FALSE(txt_isalpha(0xF2));  // Є is no letter of the classes
    EXPECT_TRUE(txt_isupper(static_cast<char>(0x80)));  // a signed char works too
}

TEST(CpLetters, StringCaseInPlace) {
    std::string t = s({'a', 'B', 0x80, 0xEF, kYo, 0xB3});
    txt_strupr(t.data());
    EXPECT_EQ(t, s({'A', 'B', 0x80, 0x9F, kYo, 0xB3}));
    txt_strlwr(t.data());
    EXPECT_EQ(t, s({'a', 'b', 0xA0, 0xEF, kyo, 0xB3}));
    EXPECT_EQ(txt_strlwr(nullptr), nullptr);
    EXPECT_EQ(txt_strupr(nullptr), nullptr);
}

TEST(CpLetters, YoSortsAfterYeAndBeforeZhe) {
    EXPECT_EQ(txt_weight(kYo), 267);
    EXPECT_EQ(txt_weight(kyo), 331);
    EXPECT_EQ(txt_weight('a'), 2 * 'a');
    const std::string ye = s({kYe}), yo = s({kYo}), zhe = s({kZhe});
    EXPECT_LT(txt_strcmp(ye.c_str(), yo.c_str()), 0);
    EXPECT_LT(txt_strcmp(yo.c_str(), zhe.c_str()), 0);
    const std::string lye = s({kye}), lyo = s({kyo}), lzhe = s({kzhe});
    EXPECT_LT(txt_strcmp(lye.c_str(), lyo.c_str()), 0);
    EXPECT_LT(txt_strcmp(lyo.c_str(), lzhe.c_str()), 0);
    EXPECT_LT(txt_memcmp(yo.data(), zhe.data(), 1), 0);
    // Case-insensitive: Ё and ё are equal, and ё still lies between е and ж.
    EXPECT_EQ(txt_stricmp(yo.c_str(), lyo.c_str()), 0);
    EXPECT_LT(txt_stricmp(ye.c_str(), lyo.c_str()), 0);
    EXPECT_GT(txt_stricmp(lzhe.c_str(), yo.c_str()), 0);
}

TEST(CpLetters, Comparisons) {
    EXPECT_LT(txt_strcmp("abc", "abcd"), 0);
    EXPECT_GT(txt_strcmp("abcd", "abc"), 0);
    EXPECT_EQ(txt_strcmp("abc", "abc"), 0);
    EXPECT_EQ(txt_strcmp("b", "a"), 2);  // the weight difference
    EXPECT_EQ(txt_stricmp("ABC", "abc"), 0);
    const std::string ru_upper = s({0x80, 0x90, kYo}), ru_lower = s({0xA0, 0xE0, kyo});  // АРЁ / арё
    EXPECT_EQ(txt_stricmp(ru_upper.c_str(), ru_lower.c_str()), 0);
    EXPECT_NE(txt_strcmp(ru_upper.c_str(), ru_lower.c_str()), 0);
    EXPECT_EQ(txt_strnicmp("abcX", "ABCy", 3), 0);
    EXPECT_NE(txt_strnicmp("abcX", "ABCy", 4), 0);
    EXPECT_EQ(txt_strnicmp("ab", "AB", 10), 0);  // stops at the NUL
    // The memory forms go past a NUL.
    EXPECT_LT(txt_memcmp("a\0b", "a\0c", 3), 0);
    EXPECT_EQ(txt_memicmp("A\0B", "a\0b", 3), 0);
    EXPECT_EQ(txt_memcmp("x", "y", 0), 0);
}

}  // namespace
