// Numeric, byte and number-format conversions through q7conv and
// conv_with_format: ranges, parsing, printing under stored formats, and
// round trips.
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "conv.h"
#include "access_fixture.h"

namespace {

using access_test::AccessTest;

// A value of any numeric CONV_TYPE, read back as a double for comparison.
struct Value {
    // Aligned and large enough for a double, the widest type stored here, and zeroed so that
    // unused bytes are defined.
    alignas(8) unsigned char bytes[16] = {};
    // The type must be the one the conversion wrote. A digit is returned as its character code, so
    // tables expect '9' and not 9. For other types the result is NaN, which equals nothing, so a
    // comparison with it fails.
    double as(int type) const {
        switch (type) {
        case CONV_INT: case CONV_I32: return get<int32_t>();
        case CONV_I32U: case CONV_U32: return get<uint32_t>();
        case CONV_FLOAT: return static_cast<double>(get<float>());
        case CONV_DOUBLE: return get<double>();
        case CONV_DIGIT: return get<char>();
        case CONV_I8: return get<int8_t>();
        case CONV_I16: return get<int16_t>();
        case CONV_U8: return get<uint8_t>();
        case CONV_U16: return get<uint16_t>();
        default: return NAN;
        }
    }
    // Copying the bytes avoids reading the array through a pointer of another type. T must be
    // trivially copyable and at most 16 bytes.
    template <class T>
    T get() const {
        T v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
    // The C++ type has to fit the CONV_ type given beside it, for instance int32_t for CONV_INT;
    // nothing here checks the pair.
    template <class T>
    static Value of(T v) {
        Value r;
        std::memcpy(r.bytes, &v, sizeof v);
        return r;
    }
};

// Format bytes as a description vertex keeps them.
struct Fmt {
    // All zeros mean that no format is given, and the defaults of the value's type apply.
    unsigned char b[6] = {};
    const char* p() const { return reinterpret_cast<const char*>(b); }
};
// Flags take the low five bits of byte 0 and can be combined.
enum { F_MINUS = 1, F_PLUS = 2, F_BLANK = 4, F_HASH = 8, F_ZERO = 16 };
// One of these codes goes into the top three bits of byte 0; 0 leaves the conversion to the type
// of the value.
enum { C_D = 1, C_U = 2, C_X = 3, C_F = 4, C_E = 5, C_G = 6, C_S = 7 };
// Width and precision have seven bits each, so both must lie in 0..127. The two-bit size is split
// over the top bits of bytes 1 and 2: size 3 sets both, size 1 just the one in byte 2. For example
// fmt(0, C_D, 0, 0, 1) gives 0x20, 0x00, 0x80 and three zeros.
Fmt fmt(int flags, int conv, int width, int precision = 0, int size = 0, char fill = 0, char point = 0,
        char thousands = 0) {
    Fmt f;
    // The largest case, all flags with code 7, is 31 + 224 = 255 and still fits the byte.
    f.b[0] = static_cast<unsigned char>(flags | (conv << 5));
    f.b[1] = static_cast<unsigned char>(width | ((size >> 1) << 7));
    f.b[2] = static_cast<unsigned char>(precision | ((size & 1) << 7));
    f.b[3] = static_cast<unsigned char>(fill);
    f.b[4] = static_cast<unsigned char>(point);
    f.b[5] = static_cast<unsigned char>(thousands);
    return f;
}

using ConvNumbers = AccessTest;

// Values outside the target give -4. Sixteen-bit unsigned targets take -1 as 65535, but a double
// of -1.0 does not go into CONV_U32. Reals are cut towards zero, so -3.9 becomes -3, and NaN is
// out of range for an integer. A CONV_I32U source of -1 reads as -1 here, although it prints as
// 4294967295.
TEST_F(ConvNumbers, IntegerAndRealRanges) {
    struct Case {
        int src;
        Value value;
        int dst;
        int status;
        double result;
    } cases[] = {
        {CONV_INT, Value::of<int32_t>(300), CONV_I8, -4, 0},
        {CONV_INT, Value::of<int32_t>(300), CONV_U16, 0, 300},
        {CONV_INT, Value::of<int32_t>(-1), CONV_U16, 0, 65535},
        {CONV_INT, Value::of<int32_t>(-128), CONV_I8, 0, -128},
        {CONV_INT, Value::of<int32_t>(-129), CONV_I8, -4, 0},
        {CONV_INT, Value::of<int32_t>(-32769), CONV_I16, -4, 0},
        {CONV_INT, Value::of<int32_t>(255), CONV_U8, 0, 255},
        {CONV_INT, Value::of<int32_t>(256), CONV_U8, -4, 0},
        {CONV_INT, Value::of<int32_t>(9), CONV_DIGIT, 0, '9'},
        {CONV_INT, Value::of<int32_t>(10), CONV_DIGIT, -4, 0},
        {CONV_INT, Value::of<int32_t>(-7), CONV_DOUBLE, 0, -7},
        {CONV_U32, Value::of<uint32_t>(0x80000000u), CONV_I32, -4, 0},
        {CONV_U32, Value::of<uint32_t>(0x7FFFFFFFu), CONV_I32, 0, 2147483647},
        {CONV_U32, Value::of<uint32_t>(0x80000000u), CONV_U32, 0, 2147483648.0},
        {CONV_U32, Value::of<uint32_t>(65536), CONV_U16, -4, 0},
        {CONV_U32, Value::of<uint32_t>(4000000000u), CONV_DOUBLE, 0, 4000000000.0},
        {CONV_DOUBLE, Value::of(3.9), CONV_INT, 0, 3},
        {CONV_DOUBLE, Value::of(-3.9), CONV_INT, 0, -3},
        {CONV_DOUBLE, Value::of(3e9), CONV_INT, -4, 0},
        {CONV_DOUBLE, Value::of(3e9), CONV_U32, 0, 3e9},
        {CONV_DOUBLE, Value::of(-1.0), CONV_U32, -4, 0},
        {CONV_DOUBLE, Value::of(1e40), CONV_FLOAT, -4, 0},
        {CONV_DOUBLE, Value::of(std::numeric_limits<double>::quiet_NaN()), CONV_INT, -4, 0},
        {CONV_FLOAT, Value::of(2.5f), CONV_DOUBLE, 0, 2.5},
        {CONV_DOUBLE, Value::of(255.0), CONV_U8, 0, 255},
        {CONV_I8, Value::of<int8_t>(-5), CONV_INT, 0, -5},  // a signed byte reads as -128..127
        {CONV_U8, Value::of<uint8_t>(200), CONV_I8, -4, 0},
        {CONV_I16, Value::of<int16_t>(-2), CONV_U16, 0, 65534},
        {CONV_DIGIT, Value::of('7'), CONV_INT, 0, 7},
        {CONV_DIGIT, Value::of('7'), CONV_DIGIT, 0, '7'},
        {CONV_I32U, Value::of<int32_t>(-1), CONV_DOUBLE, 0, -1},
    };
    for (const Case& c : cases) {
        Value out;
        EXPECT_EQ(q7conv(c.src, c.value.bytes, c.dst, out.bytes), c.status) << c.src << "->" << c.dst;
        // The result column of a failing row is a filler and is not compared.
        if (c.status == 0) {
            EXPECT_EQ(out.as(c.dst), c.result) << c.src << "->" << c.dst;
        }
        EXPECT_EQ(q7conv(c.src, c.value.bytes, c.dst, nullptr), c.status);  // only the status remains
    }
}

// Separates two refusals: -2 for an unknown type, a pair with no conversion or a null number, and
// -3 for a date or time asked to become a number or the other kind. A packed date into a packed
// date is also -3.
TEST_F(ConvNumbers, TypesThatDoNotConvert) {
    const int32_t i = 5;
    const int32_t date = 20240315;
    Value out;
    EXPECT_EQ(q7conv(CONV_INT, &i, CONV_NUMFMT, out.bytes), -2);
    EXPECT_EQ(q7conv(CONV_INT, &i, CONV_DATEFMT, out.bytes), -2);
    EXPECT_EQ(q7conv(CONV_NUMFMT, out.bytes, CONV_INT, out.bytes), -2);
    EXPECT_EQ(q7conv(99, &i, CONV_INT, out.bytes), -2);
    EXPECT_EQ(q7conv(CONV_INT, &i, 12, out.bytes), -2);
    // A null number is refused, unlike a null date or time record, which stands for the current
    // moment.
    EXPECT_EQ(q7conv(CONV_INT, nullptr, CONV_DOUBLE, out.bytes), -2);
    EXPECT_EQ(q7conv(CONV_DATE, &date, CONV_INT, out.bytes), -3);
    EXPECT_EQ(q7conv(CONV_DATE, &date, CONV_TIME, out.bytes), -3);
    EXPECT_EQ(q7conv(CONV_DATE, &date, CONV_DATE, out.bytes), -3);
    // 20240315 would be no valid time either, but the answer is -3 and not -10, so the pair of
    // types is judged before the value.
    EXPECT_EQ(q7conv(CONV_TIME, &date, CONV_DATE_REC, out.bytes), -3);
}

// Malformed text gives -5 and a well-formed number that does not fit gives -4. In these rows an
// exponent is read after a decimal point ("1.5e3") and refused without one ("1e5"), which is why
// "1e999999" is -5 but "1.0e999" is -4. A lone sign or point counts as 0. Hexadecimal needs a
// digit after 0x and may carry a minus.
TEST_F(ConvNumbers, ParsingText) {
    struct Case {
        const char* text;
        int dst;
        int status;
        double result;
    } cases[] = {
        {"-12", CONV_INT, 0, -12},        {"+", CONV_INT, 0, 0},
        {"1e5", CONV_INT, -5, 0},         {"1.5e3", CONV_INT, 0, 1500},
        {"0x1F", CONV_INT, 0, 31},        {"-0x10", CONV_INT, 0, -16},
        {"0x", CONV_INT, -5, 0},          {"0x1G", CONV_INT, -5, 0},
        {".", CONV_DOUBLE, 0, 0},         {"-.", CONV_DOUBLE, 0, 0},
        {"1.2.3", CONV_DOUBLE, -5, 0},    {"12a", CONV_INT, -5, 0},
        {"5.0e9", CONV_INT, -4, 0},       {"5.0e9", CONV_DOUBLE, 0, 5e9},
        {"70000", CONV_I16, -4, 0},       {"-1", CONV_U16, 0, 65535},
        {"4000000000", CONV_U32, 0, 4e9}, {"4294967296", CONV_U32, -4, 0},
        {"2147483648", CONV_INT, -4, 0},  {"-2147483648", CONV_INT, 0, -2147483648.0},
        {"1--2", CONV_INT, -5, 0},        {" 42", CONV_INT, 0, 42},
        {"2.75", CONV_FLOAT, 0, 2.75},    {"-300", CONV_I8, -4, 0},
        {"7", CONV_DIGIT, 0, '7'},        {"77", CONV_DIGIT, -4, 0},
        {"x", CONV_DIGIT, -5, 0},         {"1e999999", CONV_INT, -5, 0},
        {"1.0e999", CONV_INT, -4, 0},
    };
    for (const Case& c : cases) {
        Value out;
        EXPECT_EQ(q7conv(CONV_TEXT, c.text, c.dst, out.bytes), c.status) << c.text;
        if (c.status == 0) {
            EXPECT_EQ(out.as(c.dst), c.result) << c.text;
        }
    }
    Value out;
    // Under the hexadecimal conversion the digits need no 0x in front.
    EXPECT_EQ(zepa::conv_with_format(CONV_TEXT, "ff", CONV_INT, out.bytes, fmt(0, C_X, 0).p()), 0);
    EXPECT_EQ(out.get<int32_t>(), 255);
    // The point byte of the format replaces the full stop and is not an alternative to it, so
    // "2.5" fails under the same format.
    EXPECT_EQ(zepa::conv_with_format(CONV_TEXT, "2,5", CONV_DOUBLE, out.bytes, fmt(0, 0, 0, 2, 0, 0, ',').p()), 0);
    EXPECT_EQ(out.get<double>(), 2.5);
    EXPECT_EQ(zepa::conv_with_format(CONV_TEXT, "2.5", CONV_DOUBLE, out.bytes, fmt(0, 0, 0, 2, 0, 0, ',').p()),
              -5);
}

// A null f means q7conv without a format. The status goes out through the pointer, and the text is
// empty on failure.
std::string printed(int type, Value v, const Fmt* f, int* status) {
    char out[300];
    // The filler has no zero byte, so the conversion itself must end the text; stray # characters
    // would show that it did not.
    std::memset(out, '#', sizeof out);
    *status = f ? zepa::conv_with_format(type, v.bytes, CONV_TEXT, out, f->p()) : q7conv(type, v.bytes, CONV_TEXT, out);
    return *status >= 0 ? std::string(out) : std::string();
}

TEST_F(ConvNumbers, PrintingUnderFormats) {
    struct Case {
        int type;
        Value value;
        Fmt format;
        const char* expected;  // null: -4
    } cases[] = {
        {CONV_DOUBLE, Value::of(3.14159), Fmt{}, "3.14"},
        {CONV_FLOAT, Value::of(0.5f), Fmt{}, "0.50"},
        {CONV_INT, Value::of<int32_t>(42), fmt(0, 0, 8, 0, 0, '*'), "******42"},
        {CONV_INT, Value::of<int32_t>(0), fmt(0, 0, 4, 0, 0, '*'), "***0"},
        {CONV_DOUBLE, Value::of(0.5), fmt(0, 0, 6, 0, 0, '*'), "**0.50"},
        {CONV_INT, Value::of<int32_t>(1234567), fmt(0, 0, 0, 0, 0, 0, 0, ','), "1234567"},  // bytes 0-2 zero: no format
        {CONV_INT, Value::of<int32_t>(1234567), fmt(0, C_D, 0, 0, 0, 0, 0, ','), "1,234,567"},
        {CONV_INT, Value::of<int32_t>(-1234), fmt(0, C_D, 0, 0, 0, 0, 0, ' '), "-1 234"},
        {CONV_INT, Value::of<int32_t>(123), fmt(0, C_D, 0, 0, 0, 0, 0, ','), "123"},
        {CONV_INT, Value::of<int32_t>(1234567), fmt(0, 0, 10, 0, 0, 0, 0, ','), " 1,234,567"},
        {CONV_INT, Value::of<int32_t>(1234567), fmt(F_MINUS, 0, 10, 0, 0, 0, 0, ','), "1,234,567 "},
        {CONV_INT, Value::of<int32_t>(1234), fmt(F_ZERO, 0, 8, 0, 0, 0, 0, ','), "0001,234"},
        {CONV_DOUBLE, Value::of(1234.5), fmt(0, C_F, 0, 0, 0, 0, ',', '.'), "1.234,50"},
        {CONV_DOUBLE, Value::of(2.0), fmt(F_PLUS, C_F, 0, 127), "+2"},
        {CONV_DOUBLE, Value::of(1500.0), fmt(0, C_E, 0, 1), "1.5e+03"},
        {CONV_DOUBLE, Value::of(0.25), fmt(0, C_G, 0, 3), "0.25"},
        {CONV_INT, Value::of<int32_t>(255), fmt(0, C_X, 0), "ff"},
        {CONV_INT, Value::of<int32_t>(255), fmt(F_HASH, C_X, 0), "0xff"},
        {CONV_INT, Value::of<int32_t>(-1), fmt(0, C_U, 0), "4294967295"},
        {CONV_INT, Value::of<int32_t>(-1), fmt(0, C_U, 0, 0, 3), nullptr},  // 64-bit text over 19 characters
        {CONV_INT, Value::of<int32_t>(-1), fmt(0, C_D, 0, 0, 3), "-1"},
        {CONV_INT, Value::of<int32_t>(70000), fmt(0, C_D, 0, 0, 1), "4464"},  // 'h' prints 16 bits
        {CONV_INT, Value::of<int32_t>(42), fmt(F_PLUS | F_BLANK | F_HASH, C_D, 5), "  +42"},
        {CONV_DOUBLE, Value::of(2.5), fmt(0, C_D, 0), "2"},
        {CONV_DOUBLE, Value::of(-2.5), fmt(0, C_X, 0), "fffffffe"},
        {CONV_DOUBLE, Value::of(1e30), fmt(0, C_D, 0), nullptr},
        {CONV_INT, Value::of<int32_t>(7), fmt(0, C_F, 0, 1), "7.0"},
        {CONV_INT, Value::of<int32_t>(7), fmt(0, C_S, 0), "7"},
        {CONV_DOUBLE, Value::of(7.0), fmt(0, C_S, 0), "7.00"},
        {CONV_DOUBLE, Value::of(1e300), Fmt{}, nullptr},
        {CONV_DOUBLE, Value::of(1.0), fmt(0, C_F, 126, 126), nullptr},
        {CONV_U32, Value::of<uint32_t>(4000000000u), Fmt{}, "4000000000"},
        {CONV_I32U, Value::of<int32_t>(-1), Fmt{}, "4294967295"},
        {CONV_I8, Value::of<int8_t>(-5), Fmt{}, "-5"},
        {CONV_U16, Value::of<uint16_t>(65535), Fmt{}, "65535"},
        {CONV_DIGIT, Value::of('3'), Fmt{}, "3"},
    };
    for (const Case& c : cases) {
        int status = 0;
        const std::string text = printed(c.type, c.value, &c.format, &status);
        if (c.expected) {
            EXPECT_EQ(status, 0) << c.expected;
            EXPECT_EQ(text, c.expected);
        } else {
            EXPECT_EQ(status, -4) << text;
        }
    }
    // Room for 255 characters and the terminator, the longest text a conversion may give.
    char out[256];
    // Width applies to text values as well, and without the minus flag the blanks go in front.
    const Fmt width6 = fmt(0, 0, 6);
    EXPECT_EQ(zepa::conv_with_format(CONV_TEXT, "abc", CONV_TEXT, out, width6.p()), 0);
    EXPECT_STREQ(out, "   abc");
    // For text the precision is a maximum length: "abc" is cut to "ab" and then padded to 6. The
    // zero and plus flags change nothing here.
    const Fmt left_cut = fmt(F_MINUS | F_ZERO | F_PLUS, 0, 6, 2);
    EXPECT_EQ(zepa::conv_with_format(CONV_TEXT, "abc", CONV_TEXT, out, left_cut.p()), 0);
    EXPECT_STREQ(out, "ab    ");
    // 300 characters cannot fit, and the status must say so instead of the text being cut.
    const std::string long_text(300, 'z');
    EXPECT_EQ(q7conv(CONV_TEXT, long_text.c_str(), CONV_TEXT, out), -4);
}

// Every flag and conversion byte of a stored format, with widths, precisions
// and sizes at their limits: a sane text or -4, never undefined behaviour.
TEST_F(ConvNumbers, HostileStoredFormatsStaySafe) {
    // Each value pairs with the type at the same index below. The real number is too large for any
    // 64-bit integer, so integer conversions of it have to be handled as out of range.
    const Value sources[] = {Value::of<int32_t>(-123456), Value::of(-9.87654e20), Value::of<uint32_t>(4000000000u)};
    const int types[] = {CONV_INT, CONV_DOUBLE, CONV_U32};
    // Values around the edges of the seven-bit width, then the top bit alone and with all the
    // others, which brings in the size.
    const unsigned char second[] = {0, 1, 19, 20, 126, 127, 0x80, 0xFF};
    // The same for the precision, where 127 has its own meaning.
    const unsigned char third[] = {0, 1, 31, 126, 127, 0x80, 0xFF};
    int checked = 0;
    for (int t = 0; t < 3; ++t) {
        for (int b0 = 0; b0 < 256; ++b0) {
            for (unsigned char b1 : second) {
                for (unsigned char b2 : third) {
                    // Fill, point and separator are all set, so padding and grouping take part in
                    // every combination.
                    const unsigned char raw[6] = {static_cast<unsigned char>(b0), b1, b2, '*', ',', '.'};
                    // Longer than a text may be, so one that runs a little over 255 characters is
                    // caught by the length check below.
                    char out[300];
                    std::memset(out, 0, sizeof out);
                    const int r = zepa::conv_with_format(types[t], sources[t].bytes, CONV_TEXT, out,
                                                         reinterpret_cast<const char*>(raw));
                    // Stops at the first bad combination and names its bytes; going on could
                    // repeat the failure thousands of times.
                    ASSERT_TRUE(r == 0 || r == -4) << b0 << " " << int(b1) << " " << int(b2);
                    ASSERT_LE(std::strlen(out), 255u);
                    ++checked;
                }
            }
        }
    }
    const char text[] = "plain";
    char out[300];
    // Text under a width and precision of 126 always fits, so here even -4 would be wrong,
    // whatever the flags and conversion code.
    for (int b0 = 0; b0 < 256; ++b0) {
        const unsigned char raw[6] = {static_cast<unsigned char>(b0), 126, 126, 0, 0, 0};
        EXPECT_EQ(zepa::conv_with_format(CONV_TEXT, text, CONV_TEXT, out, reinterpret_cast<const char*>(raw)), 0);
    }
    // Guards against a change that leaves the loops empty, in which case the test would pass
    // without a single conversion.
    EXPECT_GT(checked, 0);
}

TEST_F(ConvNumbers, NumbersRoundTripThroughText) {
    // The smallest value is written as a difference because 2147483648 does not fit an int before
    // the minus is applied.
    for (const int32_t v : {0, 1, -1, 42, 2147483647, -2147483647 - 1}) {
        char text[256];
        // 7 is not among the values, so a conversion that stores nothing is noticed.
        int32_t back = 7;
        ASSERT_EQ(q7conv(CONV_INT, &v, CONV_TEXT, text), 0);
        ASSERT_EQ(q7conv(CONV_TEXT, text, CONV_INT, &back), 0) << text;
        EXPECT_EQ(back, v);
    }
    // The default format prints two decimals, so these values have at most two; 3.14159 would come
    // back as 3.14.
    for (const double v : {0.5, -1234.25, 1e15}) {
        char text[256];
        double back = 0;
        ASSERT_EQ(q7conv(CONV_DOUBLE, &v, CONV_TEXT, text), 0);
        ASSERT_EQ(q7conv(CONV_TEXT, text, CONV_DOUBLE, &back), 0) << text;
        EXPECT_EQ(back, v);
    }
}

// The process locale never changes the decimal point of a conversion.
TEST_F(ConvNumbers, FormattingIgnoresTheProcessLocale) {
    // Kept as a copy, because a later setlocale call may overwrite the string it returned.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char* chosen = nullptr;
    for (const char* name : {"de_DE.UTF-8", "ru_RU.UTF-8", "fr_FR.UTF-8", "de_DE", "ru_RU"}) {
        // The call returns null and changes nothing when a locale is not installed, so the loop
        // stops at the first one that took effect.
        if (std::setlocale(LC_NUMERIC, name)) {
            chosen = name;
            break;
        }
    }
    // Nothing was changed in this case, so there is no locale to restore before leaving.
    if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed";
    const double v = 2.5;
    char text[256];
    double back = 0;
    // Both results are stored, not checked at once, so that the old locale is back before any
    // check reports.
    const int printed = q7conv(CONV_DOUBLE, &v, CONV_TEXT, text);
    const int parsed = q7conv(CONV_TEXT, "1.25", CONV_DOUBLE, &back);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(printed, 0);
    EXPECT_STREQ(text, "2.50");
    EXPECT_EQ(parsed, 0);
    EXPECT_EQ(back, 1.25);
}

// Turns a format text into its six bytes and back. Some spellings are normalised: q64 returns as
// I64, L as l, and a width of 200 is limited to 126. ".0f" keeps its zero, so an explicit
// precision of zero is stored differently from none.
TEST_F(ConvNumbers, NumberFormatValues) {
    struct Case {
        const char* text;
        const char* printed;  // null: the same text
    } cases[] = {
        {"-08.3ld", "-08.3ld"}, {"+#x", nullptr}, {"I64d", nullptr}, {"q64u", "I64u"},
        {".0f", nullptr},       {"200e", "126e"}, {"hs", nullptr},   {" g", nullptr},
        {"", nullptr},          {"-+ #05.2Lg", "-+ #05.2lg"},
    };
    for (const Case& c : cases) {
        unsigned char value[6];
        char text[256];
        ASSERT_EQ(q7conv(CONV_TEXT, c.text, CONV_NUMFMT, value), 0) << c.text;
        ASSERT_EQ(q7conv(CONV_NUMFMT, value, CONV_TEXT, text), 0);
        EXPECT_STREQ(text, c.printed ? c.printed : c.text);
    }
    unsigned char value[6];
    ASSERT_EQ(q7conv(CONV_TEXT, "08d", CONV_NUMFMT, value), 0);
    EXPECT_EQ(value[3], '0');  // the '0' flag also sets the fill character
    // Characters after the conversion letter are refused, not ignored.
    EXPECT_EQ(q7conv(CONV_TEXT, "8dz", CONV_NUMFMT, value), -5);
}

// When parsing, count is the capacity on entry and the number of bytes on return. A digit that is
// not hexadecimal gives -6, an odd number of digits -7, and too many bytes for the capacity -4.
// Digits are read in either case and printed in small letters.
TEST_F(ConvNumbers, BytesAsHex) {
    unsigned char buf[300] = {};
    // A capacity of 0 sets no limit, so the buffer itself must be large enough for the text.
    CONV_BYTES b{0, buf};
    EXPECT_EQ(q7conv(CONV_TEXT, "0aFF10", CONV_BYTES_T, &b), 0);
    EXPECT_EQ(b.count, 3);
    EXPECT_EQ(buf[1], 0xFF);
    char text[256];
    EXPECT_EQ(q7conv(CONV_BYTES_T, &b, CONV_TEXT, text), 0);
    EXPECT_STREQ(text, "0aff10");
    struct Case {
        const char* text;
        int capacity;
        int status;
    } cases[] = {{"0g", 0, -6}, {"abc", 0, -7}, {"a b0", 0, -6}, {"00112233", 3, -4}, {"001122", 3, 0}, {"", 0, 0}};
    for (const Case& c : cases) {
        // Built anew for each row, because a conversion replaces the capacity with the count.
        CONV_BYTES d{c.capacity, buf};
        EXPECT_EQ(q7conv(CONV_TEXT, c.text, CONV_BYTES_T, &d), c.status) << c.text;
    }
    // The largest count that fits is 127, with 254 digits.
    CONV_BYTES many{128, buf};
    EXPECT_EQ(q7conv(CONV_BYTES_T, &many, CONV_TEXT, text), -4);  // 256 digits do not fit a text
}

// 200 bytes need 400 digits, more than an ordinary text holds, so the long text is the way to
// carry them.
TEST_F(ConvNumbers, BytesRoundTripThroughALongText) {
    unsigned char data[200];
    // Multiples of 7 differ modulo 256 for all 200 indexes, so a lost or swapped byte changes the
    // comparison.
    for (int i = 0; i < 200; ++i) data[i] = static_cast<unsigned char>(i * 7);
    CONV_BYTES src{200, data};
    LD_TEXT* ld = nullptr;
    ASSERT_EQ(q7conv(CONV_BYTES_T, &src, CONV_LDTEXT, &ld), 0);
    // The digits stay on one line, without a break at the length of an ordinary text.
    EXPECT_EQ(q7ldltxt(ld), 1);
    EXPECT_EQ(q7ldlen(ld), 400);
    unsigned char back[256] = {};
    CONV_BYTES dst{256, back};
    ASSERT_EQ(q7conv(CONV_LDTEXT, &ld, CONV_BYTES_T, &dst), 0);
    EXPECT_EQ(dst.count, 200);
    EXPECT_EQ(std::memcmp(back, data, 200), 0);
    EXPECT_EQ(back[200], 0);  // a zero byte follows
    // The same text holds 200 bytes, twice this capacity.
    CONV_BYTES small{100, back};
    EXPECT_EQ(q7conv(CONV_LDTEXT, &ld, CONV_BYTES_T, &small), -4);
    // The long text belongs to the test and comes from the pool, so it must be released before the
    // pool is compared with its level at set-up.
    q7ldtxtdl(ld);
    EXPECT_EQ(pool_used(), 0u);
}

// Follows one long text through creation, reuse, reading and failure.
TEST_F(ConvNumbers, LongTextValues) {
    LD_TEXT* ld = nullptr;
    const int32_t v = 42;
    ASSERT_EQ(q7conv(CONV_INT, &v, CONV_LDTEXT, &ld), 0);
    char text[256];
    EXPECT_STREQ(q7ldtstr(ld, text, sizeof text), "42");
    LD_TEXT* same = ld;
    ASSERT_EQ(q7conv(CONV_TEXT, "7\nmore", CONV_LDTEXT, &ld), 0);
    EXPECT_EQ(ld, same);  // the long text is reused, not leaked
    EXPECT_EQ(q7ldltxt(ld), 2);
    int32_t back = 0;
    // A number is taken from the first line alone, whereas the conversion to text below joins the
    // lines with a newline.
    EXPECT_EQ(q7conv(CONV_LDTEXT, &ld, CONV_INT, &back), 0);
    EXPECT_EQ(back, 7);
    EXPECT_EQ(q7conv(CONV_LDTEXT, &ld, CONV_TEXT, text), 0);
    EXPECT_STREQ(text, "7\nmore");
    const unsigned char bad_format[6] = {0, 0, 0, 0, 0, 0};
    // A number format of zeros is a valid value to print, and the null last argument means that no
    // format is applied to it.
    EXPECT_EQ(zepa::conv_with_format(CONV_NUMFMT, bad_format, CONV_LDTEXT, &ld, nullptr), 0);
    EXPECT_EQ(q7conv(99, &v, CONV_LDTEXT, &ld), -2);
    EXPECT_EQ(ld, same);  // untouched by a failed printing
    // A null destination asks for the status alone; the pool check at the end would show a long
    // text created and lost here.
    EXPECT_EQ(q7conv(CONV_INT, &v, CONV_LDTEXT, nullptr), 0);
    q7ldtxtdl(ld);
    EXPECT_EQ(pool_used(), 0u);
}

}  // namespace
