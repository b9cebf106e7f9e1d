// Reading dates and times from text under the working DATE_FORMAT word and
// separator. Every read is bounded by the text; anything left over or
// missing is -9 for a date and -10 for a time.
#include <cstring>
#include <string>

#include "conv_date_parts.h"

namespace zepa {
namespace {

// Turns a text into a DateValue or TimeValue and stores it only once the whole text has been read.
// conv_text_to_date takes the format word and separator from conv_state() and hands the text to
// parse_time, parse_forward or parse_backward. Each walks the three slots of the format word,
// which fix the order of the parts; a zero separator means fixed-width columns. Dates then pass
// check_date, whose verdict becomes the result.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Cursor {
    const char* text;
    size_t pos, len;
    // Past the end this yields '\0', which is neither digit nor blank, so callers may look ahead
    // without testing the length.
    char at(size_t i = 0) const { return pos + i < len ? text[pos + i] : '\0'; }
    size_t left() const { return len - pos; }
};

// Up to `max` digits (leading blanks skipped); the count read goes to *digits.
int read_digits(Cursor& c, size_t max, int* digits) {
    while (c.at() == ' ') ++c.pos;
    int v = 0, n = 0;
    while (static_cast<size_t>(n) < max && is_digit(c.at())) {
        v = v * 10 + (c.at() - '0');
        ++c.pos;
        ++n;
    }
    *digits = n;
    return v;
}

// Exactly `width` characters, digits or blanks; -1 when they are not.
int read_fixed(Cursor& c, size_t width, int* digits) {
    if (c.left() < width) return -1;
    int v = 0, n = 0;
    // Blanks may stand anywhere in the field: " 7" and "7 " both give 7, and an all-blank field
    // gives 0 with no digits counted, not -1.
    for (size_t i = 0; i < width; ++i) {
        const char ch = c.at(i);
        if (is_digit(ch)) {
            v = v * 10 + (ch - '0');
            ++n;
        } else if (ch != ' ') {
            return -1;
        }
    }
    c.pos += width;
    *digits = n;
    return v;
}

// A month name: matched on its second and third characters.
int read_month_name(Cursor& c, unsigned fmt) {
    if (c.left() < 3) return -1;
    const ConvTexts& t = conv_texts();
    const auto a = static_cast<unsigned char>(c.at(1)), b = static_cast<unsigned char>(c.at(2));
    int month = 0;
    for (int m = 1; m <= 12 && !month; ++m) {
        const char* name = (fmt & DF_NAME_CAPS) ? t.months_caps[m - 1] : t.months[m - 1];
        // The first letter is not compared, so its case does not matter; the length test keeps
        // name[1] and name[2] inside the name.
        if (std::strlen(name) >= 3 && static_cast<unsigned char>(name[1]) == a &&
            static_cast<unsigned char>(name[2]) == b)
            month = m;
    }
    // The genitive of May ("мая", "МАЯ") differs in its third letter.
    if (!month && ((a == 0xA0 && (b == 0xA9 || b == 0xEF)) || (a == 0x80 && (b == 0x89 || b == 0x9F)))) month = 5;
    if (!month) return -1;
    size_t used = 3;
    if (!(fmt & DF_NAME_SHORT)) {
        const char* name = (fmt & DF_NAME_CAPS) ? t.months_caps[month - 1] : t.months[month - 1];
        used = std::strlen(name);
        const auto next = static_cast<unsigned char>(c.at(used));
        // A byte 0xA0 or 0x80 after the name of month 3 or 8 belongs to it; left unread, it would
        // fail the caller's separator or end test.
        if ((month == 3 || month == 8) && (next == 0xA0 || next == 0x80)) ++used;
    }
    if (c.left() < used) return -1;
    c.pos += used;
    return month;
}

// The count of digits decides, not the value: "24" is placed in the window, while "0024" stays
// year 24.
int finish_year(int value, int digits, unsigned fmt) {
    if (digits == 0) return (fmt & DF_CURRENT_YEAR) ? current_year() : 0;
    if (digits <= 2) return window_year(value);
    return value;
}

void assign(DateValue& d, int code, int v) {
    if (code == 1) d.day = v;
    else if (code == 2) d.month = v;
    else d.year = v;
}

int parse_forward(Cursor& c, unsigned fmt, char sep, DateValue& d) {
    const bool empty_ok = fmt & DF_EMPTY_PARTS;
    int parts[3], n = 0;
    for (int i = 0; i < 3; ++i) {
        // Slots run from the low bits up and empty ones drop out: 0x39 gives codes 1, 2, 3, so
        // day, month, year.
        if (part_code(fmt, i)) parts[n++] = part_code(fmt, i);
    }
    if (n == 0) return CONV_BAD_DATE;
    for (int k = 0; k < n; ++k) {
        const int code = parts[k];
        int v = 0, digits = 0;
        if (code == 2 && (fmt & DF_MONTH_NAME)) {
            if (empty_ok && (c.at() == sep || c.left() == 0)) v = 0;
            else if ((v = read_month_name(c, fmt)) < 0) return CONV_BAD_DATE;
        } else if (code == 3) {
            v = sep ? read_digits(c, 4, &digits) : read_fixed(c, (fmt & DF_YEAR4) ? 4 : 2, &digits);
            // The digit count tells a blank year from a typed 0; -1 comes only from read_fixed.
            if (v < 0 || (digits == 0 && !empty_ok && !(fmt & DF_CURRENT_YEAR))) return CONV_BAD_DATE;
            v = finish_year(v, digits, fmt);
        } else {
            v = sep ? read_digits(c, 2, &digits) : read_fixed(c, 2, &digits);
            if (v < 0 || (digits == 0 && !empty_ok)) return CONV_BAD_DATE;
            // Only a coarse limit: 31 in a short month gets through here and is left to
            // check_date.
            if ((code == 1 && v >= 32) || (code == 2 && v > 12)) return CONV_BAD_DATE;
        }
        assign(d, code, v);
        if (k + 1 < n && sep) {
            if (c.at() != sep) return CONV_BAD_DATE;
            ++c.pos;
        }
    }
    return c.left() == 0 ? CONV_OK : CONV_BAD_DATE;
}

// Under 0x400 with a numeric month the text is read from its end, so that
// leading parts may be missing.
int parse_backward(const Cursor& c, unsigned fmt, char sep, DateValue& d) {
    int parts[3], n = 0;
    for (int i = 0; i < 3; ++i) {
        if (part_code(fmt, i)) parts[n++] = part_code(fmt, i);
        else if (!sep) return CONV_BAD_DATE;
    }
    if (n == 0) return CONV_BAD_DATE;
    size_t end = c.len;
    for (int k = n - 1; k >= 0; --k) {
        const int code = parts[k];
        const size_t max = code == 3 ? ((fmt & DF_YEAR4) || sep ? 4 : 2) : 2;
        size_t start = end;
        int v = 0, digits = 0;
        if (!sep) {
            // A short text shortens the leading part: "50324" as day, month and two-digit year
            // gives 24, then 03, then 5.
            start = end >= max ? end - max : 0;
        } else {
            while (start > 0 && end - start < max && is_digit(c.text[start - 1])) --start;
        }
        for (size_t i = start; i < end; ++i) {
            if (is_digit(c.text[i])) {
                v = v * 10 + (c.text[i] - '0');
                ++digits;
            } else if (c.text[i] != ' ') {
                return CONV_BAD_DATE;
            }
        }
        end = start;
        if (code == 3) v = finish_year(v, digits, fmt);
        if ((code == 1 && v >= 32) || (code == 2 && v > 12)) return CONV_BAD_DATE;
        assign(d, code, v);
        // Once the text is used up no separator is needed: "3.2024" under day, month, year gives
        // 2024 and 3, and the day stays 0.
        if (sep && k > 0 && end > 0) {
            if (c.text[end - 1] != sep) return CONV_BAD_DATE;
            --end;
        }
    }
    return end == 0 ? CONV_OK : CONV_BAD_DATE;
}

int parse_time(const char* text, unsigned fmt, char sep, TimeValue& t) {
    std::string s(text);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    int shift = 0;  // +1 afternoon, -1 morning
    if (s.size() >= 2 && (s.back() == 'm' || s.back() == 'M')) {
        const char c = s[s.size() - 2];
        if (c == 'p' || c == 'P') shift = 1;
        else if (c == 'a' || c == 'A') shift = -1;
        if (shift) {
            s.resize(s.size() - 2);
            while (!s.empty() && s.back() == ' ') s.pop_back();
        }
    }
    // The cursor points into s, so s must not change from here on.
    Cursor c{s.c_str(), 0, s.size()};
    bool first = true;
    for (int i = 0; i < 3; ++i) {
        const int code = part_code(fmt, i);
        if (!code) continue;
        if (!first && sep) {
            if (c.at() != sep) return CONV_BAD_TIME;
            ++c.pos;
        }
        first = false;
        int v = 0, digits = 0;
        const char lead = code == 1 ? '2' : '6';
        if (sep) {
            while (c.at() == ' ') ++c.pos;
            // Refuses two-digit hours from 30 and minutes or seconds from 70; an hour of 25 gets
            // past this test.
            if (is_digit(c.at()) && is_digit(c.at(1)) && c.at() > lead) return CONV_BAD_TIME;
            v = read_digits(c, 2, &digits);
            if (digits == 0) return CONV_BAD_TIME;
        } else {
            // Unlike the date columns, these take no blanks: hour 9 must be written "09".
            if (!is_digit(c.at()) || !is_digit(c.at(1))) return CONV_BAD_TIME;
            v = read_fixed(c, 2, &digits);
            if (v > (code == 1 ? 24 : 60)) return CONV_BAD_TIME;
        }
        if (code == 1) t.hour = v;
        else if (code == 2) t.minute = v;
        else t.second = v;
    }
    if (c.left() != 0) return CONV_BAD_TIME;
    // 12 pm stays 12 and 1 pm becomes 13, while 12 am becomes 0.
    if (shift > 0 && t.hour <= 11) t.hour += 12;
    if (shift < 0 && t.hour > 11) t.hour -= 12;
    return check_time(t);
}

}  // namespace

