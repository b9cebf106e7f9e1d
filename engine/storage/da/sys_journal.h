// The system journal "ZP$$$$$$.$SJ": the process's name and handle of it, the
// reader of its header and lines used by crash recovery, and the writer used
// by the transaction end (sys_journal_write.cpp). Its format is fixed here.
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
// The end line: '*' CR LF, blanks to 77, CR LF; a reader stops there.
// A name is written only when it fits unchanged: at most 77 characters and
// none below '!' (the reader ends a name at the first such character). The
// writer refuses any other name rather than cut it.
// Journal time: ((((yy*12 + month-1)*31 + day-1)*24 + hour)*60 + minute)*60 + second.
#pragma once

#include <cstdint>

#include "da_format.h"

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

// ---- the writer (transaction end) --------------------------------------------
constexpr int SYSJ_NAME_FIELD = 77;

// True when `name` can stand in a line unchanged.
bool sysj_name_fits(const char* name);
void sysj_encode_header(uint8_t* out, char state, const OS_TIME& t, const char* server);
void sysj_encode_line(uint8_t* out, char kind, const char* name);
void sysj_encode_end(uint8_t* out);

// One line of the journal: kind '+', '-' or '=' and the name (full local
// name, or the path on the server).
struct SYSJ_ENTRY {
    char kind;
    const char* name;
};
// Writes the journal with state '+': the header with the local time now and
// `server` (null or empty: blanks), the lines and the end line. The lines
// are flushed under a clean header first, then the header with '+' is
// written and flushed. Creates the journal under sysj_name() when it is not open. The
// journal time goes to *time. 0, -148 when it cannot be created, -149 when a
// name does not fit or the journal still asks for a recovery ('+' or '=';
// nothing is written then) or a write or flush fails,
// -116 when the journal has no name (see sysj_name). Not reported here.
int sj_write(const SYSJ_ENTRY* entries, int count, const char* server, uint32_t* time);
// Rewrites the header of the last sj_write with `state` ('=' or ' ') and
// flushes: 0 or -149.
int sj_set_state(char state);

}  // namespace zepa
