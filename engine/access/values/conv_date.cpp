// Dates (types 43 packed yyyymmdd, 44 record) and times (45 packed hhmmss,
// 46 record): between each other and to text, under the DATE_FORMAT word
// and the separator of the working format.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "conv_date_parts.h"

namespace zepa {
namespace {

// Each conversion passes through a plain year/month/day or hour/minute/second value: it is read
// from the packed number or the record, checked, and only then written in the other layout or
// printed part by part. A null source stands for the current date or time. The format word and
// separator come from the module-wide working format, so that must be set before a call. A date
// status other than CONV_BAD_DATE does not stop the work: the result is still stored or printed
// and the status is handed back.
int32_t load_i32(const void* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

CONV_DATETIME load_record(const void* p) {
    CONV_DATETIME r;
    std::memcpy(&r, p, sizeof r);
    return r;
}

unsigned working_format() { return conv_state().fmt.date_format; }

DateValue read_date(int type, const void* src) {
    DateValue d;
    if (!src) return today();
    if (type == CONV_DATE) {
        const int32_t v = load_i32(src);
        // Decimal digits are split off from the right: 20240305 gives year 2024, month 305 / 100 =
        // 3 and day 5.
        d = {v / 10000, (v % 10000) / 100, v % 100};
    } else {
        int16_t f[3];
        std::memcpy(f, src, sizeof f);
        d = {f[0], f[1], f[2]};
    }
    // This runs before the caller's check_date, so both the check and the output see the current
    // year in place of 0.
    if (d.year == 0 && (working_format() & DF_CURRENT_YEAR)) d.year = current_year();
    return d;
}

TimeValue read_time(int type, const void* src) {
    if (!src) return time_now();
    if (type == CONV_TIME) {
        const int32_t v = load_i32(src);
        // Leading zeros do not exist in the packed number: 93005 is 9, 30 and 5.
        return {v / 10000, (v % 10000) / 100, v % 100};
    }
    const CONV_DATETIME r = load_record(src);
    return {r.hour, r.minute, r.second};
}

void write_date(const DateValue& d, int type, void* dst) {
    if (type == CONV_DATE) {
        const int32_t v = d.year * 10000 + d.month * 100 + d.day;
        std::memcpy(dst, &v, sizeof v);
    } else {
        // Only these six bytes of the destination are written, so whatever a full record holds
        // behind its date is kept.
        const int16_t f[3] = {static_cast<int16_t>(d.year), static_cast<int16_t>(d.month), static_cast<int16_t>(d.day)};
        std::memcpy(dst, f, sizeof f);
    }
}

// A record keeps its date fields: only hour, minute and second are written.
void write_time(const TimeValue& t, int type, void* dst) {
    if (type == CONV_TIME) {
        const int32_t v = t.hour * 10000 + t.minute * 100 + t.second;
        std::memcpy(dst, &v, sizeof v);
    } else {
        const int16_t f[3] = {static_cast<int16_t>(t.hour), static_cast<int16_t>(t.minute),
                              static_cast<int16_t>(t.second)};
        std::memcpy(static_cast<char*>(dst) + offsetof(CONV_DATETIME, hour), f, sizeof f);
    }
}

// Code page 866 genitive of a month name printed after a day.
void genitive(std::string& name) {
    if (name.empty()) return;
    auto& last = reinterpret_cast<unsigned char&>(name.back());
    // Upper and lower case have separate codes. A final soft sign or short i is replaced by ya, a
    // final t gets an a behind it, and a name with another ending stays as it is.
    switch (last) {
    case 0x89: case 0x9C: last = 0x9F; break;
    case 0x92: name += static_cast<char>(0x80); break;
    case 0xA9: case 0xEC: last = 0xEF; break;
    case 0xE2: name += static_cast<char>(0xA0); break;
    default: break;
    }
}

// The month must be 1 to 12, because it indexes the name tables directly; date_to_text skips month
// 0 before calling.
std::string month_name(int month, unsigned fmt, bool after_day) {
    const ConvTexts& t = conv_texts();
    std::string name = (fmt & DF_NAME_CAPS) ? t.months_caps[month - 1] : t.months[month - 1];
    // The capital is taken from the table of capital names, so no case conversion of code page 866
    // letters is needed.
    if ((fmt & DF_NAME_CAPITAL) && !(fmt & DF_NAME_CAPS) && !name.empty()) name[0] = t.months_caps[month - 1][0];
    // A shortened name has lost its ending, so it never takes the genitive.
    if (fmt & DF_NAME_SHORT) name.resize(std::min<size_t>(name.size(), 3));
    else if (after_day) genitive(name);
    return name;
}

int date_to_text(const DateValue& d, char* out) {
    const unsigned fmt = working_format();
    const char sep = conv_state().fmt.separator;
    const int r = check_date(d, fmt);
    if (r == CONV_BAD_DATE) return r;
    const bool empty_ok = fmt & DF_EMPTY_PARTS;
    std::string s;
    bool first = true, day_printed = false;
    for (int i = 0; i < 3; ++i) {
        const int code = part_code(fmt, i);
        if (!code) continue;
        // The separator goes in before the part is tested for being empty, so a skipped part keeps
        // its place: an empty day in day/month/year order leaves a text that starts with '/'.
        if (!first && sep) s += sep;
        first = false;
        if (code == 1) {
            if (d.day == 0 && empty_ok) continue;
            put_number_part(s, d.day, fmt, sep);
            // Only a day printed before the month puts the month name in the genitive; with the
            // month first the name stays as stored.
            day_printed = true;
        } else if (code == 2) {
            // A zero month has no name, so it is skipped here even when empty parts are not
            // allowed, which keeps month_name from indexing before its table.
            if (d.month == 0 && (empty_ok || (fmt & DF_MONTH_NAME))) continue;
            if (fmt & DF_MONTH_NAME) s += month_name(d.month, fmt, day_printed);
            else put_number_part(s, d.month, fmt, sep);
        } else {
            if (d.year == 0 && empty_ok && !(fmt & DF_CURRENT_YEAR)) continue;
            char buf[8];
            // Four digits are made in both cases and a short year drops the first two: 2005 % 100
            // gives "0005", printed as "05".
            std::snprintf(buf, sizeof buf, "%04d", (fmt & DF_YEAR4) ? d.year : d.year % 100);
            s += (fmt & DF_YEAR4) ? buf : buf + 2;
        }
    }
    if (s.size() > CONV_TEXT_MAX) return CONV_NO_FIT;
    std::memcpy(out, s.c_str(), s.size() + 1);
    return r;
}

int time_to_text(const TimeValue& t, char* out) {
    const unsigned fmt = working_format();
    const char sep = conv_state().fmt.separator;
    if (check_time(t) != CONV_OK) return CONV_BAD_TIME;
    const bool twelve = fmt & TF_12HOUR;
    int hour = t.hour;
    bool pm = false;
    if (twelve) {
        // 12:xx is afternoon; 00:xx stays 00 in the morning, so both read back.
        pm = hour >= 12;
        // 15 becomes 3 with pm set, while 12 stays 12 with pm set.
        if (hour > 12) hour -= 12;
    }
    std::string s;
    bool first = true;
    for (int i = 0; i < 3; ++i) {
        const int code = part_code(fmt, i);
        if (!code) continue;
        if (!first && sep) s += sep;
        first = false;
        put_number_part(s, code == 1 ? hour : code == 2 ? t.minute : t.second, fmt, sep);
    }
    if (twelve) {
        const char* pattern = conv_texts().time_pattern;
        const bool caps = fmt & TF_SUFFIX_CAPS;
        s += ' ';
        // Characters 8 and 9 of the time pattern are its capital and small P; the morning letter
        // is not in the pattern and is fixed here.
        s += pm ? (caps ? pattern[8] : pattern[9]) : (caps ? 'A' : 'a');
        s += caps ? 'M' : 'm';
    }
    std::memcpy(out, s.c_str(), s.size() + 1);
    return CONV_OK;
}

}  // namespace

int conv_date_pair(int st, const void* src, int dt, void* dst) {
    // Source and destination must be the two different layouts of the same kind; equal types, or a
    // date with a time, end in CONV_BAD_PAIR.
    const bool dates = (st == CONV_DATE || st == CONV_DATE_REC) && (dt == CONV_DATE || dt == CONV_DATE_REC) && st != dt;
    const bool times = (st == CONV_TIME || st == CONV_TIME_REC) && (dt == CONV_TIME || dt == CONV_TIME_REC) && st != dt;
    if (dates) {
        const DateValue d = read_date(st, src);
        const int r = check_date(d, working_format());
        if (r == CONV_BAD_DATE) return r;
        write_date(d, dt, dst);
        return r;
    }
    if (times) {
        const TimeValue t = read_time(st, src);
        if (check_time(t) != CONV_OK) return CONV_BAD_TIME;
        write_time(t, dt, dst);
        return CONV_OK;
    }
    return CONV_BAD_PAIR;
}

// A type that is not one of the two date types is taken as a time, so the caller must pass only
// types 43 to 46.
int conv_date_to_text(int st, const void* src, char* out) {
    if (st == CONV_DATE || st == CONV_DATE_REC) return date_to_text(read_date(st, src), out);
    return time_to_text(read_time(st, src), out);
}

// Parsing (conv_date_parse.cpp) stores through these.
void conv_store_date(const DateValue& d, int dt, void* dst) { write_date(d, dt, dst); }
// Neither store function checks its value, so the caller must have validated it first.
void conv_store_time(const TimeValue& t, int dt, void* dst) { write_time(t, dt, dst); }

}  // namespace zepa