int conv_text_to_date(const char* text, int dt, void* dst) {
    const unsigned fmt = conv_state().fmt.date_format;
    const char sep = conv_state().fmt.separator;
    if (dt == CONV_TIME || dt == CONV_TIME_REC) {
        TimeValue t;
        const int r = parse_time(text, fmt, sep, t);
        if (r == CONV_OK) conv_store_time(t, dt, dst);
        return r;
    }
    Cursor c{text, 0, std::strlen(text)};
    DateValue d;
    // Month names have no fixed length to step back over, so a format with names is read forward
    // even when parts may be empty.
    const bool backward = (fmt & DF_EMPTY_PARTS) && !(fmt & DF_MONTH_NAME);
    const int r = backward ? parse_backward(c, fmt, sep, d) : parse_forward(c, fmt, sep, d);
    if (r != CONV_OK) return r;
    // Covers a format without a year part too; it must come before check_date, which needs the
    // year for the length of February.
    if (d.year == 0 && (fmt & DF_CURRENT_YEAR)) d.year = current_year();
    const int v = check_date(d, fmt);
    // CONV_EMPTY_PART still stores the date and goes back to the caller as the status.
    if (v != CONV_BAD_DATE) conv_store_date(d, dt, dst);
    return v;
}

}  // namespace zepa
