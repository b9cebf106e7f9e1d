// Dates and times (types 43..48): validity, printing and parsing under the
// format bits that matter, the current-year rules on a fixed clock, round
// trips and the format texts.
#include <cstring>
#include <string>

#include "conv.h"
#include "conv_date_parts.h"
#include "access_fixture.h"

namespace {

using access_test::AccessTest;
using access_test::ru;

// Checks packed date and time conversions against tables of expected statuses and texts, then
// against round trips over whole ranges. A two-byte format word and a separator become format
// bytes in DateFmt, and the print and parse helpers of ConvDates pass them to conv_with_format in
// opposite directions. The clock fixed by the base fixture makes the current-year and
// two-digit-year rows repeatable. RussianMonths also swaps the shared month-name tables, and must
// put them back before the engine is detached.
struct DateFmt {
    // Bytes 3 to 5 stay zero for dates and times; the word and the separator fill the first three.
    unsigned char b[6] = {};
    // The word is stored low byte first: DMY | 0x140 is 0x179, so b[0] is 0x79 and b[1] is 0x01. A
    // sep of 0 means that the parts stand without a separator.
    DateFmt(unsigned word, char sep) {
        b[0] = static_cast<unsigned char>(word & 0xFF);
        b[1] = static_cast<unsigned char>(word >> 8);
        b[2] = static_cast<unsigned char>(sep);
    }
    // The pointer looks into this object, so the DateFmt must live until the conversion has
    // returned.
    const char* p() const { return reinterpret_cast<const char*>(b); }
};

class ConvDates : public AccessTest {
protected:
    // Returns the conversion status and hands over the text whatever the status is, so a test can
    // also check what a refused or doubtful value left behind.
    int print(int type, const void* value, unsigned word, char sep, std::string* text) {
        char out[300];
        // Zeroing first makes the buffer an empty string when the conversion writes nothing; the
        // check that a bad date prints as "" depends on this.
        std::memset(out, 0, sizeof out);
        const DateFmt f(word, sep);
        const int r = zepa::conv_with_format(type, value, CONV_TEXT, out, f.p());
        *text = out;
        return r;
    }
    // The status is returned as it is, and *packed is whatever the conversion left there, so
    // callers look at it only after status 0.
    int parse(const std::string& text, int type, unsigned word, char sep, int32_t* packed) {
        const DateFmt f(word, sep);
        return zepa::conv_with_format(CONV_TEXT, text.c_str(), type, packed, f.p());
    }
};

// The low six bits hold three two-bit part codes, first part lowest: 1 day, 2 month, 3 year. 0x39
// is binary 11 10 01, which reads from the right as 1, 2, 3.
constexpr unsigned DMY = 0x39;      // day, month, year
constexpr unsigned YMD = 0x1B;      // year, month, day
// A zero code means no part in that place: 0x0E is binary 00 11 10, that is month, year, nothing.
constexpr unsigned MY = 0x0E;       // month, year
// The same codes serve for times, with 1 hour, 2 minute and 3 second, so HMS has the same value as
// DMY.
constexpr unsigned HMS = 0x39;      // hour, minute, second
constexpr unsigned HM = 0x09;       // hour, minute

// Tells three outcomes apart: 0 for a good date, -1 for a zero day or month that the format asks
// for, and -9 for an impossible date. A zero day is accepted when bit 0x400 allows empty parts or
// when the format has no day, as with MY. The rows also fix the leap rule (2000 yes, 1900 and 2100
// no) and the last accepted year, 2500.
TEST_F(ConvDates, Validity) {
    struct Case {
        int32_t packed;
        unsigned word;
        int status;
    } cases[] = {
        {20240231, DMY, -9}, {20240229, DMY, 0},  {20230229, DMY, -9}, {21000229, DMY, -9},
        {20000229, DMY, 0},  {19000229, DMY, -9}, {20240300, DMY, -1}, {20240300, DMY | 0x400, 0},
        {20240015, DMY, -1}, {20241301, DMY, -9}, {25010101, DMY, -9}, {25001231, DMY, 0},
        {20240300, MY, 0},   {20240432, DMY, -9}, {-20240101, DMY, -9}, {20240431, DMY, -9},
    };
    for (const Case& c : cases) {
        CONV_DATETIME rec{};
        const DateFmt f(c.word, '/');
        EXPECT_EQ(zepa::conv_with_format(CONV_DATE, &c.packed, CONV_DATE_REC, &rec, f.p()), c.status) << c.packed;
        // Status -1 still fills the record, so these rows are checked in full; after -9 there is
        // nothing to compare.
        if (c.status == 0 || c.status == -1) {
            EXPECT_EQ(rec.year * 10000 + rec.month * 100 + rec.day, c.packed);
            int32_t back = 0;
            // The way back has to give the same status, so a zero day is reported in both
            // directions and not just when unpacking.
            EXPECT_EQ(zepa::conv_with_format(CONV_DATE_REC, &rec, CONV_DATE, &back, f.p()), c.status);
            EXPECT_EQ(back, c.packed);
        }
    }
}

// The rows add one format bit at a time: 0x40 pads with zeros, 0x80 with blanks, 0x100 prints four
// year digits, 0x200 the month name, 0x800 capitals, 0x1000 a capital first letter, 0x2000 three
// letters. Without a separator the parts take two digits even with no padding bit, as in "050324".
// With 0x400 an empty day prints as nothing but its separator stays: "/03/2024".
TEST_F(ConvDates, PrintingDates) {
    struct Case {
        int32_t packed;
        unsigned word;
        char sep;
        const char* expected;
    } cases[] = {
        {20240315, DMY, '/', "15/3/24"},
        {20240315, DMY | 0x40, '/', "15/03/24"},
        {20240315, DMY | 0x140, '.', "15.03.2024"},
        {20240305, DMY, '.', "5.3.24"},
        {20240305, DMY | 0x40, '.', "05.03.24"},
        {20240305, DMY | 0x80, '.', " 5. 3.24"},
        {20240305, DMY, 0, "050324"},
        {20240315, DMY | 0x200, '-', "15-march-24"},
        {20240315, DMY | 0x1200, '-', "15-March-24"},
        {20240315, DMY | 0xA00, '-', "15-MARCH-24"},
        {20240315, DMY | 0x2200, '-', "15-mar-24"},
        {20240315, YMD | 0x140, '-', "2024-03-15"},
        {20240300, DMY | 0x540, '/', "/03/2024"},
        {315, DMY | 0x4140, '/', "15/03/2026"},  // year 0 is the current year
        {50101, DMY | 0x100, '.', "1.1.0005"},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(print(CONV_DATE, &c.packed, c.word, c.sep, &text), 0) << c.expected;
        EXPECT_EQ(text, c.expected);
    }
    std::string text;
    // Month 13 and day 41 are both out of range.
    const int32_t bad = 20241341;
    EXPECT_EQ(print(CONV_DATE, &bad, DMY, '/', &text), -9);
    EXPECT_EQ(text, "");  // a bad date is not printed
    const int32_t empty_day = 20240300;
    EXPECT_EQ(print(CONV_DATE, &empty_day, DMY | 0x40, '/', &text), -1);  // printed all the same
    EXPECT_EQ(text, "00/03/24");
}

// Parsing is looser than printing: one-digit and blank-padded parts are read, and a four-digit
// year is taken even without bit 0x100. Two-digit years depend on the fixed year 2026: 46 becomes
// 2046 while 47 becomes 1947. Written as 0047 the year is taken literally, giving 470101. An empty
// year under 0x4000 becomes 2026.
TEST_F(ConvDates, ParsingDates) {
    struct Case {
        const char* text;
        unsigned word;
        char sep;
        int status;
        // Compared after status 0; the zeros in the failing rows are fillers.
        int32_t packed;
    } cases[] = {
        {"15/03/24", DMY, '/', 0, 20240315},
        {"5/3/24", DMY, '/', 0, 20240305},
        {" 5/ 3/24", DMY, '/', 0, 20240305},
        {"150324", DMY, 0, 0, 20240315},
        {" 50324", DMY, 0, 0, 20240305},
        {"15.03.2024", DMY | 0x100, '.', 0, 20240315},
        {"2024-03-15", YMD | 0x100, '-', 0, 20240315},
        {"31/02/24", DMY, '/', -9, 0},
        {"15/03", DMY, '/', -9, 0},
        {"15/03/24/1", DMY, '/', -9, 0},
        {"15/13/24", DMY, '/', -9, 0},
        {"32/01/24", DMY, '/', -9, 0},
        {"15-03-24", DMY, '/', -9, 0},
        {"", DMY, '/', -9, 0},
        {"01/01/95", DMY, '/', 0, 19950101},  // the two-digit window around 2026
        {"01/01/30", DMY, '/', 0, 20300101},
        {"01/01/46", DMY, '/', 0, 20460101},
        {"01/01/47", DMY, '/', 0, 19470101},
        {"01/01/0047", DMY, '/', 0, 470101},
        {"15/03/", DMY | 0x4000, '/', 0, 20260315},
        {"15-mar-24", DMY | 0x2200, '-', 0, 20240315},
        {"15-march-24", DMY | 0x200, '-', 0, 20240315},
        {"15-MARCH-24", DMY | 0xA00, '-', 0, 20240315},
        {"15-xyz-24", DMY | 0x200, '-', -9, 0},
        // Empty parts: read from the end, so leading parts may be missing.
        {"03/2024", DMY | 0x500, '/', 0, 20240300},
        {"2024", DMY | 0x500, '/', 0, 20240000},
        {"150324", DMY | 0x400, 0, 0, 20240315},
        {"0324", DMY | 0x400, 0, 0, 20240300},
        {"x3/2024", DMY | 0x500, '/', -9, 0},
        {"0324", 0x09 | 0x400, 0, -9, 0},  // a part without a code cannot be read from the end
    };
    for (const Case& c : cases) {
        // -1 is not a packed date of the table, so a parser that reports success without storing a
        // value is caught.
        int32_t packed = -1;
        EXPECT_EQ(parse(c.text, CONV_DATE, c.word, c.sep, &packed), c.status) << '"' << c.text << '"';
        if (c.status == 0) {
            EXPECT_EQ(packed, c.packed) << c.text;
        }
    }
}

// Covers a four-digit year, a zero-padded two-digit year and a capitalised month name (0x1300 is
// 0x1000, 0x200 and 0x100 together). The two-digit form can come back unchanged because 24 falls
// in 2024 under the fixed clock.
TEST_F(ConvDates, EveryDayOfALeapYearRoundTrips) {
    for (const unsigned word : {DMY | 0x100u, DMY | 0x40u, DMY | 0x1300u}) {
        for (int m = 1; m <= 12; ++m) {
            for (int d = 1; d <= zepa::days_in_month(2024, m); ++d) {
                // For m = 2 and d = 29 this gives 20240000 + 200 + 29 = 20240229, the day that a
                // common year lacks.
                const int32_t packed = 20240000 + m * 100 + d;
                std::string text;
                ASSERT_EQ(print(CONV_DATE, &packed, word, '.', &text), 0) << packed;
                int32_t back = 0;
                ASSERT_EQ(parse(text, CONV_DATE, word, '.', &back), 0) << text;
                EXPECT_EQ(back, packed) << text;
            }
        }
    }
}

// Month names of the message library in code page 866, installed for a test.
class RussianMonths : public ConvDates {
protected:
    // The base set-up comes first, so the engine is attached before its tables are read or
    // changed.
    void SetUp() override {
        ConvDates::SetUp();
        // Copies the whole structure before any name is overwritten; the tables are shared, so
        // without the copy later tests would meet Russian names.
        saved_ = zepa::conv_texts_for_update();
        // These are the nominative forms. The genitives that the test expects, such as "марта",
        // are not installed here.
        const char* small[12] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                 "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};
        zepa::ConvTexts& t = zepa::conv_texts_for_update();
        for (int m = 0; m < 12; ++m) {
            // Conversion has to precede the copying below: in code page 866 a letter takes one
            // byte, so "сентябрь" needs 9 bytes with its terminator, against 17 in UTF-8.
            const std::string s = ru(small[m]);
            std::string caps = s;
            for (char& c : caps) {
                // Plain char may be signed, and then no letter of the upper half would compare as
                // 0xA0 or more.
                const auto u = static_cast<unsigned char>(c);
                // Small Cyrillic letters lie in two separate runs, so two offsets are needed: 0xAC
                // (м) minus 32 gives 0x8C (М), and 0xE0 (р) minus 80 gives 0x90 (Р).
                if (u >= 0xA0 && u <= 0xAF) c = static_cast<char>(u - 32);
                else if (u >= 0xE0 && u <= 0xEF) c = static_cast<char>(u - 80);
            }
            // The extra byte copies the terminator, so nothing of a longer earlier name shows
            // after the new one.
            std::memcpy(t.months[m], s.c_str(), s.size() + 1);
            std::memcpy(t.months_caps[m], caps.c_str(), caps.size() + 1);
        }
    }
    void TearDown() override {
        // Goes through the reference to overwrite the live tables, and has to run before the base
        // class detaches the engine.
        zepa::conv_texts_for_update() = saved_;
        ConvDates::TearDown();
    }
    zepa::ConvTexts saved_{};
};

// A full month name after a day takes the genitive ("15 марта"), while month and year alone keep
// the nominative ("март 24"), as does the three-letter form "мар". Each printed text is then
// parsed under the same word, so the parser has to know the genitive too.
TEST_F(RussianMonths, GenitiveAfterADayAndReadBack) {
    struct Case {
        int32_t packed;
        unsigned word;
        const char* expected;
    } cases[] = {
        {20240115, DMY | 0x200, "15 января 24"},  {20240315, DMY | 0x200, "15 марта 24"},
        {20240515, DMY | 0x200, "15 мая 24"},     {20240815, DMY | 0x200, "15 августа 24"},
        {20240915, DMY | 0x200, "15 сентября 24"}, {20240315, MY | 0x200, "март 24"},
        {20240515, DMY | 0xA00, "15 МАЯ 24"},     {20240315, DMY | 0x1200, "15 Марта 24"},
        {20240315, DMY | 0x2200, "15 мар 24"},
    };
    for (const Case& c : cases) {
        std::string text;
        ASSERT_EQ(print(CONV_DATE, &c.packed, c.word, ' ', &text), 0);
        EXPECT_EQ(text, ru(c.expected));
        int32_t back = 0;
        ASSERT_EQ(parse(text, CONV_DATE, c.word, ' ', &back), 0) << c.expected;
        // In this table bit 0 of the word is set for DMY and clear for MY. A text without a day
        // comes back with day 0: 20240315 - 15 = 20240300.
        EXPECT_EQ(back, c.word & 1 ? c.packed : c.packed - c.packed % 100);
    }
    // The parser also takes the nominative after a day, a form that printing does not produce.
    int32_t back = 0;
    EXPECT_EQ(parse(ru("15 май 24"), CONV_DATE, DMY | 0x200, ' ', &back), 0);
    EXPECT_EQ(back, 20240515);
}

// Times are packed as hhmmss, so 3000 is 00:30:00. Here bit 0x100 selects the twelve-hour clock
// with a suffix and 0x200 writes the suffix in capitals. Hour 0 prints as 00 and not as 12.
// 24:00:00 is accepted, while hour 25 or minute 61 gives -10.
TEST_F(ConvDates, Times) {
    struct Case {
        int32_t packed;
        unsigned word;
        char sep;
        const char* expected;  // null: -10
    } cases[] = {
        {130500, HMS, ':', "13:5:0"},
        {130500, HMS | 0x40, ':', "13:05:00"},
        {130500, HMS | 0x140, ':', "01:05:00 pm"},
        {130500, HMS | 0x340, ':', "01:05:00 PM"},
        {3000, HMS | 0x140, ':', "00:30:00 am"},
        {121000, HMS | 0x140, ':', "12:10:00 pm"},  // noon hours are afternoon
        {91000, HM | 0x100, ':', "9:10 am"},
        {130500, HM | 0x40, ':', "13:05"},
        {130500, HMS, 0, "130500"},
        {240000, HMS | 0x80, ':', "24: 0: 0"},
        {250000, HMS, ':', nullptr},
        {126100, HMS, ':', nullptr},
    };
    for (const Case& c : cases) {
        std::string text;
        const int r = print(CONV_TIME, &c.packed, c.word, c.sep, &text);
        if (!c.expected) {
            EXPECT_EQ(r, -10) << c.packed;
            // A refused time has no text to compare.
            continue;
        }
        EXPECT_EQ(r, 0);
        EXPECT_EQ(text, c.expected);
    }
    // With a suffix, 12 am is hour 0, so "12:10 am" gives 1000, and 1 pm is 13. The case of the
    // suffix does not matter: "00:30 AM" is read without bit 0x200. The number of parts must match
    // the format, so "13:05" fails under HMS.
    struct Parse {
        const char* text;
        unsigned word;
        char sep;
        int status;
        int32_t packed;
    } parses[] = {
        {"1:05:00 pm", HMS | 0x100, ':', 0, 130500}, {"12:10 pm", HM | 0x100, ':', 0, 121000},
        {"12:10 am", HM | 0x100, ':', 0, 1000},      {"00:30 AM", HM | 0x100, ':', 0, 3000},
        {"130500", HMS, 0, 0, 130500},               {"13:5", HM, ':', 0, 130500},
        {"25:00:00", HMS, ':', -10, 0},              {"3:71:00", HMS, ':', -10, 0},
        {"13:05:00x", HMS, ':', -10, 0},             {"13:05", HMS, ':', -10, 0},
        {"250000", HMS, 0, -10, 0},                  {"", HM, ':', -10, 0},
    };
    for (const Parse& p : parses) {
        // Midnight packs to 0, so the start value has to be something other than 0 or a time.
        int32_t packed = -1;
        EXPECT_EQ(parse(p.text, CONV_TIME, p.word, p.sep, &packed), p.status) << p.text;
        if (p.status == 0) {
            EXPECT_EQ(packed, p.packed) << p.text;
        }
    }
}

// Runs through both noon and midnight, where a twelve-hour text is easiest to misread, once with a
// small padded suffix form and once with seconds and a capital suffix.
TEST_F(ConvDates, EveryMinuteRoundTripsOnTheTwelveHourClock) {
    for (const unsigned word : {HM | 0x140u, HMS | 0x300u}) {
        for (int h = 0; h < 24; ++h) {
            for (int m = 0; m < 60; ++m) {
                // The 7 seconds are added just for the format that prints seconds; HM would drop
                // them and the comparison would fail. For 13:05 the values are 130500 and 130507.
                const int32_t packed = h * 10000 + m * 100 + 7 * (word == (HMS | 0x300u));
                std::string text;
                ASSERT_EQ(print(CONV_TIME, &packed, word, ':', &text), 0);
                int32_t back = -1;
                ASSERT_EQ(parse(text, CONV_TIME, word, ':', &back), 0) << text;
                EXPECT_EQ(back, packed) << text;
            }
        }
    }
}

TEST_F(ConvDates, RecordsAndTheClock) {
    // The date is filled in beforehand so that a time conversion that touches it can be noticed.
    CONV_DATETIME rec{1999, 12, 31, 0, 0, 0};
    const int32_t t = 234559;
    EXPECT_EQ(q7conv(CONV_TIME, &t, CONV_TIME_REC, &rec), 0);
    EXPECT_EQ(rec.hour, 23);
    EXPECT_EQ(rec.second, 59);
    EXPECT_EQ(rec.year, 1999);  // the date of a time record is left alone
    int32_t now = 0;
    // A null source of a record type stands for the current moment, here the fixed clock.
    EXPECT_EQ(q7conv(CONV_DATE_REC, nullptr, CONV_DATE, &now), 0);
    EXPECT_EQ(now, 20260615);
    // Status alone is checked, because the fixture promises the same date in every time zone but
    // not the same hour.
    EXPECT_EQ(q7conv(CONV_TIME_REC, nullptr, CONV_TIME, &now), 0);
    // Starts as null, so the conversion has to create the long text; the test then owns it and
    // deletes it at the end.
    LD_TEXT* ld = nullptr;
    const int32_t date = 20240315;
    ASSERT_EQ(q7conv(CONV_DATE, &date, CONV_LDTEXT, &ld), 0);
    int32_t back = 0;
    // A long text is passed by the address of its pointer as a source too, not by the pointer
    // itself. Both directions use the default format, so the check does not depend on its wording.
    EXPECT_EQ(q7conv(CONV_LDTEXT, &ld, CONV_DATE, &back), 0);
    EXPECT_EQ(back, date);
    q7ldtxtdl(ld);
}

// A format text becomes the same word and separator that the other tests build by hand. In
// "?0d/Nnn/cy" the ? gives 0x400, the 0 gives 0x40, Nnn gives a name (0x200) with a capital
// (0x1000) in three letters (0x2000), and cy gives 0x4000. An empty text is -11; other errors are
// -9 for dates and -10 for times, including mixed separators and repeated parts.
TEST_F(ConvDates, FormatTexts) {
    struct Case {
        int type;
        const char* text;
        int status;
        unsigned word;
        char sep;
    } cases[] = {
        {CONV_DATEFMT, "dd.mm.yyyy", 0, DMY | 0x100, '.'},
        {CONV_DATEFMT, "dd/mm/yy", 0, DMY, '/'},
        {CONV_DATEFMT, "ddmmyy", 0, DMY, 0},
        {CONV_DATEFMT, "?0d/Nnn/cy", 0, DMY | 0x400 | 0x40 | 0x1000 | 0x2000 | 0x200 | 0x4000, '/'},
        {CONV_DATEFMT, "yyyy-NN-dd", 0, YMD | 0x100 | 0x200 | 0x800, '-'},
        {CONV_DATEFMT, "mm.yy", 0, MY, '.'},
        {CONV_DATEFMT, "", -11, 0, 0},
        {CONV_DATEFMT, "dd.dd.yy", -9, 0, 0},
        {CONV_DATEFMT, "dd", -9, 0, 0},
        {CONV_DATEFMT, "dx.mm.yy", -9, 0, 0},
        {CONV_DATEFMT, "dd.mm-yy", -9, 0, 0},
        {CONV_DATEFMT, "dd.mm.yyy", -9, 0, 0},
        {CONV_TIMEFMT, "hh:mm:ss", 0, HMS, ':'},
        {CONV_TIMEFMT, "hh:mm pm", 0, HM | 0x100, ':'},
        {CONV_TIMEFMT, "0h:0m:0s PM", 0, HMS | 0x340, ':'},
        {CONV_TIMEFMT, "mm:ss", 0, 0x0E, ':'},
        {CONV_TIMEFMT, "hhmmss", 0, HMS, 0},
        {CONV_TIMEFMT, "", -11, 0, 0},
        {CONV_TIMEFMT, "hh:ss", -10, 0, 0},
        {CONV_TIMEFMT, "hh:mm:", -10, 0, 0},
        {CONV_TIMEFMT, "xx:mm", -10, 0, 0},
        {CONV_TIMEFMT, "hh:mm.ss", -10, 0, 0},
    };
    for (const Case& c : cases) {
        // Filled with 0xEE so that a byte the conversion leaves unwritten fails the comparison,
        // even where 0 is expected.
        unsigned char value[3] = {0xEE, 0xEE, 0xEE};
        EXPECT_EQ(q7conv(CONV_TEXT, c.text, c.type, value), c.status) << c.text;
        if (c.status != 0) continue;
        // For "dd.mm.yyyy" the bytes 0x39 and 0x01 join to 0x139, which is DMY | 0x100.
        EXPECT_EQ(value[0] | (value[1] << 8), static_cast<int>(c.word)) << c.text;
        EXPECT_EQ(value[2], static_cast<unsigned char>(c.sep)) << c.text;
        char text[256];
        ASSERT_EQ(q7conv(c.type, value, CONV_TEXT, text), 0);
        // The accepted texts must be in the spelling that printing uses, since they have to come
        // back letter for letter.
        EXPECT_STREQ(text, c.text);
    }
}

}  // namespace
