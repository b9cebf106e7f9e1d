// Shared pieces of the date and time conversions (types 43..48): values,
// validity, the current date and the printing of one numeric part.
#pragma once

#include <string>

#include "conv.h"

namespace zepa {

struct DateValue {
    int year = 0, month = 0, day = 0;
};
struct TimeValue {
    int hour = 0, minute = 0, second = 0;
};

// The code of part i (0..2) of a DATE_FORMAT word: 1 day/hour, 2
// month/minute, 3 year/second, 0 none.
inline int part_code(unsigned fmt, int i) { return static_cast<int>((fmt >> (2 * i)) & 3u); }
bool format_has(unsigned fmt, int code);

bool is_leap_year(int year);  // Gregorian
int days_in_month(int year, int month);
DateValue today();
TimeValue time_now();
int current_year();

// Validity of a date under `fmt`: 0, -1 (an empty day or month that the
// format does not allow; the date is still converted) or -9. Tested once per
// conversion: a second test in the same conversion repeats the first result.
int check_date(const DateValue& d, unsigned fmt);
int check_time(const TimeValue& t);  // 0 or -10

// One day, month, hour, minute or second: two digits without a separator;
// with one, one or two digits, a single digit padded by '0' (0x40) or a
// blank (0x80).
void put_number_part(std::string& out, int value, unsigned fmt, char sep);

// Two-digit years are placed from 79 years before to 20 years after now.
int window_year(int two_digits);

}  // namespace zepa

namespace zepa {
void conv_store_date(const DateValue& d, int dt, void* dst);
void conv_store_time(const TimeValue& t, int dt, void* dst);
}  // namespace zepa
