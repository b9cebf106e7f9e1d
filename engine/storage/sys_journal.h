// The system journal "ZP$$$$$$.$SJ": the process's name and handle of it, and
// the reader of its header and lines used by crash recovery. The transaction
// end writes it (a later module); its format is fixed here.
//
// SYSJ_HEADER, 40 bytes of text at offset 0:
//    0  3  "$SJ"
//    3  1  state: '+' local commit under way, '=' waiting for the server's
//          commit, ' ' clean, '-' never written by a transaction end
//    4  1  ' '
//    5 17  time of the end, "%02d/%02d/%02d-%02d:%02d:%02d": year % 100,
//          month, day, hour, minute, second
//   22  1  ' '
//   23 15  server name, blank-padded (blanks when no server takes part)
//   38  2  CR LF
// SYSJ_LINE, 80 bytes each, after the header:
//    0  1  '+' local file changed (rolled back on recovery), '-' local file
//          not changed, '=' file held by the server; '*' ends the list
//    1 77  full name, blank-padded
//   78  2  CR LF
// Journal time: ((((yy*12 + month-1)*31 + day-1)*24 + hour)*60 + minute)*60 + second.
#pragma once

#include <cstdint>

#include "storage/da_format.h"

namespace zepa {

constexpr int SYSJ_HEADER_SIZE = 40;
constexpr int SYSJ_LINE_SIZE = 80;

struct SYSJ_HEADER_INFO {
    char state = ' ';
    uint32_t time = 0;
    char server[16] = {};  // the server name without its padding
};

// 0, or -137 when the magic or the date and time are not well formed.
int sysj_parse_header(const uint8_t* bytes, SYSJ_HEADER_INFO& out);
uint32_t sysj_time(int yy, int month, int day, int hour, int minute, int second);

// The process's system journal: its name (relative "ZP$$$$$$.$SJ" until the
// first open fixes it to an absolute name) and handle (-1 while closed). The
// name is empty when the current directory's absolute name is too long for
// the 80-byte field of the DA header: a commit through the system journal
// must then fail with -116 rather than store a cut or relative name.
char* sysj_name();
int& sysj_handle();
bool sysj_name_fixed();
void sysj_set_fixed(bool fixed);
// Closes the handle and makes the name relative again (shutdown).
void sysj_reset();
// True when the base name of `name` is "ZP$$$$$$.$SJ" (any case): recovery
// follows only such journals.
bool sysj_is_journal_name(const char* name);

}  // namespace zepa
