// Q7COPY's settings and command line.
//
//   Q7COPY [options] srcdir dstdir [@listfile | @ | wildcard ...]
//
// Options begin with '-' (the letter in either case): -Vn verbose level 0..5,
// -V55 the version, -U/-C/-F mode (a '!' after the letter also flushes), -M
// move, -A/-B date range, -0 report only, -E sources must exist, -! flush,
// -? usage. Every other argument is a positional parameter: 0 the source
// directory, 1 the destination directory, then list files and wildcards.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace q7copy {

// Exit codes; each error has its message (see dcopy_error).
enum DCOPY_EXIT {
    DCOPY_OK = 0,
    DCOPY_BAD_PARAMETER = 1,
    DCOPY_NO_MEMORY = 2,
    DCOPY_BAD_DIRECTORY = 3,
    DCOPY_SAME_FILE = 4,
    DCOPY_CANT_CREATE = 5,
    DCOPY_CANT_OPEN = 6,
    DCOPY_READ_ERROR = 7,
    DCOPY_WRITE_ERROR = 8,
    DCOPY_TOO_MANY_FILES = 9,
    DCOPY_TOO_DEEP = 10,
    DCOPY_RECURSIVE = 11,
};

// A moment as a DOS date and time word: date (year - 1980) * 512 + month * 32
// + day, time hours * 2048 + minutes * 32 + seconds / 2. Q7COPY reads them
// from file times in UTC (no local-time conversion).
struct DosMoment {
    unsigned date = 0;
    unsigned time = 0;

    int year() const { return static_cast<int>(date >> 9) + 1980; }
    int month() const { return static_cast<int>((date >> 5) & 15); }
    int day() const { return static_cast<int>(date & 31); }
    int hour() const { return static_cast<int>(time >> 11); }
    int minute() const { return static_cast<int>((time >> 5) & 63); }
    int second() const { return static_cast<int>(time & 31) * 2; }
    // Seconds since 1970, UTC.
    time_t to_time() const;
};

// Reads "dd/mm/yy[-hh[:mm[:ss]]]"; false when it is not a valid moment.
bool parse_moment(const std::string& text, DosMoment& out);

struct DCOPY_OPTIONS {
    int verbose = 2;
    char mode = 'u';  // 'u' update, 'c' copy, 'f' fresh
    bool move = false;
    bool after_set = false;
    bool before_set = false;
    bool no_copy = false;
    bool must_exist = false;
    bool flush = false;
    DosMoment after, before;
    std::vector<std::string> params;
};

inline constexpr size_t kMaxParams = 20;

enum class ParseResult { Run, Usage, Version, Error };

// Reads argv[1..]; on Error, `code`, `message` and `detail` say why.
ParseResult dcopy_parse(int argc, char** argv, DCOPY_OPTIONS& opt, int& code, std::string& message,
                        std::string& detail);

// The usage box and the settings dump of verbose level 5.
std::string dcopy_usage();
std::string dcopy_settings(const DCOPY_OPTIONS& opt);

}  // namespace q7copy
