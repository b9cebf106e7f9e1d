/*
 * Packs local dates into one 32-bit number and back, and carries file times to and from the same
 * DateTime form. Both file functions round seconds down to even, so a time read from one file and
 * set on another stays the same.
 */
#include "dos_time.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

namespace q7msg {

std::uint32_t msg_iden(const DateTime& t) {
    // Unsigned throughout, as the date is stored: a year before 1980 wraps.
    using U = std::uint32_t;
    // Day and month are packed from 1, hence the factors 32 and 13. 1 January 1980, midnight,
    // gives (1 + 32 * 1) * 86400 = 2851200.
    const U y = static_cast<U>(t.year) - 1980u;
    return static_cast<U>(t.second) +
           60u * (static_cast<U>(t.minute) +
                  60u * (static_cast<U>(t.hour) +
                         24u * (static_cast<U>(t.day) + 32u * (static_cast<U>(t.month) + 13u * y))));
}

DateTime msg_iden_decompose(std::uint32_t v) {
    DateTime t;
    t.second = static_cast<int>(v % 60);
    t.minute = static_cast<int>(v / 60 % 60);
    t.hour = static_cast<int>(v / 3600 % 24);
    // 86400 is a day in seconds, 2764800 is 32 such days, and 35942400 is 13 such months.
    t.day = static_cast<int>(v / 86400 % 32);
    t.month = static_cast<int>(v / 2764800 % 13);
    t.year = static_cast<int>(v / 35942400 + 1980);
    return t;
}

bool file_dos_time(const std::string& path, DateTime& out) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    struct tm tm {};
    const time_t when = st.st_mtime;
    if (!localtime_r(&when, &tm)) return false;
    out.day = tm.tm_mday;
    out.month = tm.tm_mon + 1;
    out.year = tm.tm_year + 1900;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec / 2 * 2;
    return true;
}

bool set_file_dos_time(const std::string& path, const DateTime& t) {
    struct tm tm {};
    tm.tm_mday = t.day;
    tm.tm_mon = t.month - 1;
    tm.tm_year = t.year - 1900;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second / 2 * 2;
    // Lets mktime work out whether summer time applies on that date; a fixed 0 would shift summer
    // times by an hour.
    tm.tm_isdst = -1;
    const time_t when = mktime(&tm);
    if (when == static_cast<time_t>(-1)) return false;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace q7msg
