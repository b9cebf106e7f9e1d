// Validity rules, the clock and numeric parts of dates and times.
#include <cstdio>

#include "conv_date_parts.h"
#include "os_layer.h"

namespace zepa {

// Holds what the readers and printers of dates share: the calendar limits, the clock taken from
// os_time, and the text of one numeric part. check_date tests a date against the format word and
// keeps the verdict in the shared ConvState, where it stands until a new conversion clears
// date_checked.
bool format_has(unsigned fmt, int code) {
    return part_code(fmt, 0) == code || part_code(fmt, 1) == code || part_code(fmt, 2) == code;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month 0, an empty month, also lands here: 31 is the widest limit for its day, and the table
    // is not indexed.
    if (month < 1 || month > 12) return 31;
    return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

DateValue today() {
    OS_TIME t{};
    os_time(&t);
    return {t.year, t.month, t.day};
}

TimeValue time_now() {
    OS_TIME t{};
    os_time(&t);
    return {t.hour, t.minute, t.second};
}

int current_year() { return today().year; }

int check_date(const DateValue& d, unsigned fmt) {
    ConvState& st = conv_state();
    if (st.date_checked) return st.status;
    st.date_checked = true;
    const bool any_empty = (fmt & DF_EMPTY_PARTS) != 0;
    const bool month_may_be_empty = any_empty || !format_has(fmt, 2);
    const bool day_may_be_empty = any_empty || !format_has(fmt, 1);
    const int dim = days_in_month(d.year, d.month);
    int r = CONV_BAD_DATE;
    if (d.year >= 0 && d.year <= 2500 && d.month >= 0 && d.month <= 12 && d.day >= 0 && d.day <= dim) {
        const bool month_ok = d.month >= 1 || month_may_be_empty;
        const bool day_ok = d.day >= 1 || day_may_be_empty;
        r = month_ok && day_ok ? CONV_OK : CONV_EMPTY_PART;
    }
    st.status = r;
    return r;
}

int check_time(const TimeValue& t) {
    const bool ok = t.hour >= 0 && t.hour <= 24 && t.minute >= 0 && t.minute <= 60 && t.second >= 0 && t.second <= 60;
    return ok ? CONV_OK : CONV_BAD_TIME;
}

void put_number_part(std::string& out, int value, unsigned fmt, char sep) {
    char buf[16];
    if (!sep || value >= 10 || value < 0) {
        std::snprintf(buf, sizeof buf, "%02d", value);
    } else {
        // Zero padding wins when both flags are set; with neither, 5 prints as "5".
        const char pad = (fmt & DF_PAD_ZERO) ? '0' : (fmt & DF_PAD_BLANK) ? ' ' : 0;
        if (pad) std::snprintf(buf, sizeof buf, "%c%d", pad, value);
        else std::snprintf(buf, sizeof buf, "%d", value);
    }
    out += buf;
}

int window_year(int two_digits) {
    const int base = current_year() - 79;
    // C++ remainders can be negative, hence the second step: in 2024 base is 1945, so 45 gives
    // 1945 and 44 gives 1945 + 99 = 2044.
    return base + (((two_digits - base) % 100) + 100) % 100;
}

}  // namespace zepa
