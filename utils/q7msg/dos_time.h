// File times as q7msg keeps them: a local date and time with the 2-second
// resolution of a DOS time stamp, and MSG_IDEN, the library date built from
// one:  s + 60 * (mi + 60 * (h + 24 * (d + 32 * (m + 13 * (y - 1980))))).
#pragma once

#include <cstdint>
#include <string>

namespace q7msg {

struct DateTime {
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};

std::uint32_t msg_iden(const DateTime& t);
DateTime msg_iden_decompose(std::uint32_t v);

// The last-write time of `path` in local time, seconds rounded down to even.
bool file_dos_time(const std::string& path, DateTime& out);
// Sets the last-write (and access) time of `path` from a local time.
bool set_file_dos_time(const std::string& path, const DateTime& t);

}  // namespace q7msg
