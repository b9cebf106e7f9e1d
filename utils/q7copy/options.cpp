/*
 * Turns the command line into a DCOPY_OPTIONS and formats the usage and settings texts.
 * dcopy_parse walks the arguments once, storing switches and collecting positional parameters, and
 * hands date options to parse_moment. That reads its numbers through two small helpers which
 * advance a shared position, then packs the result into DOS date and time words. From then on a
 * date exists only in packed form, so the settings dump shows seconds rounded down to even. Errors
 * are returned as code, message and detail for the caller to print.
 */
#include "options.h"

#include <algorithm>
#include <cctype>

#include "text_out.h"

namespace q7copy {

namespace {

// The version is asked for with -V and this code; any other text after -V
// than one digit 0..5 is a bad parameter.
constexpr const char* kVersionCode = "55";

// Reads 1..max_digits decimal digits at text[pos]; false when there are none.
bool read_number(const std::string& text, size_t& pos, size_t max_digits, int& value, size_t& digits) {
    // At most max_digits are consumed, and a further digit makes the result false: "123" with a
    // limit of 2 stops after 12 and fails on the 3. The limit, 4 at most in the calls here, also
    // keeps value from overflowing.
    value = 0;
    digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && digits < max_digits) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    return digits > 0 && !(pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])));
}

// Reads a one- or two-digit number within lo..hi, so "5" and "05" are equal.
bool read_field(const std::string& text, size_t& pos, int lo, int hi, int& value) {
    size_t digits = 0;
    return read_number(text, pos, 2, value, digits) && value >= lo && value <= hi;
}

}  // namespace

// struct tm counts years from 1900 and months from 0, so March 2021 becomes 121 and 2. timegm
// reads the fields as UTC; mktime would apply the local time zone.
time_t DosMoment::to_time() const {
    struct tm t {};
    t.tm_year = year() - 1900;
    t.tm_mon = month() - 1;
    t.tm_mday = day();
    t.tm_hour = hour();
    t.tm_min = minute();
    t.tm_sec = second();
    return timegm(&t);
}

// Works left to right, with pos at the next unread character. `out` is written only after the
// whole text has been accepted.
bool parse_moment(const std::string& text, DosMoment& out) {
    size_t pos = 0;
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    // The length test must come before text[pos++], which reads the separator and steps over it.
    if (!read_field(text, pos, 1, 31, day) || pos >= text.size() || text[pos++] != '/') return false;
    if (!read_field(text, pos, 1, 12, month) || pos >= text.size() || text[pos++] != '/') return false;
    size_t digits = 0;
    if (!read_number(text, pos, 4, year, digits)) return false;
    // Two digits below 80 mean 20xx, so 79 is 2079 and 80 is 1980. Four digits must lie in
    // 1980..2107, the range of the seven-bit year field (1980 + 127). One or three digits are
    // refused.
    if (digits == 2)
        year += year < 80 ? 2000 : 1900;
    else if (digits != 4 || year < 1980 || year > 2107)
        return false;
    if (pos < text.size()) {
        // Once a '-' is there an hour must follow; minutes and seconds may be left out and stay 0.
        if (text[pos++] != '-' || !read_field(text, pos, 0, 23, hour)) return false;
        if (pos < text.size()) {
            if (text[pos++] != ':' || !read_field(text, pos, 0, 59, minute)) return false;
            // The seconds follow the minutes after any one separator.
            if (pos < text.size() && (++pos, !read_field(text, pos, 0, 59, second))) return false;
        }
    }
    // Text left over after the last field makes the moment invalid.
    if (pos != text.size()) return false;
    // 04/03/2021 gives 41 * 512 + 3 * 32 + 4 = 21092, and 05:06:08 gives 5 * 2048 + 6 * 32 + 4 =
    // 10436. An odd second loses its last unit: 7 / 2 is stored as 3 and read back as 6.
    out.date = static_cast<unsigned>((year - 1980) * 512 + month * 32 + day);
    out.time = static_cast<unsigned>(hour * 2048 + minute * 32 + second / 2);
    return true;
}

// Options and positional parameters may be mixed. Usage and Version return at once, so later
// arguments are not checked, but a bad argument before them is reported first. Of several mode
// letters the last one counts.
ParseResult dcopy_parse(int argc, char** argv, DCOPY_OPTIONS& opt, int& code, std::string& message,
                        std::string& detail) {
    auto bad = [&](const std::string& arg) {
        code = DCOPY_BAD_PARAMETER;
        message = "Bad parameter: ";
        detail = arg;
        return ParseResult::Error;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.empty() || arg[0] != '-') {
            // Tested before the push, so the twentieth parameter is accepted and the twenty-first
            // is an error.
            if (opt.params.size() == kMaxParams) {
                code = DCOPY_BAD_PARAMETER;
                message = "Too many parameters";
                detail.clear();
                return ParseResult::Error;
            }
            opt.params.push_back(arg);
            continue;
        }
        if (arg.size() < 2) return bad(arg);
        // toupper leaves digits and punctuation alone, so '0', '!' and '?' reach their cases
        // unchanged.
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])));
        const std::string rest = arg.substr(2);
        switch (letter) {
        case 'V':
            if (rest == kVersionCode) return ParseResult::Version;
            if (rest.size() != 1 || rest[0] < '0' || rest[0] > '5') return bad(arg);
            opt.verbose = rest[0] - '0';
            break;
        case 'U':
        case 'C':
        case 'F':
            if (!rest.empty() && rest != "!") return bad(arg);
            opt.mode = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
            // Only ever sets the flag, so a later mode letter without '!' does not turn flushing
            // off.
            if (rest == "!") opt.flush = true;
            break;
        case 'A':
        case 'B': {
            DosMoment m;
            // Parsed into a local first, so a bad date leaves the options untouched.
            if (!parse_moment(rest, m)) return bad(arg);
            (letter == 'A' ? opt.after : opt.before) = m;
            (letter == 'A' ? opt.after_set : opt.before_set) = true;
            break;
        }
        case 'M':
        case '0':
        case 'E':
        case '!':
        case '?':
            if (!rest.empty()) return bad(arg);
            if (letter == '?') return ParseResult::Usage;
            if (letter == 'M') opt.move = true;
            if (letter == '0') opt.no_copy = true;
            if (letter == 'E') opt.must_exist = true;
            if (letter == '!') opt.flush = true;
            break;
        default:
            return bad(arg);
        }
    }
    return ParseResult::Run;
}

std::string dcopy_usage() {
    static const char* const kLines[] = {
        " Usage: Q7COPY [options] srcdir dstdir [@filename | wildcard [...]]",
        "   options:",
        "      -Vn -- verbose level 0..5, default=2",
        "      -{U|C|F} -- update (default), copy or fresh mode",
        "      -M  -- move files (delete source files)",
        "      -Add/mm/yy[-hh:mm:ss] -- only files after date-time",
        "      -Bdd/mm/yy[-hh:mm:ss] -- only files before date-time",
        "      -0  -- don't copy (show or delete updating files)",
        "      -E  -- source files must exist",
        "      -!  -- flush file buffers after writing",
        "   @filename specify file that contain list of files for copy:",
        "      filename           -- copy filename from srcdir to dstdir",
        "      srcfname dstfname  -- copy srcfname to dstfname",
        "      wildcard           -- copy all files matched for wildcard",
        "      -S=dirname         -- switch source directory",
        "      -D=dirname         -- switch destination directory",
        "      #text or emptyline -- comment",
    };
    // 70 characters wide with the frame; code page 866 box characters.
    constexpr size_t kInner = 68;
    std::string box = "\n\xDA" + std::string(kInner, '\xC4') + "\xBF";
    for (const char* line : kLines) {
        std::string text = line;
        // Pads short lines to the frame's width; the max keeps a longer line from being cut.
        text.resize(std::max(text.size(), kInner), ' ');
        box += "\n\xB3" + text + "\xB3";
    }
    box += "\n\xC0" + std::string(kInner, '\xC4') + "\xD9\n";
    return box;
}

std::string dcopy_settings(const DCOPY_OPTIONS& opt) {
    using zepa::utils::strf;
    // Takes the fields back out of the packed words, so it shows what was stored and not what was
    // typed.
    auto moment = [](const char* name, const DosMoment& m) {
        return strf("%s=%02d/%02d/%04d-%02d:%02d:%02d;", name, m.day(), m.month(), m.year(), m.hour(), m.minute(),
                    m.second());
    };
    std::string range;
    if (opt.before_set) range += moment("Before", opt.before) + " ";
    if (opt.after_set) range += moment("After", opt.after);
    std::string text = strf("\nParameters:\n  Verbose=%d; Mode=%c; Move=%d; %s\n", opt.verbose, opt.mode,
                            opt.move ? 1 : 0, range.c_str());
    for (size_t i = 0; i < opt.params.size(); ++i) text += strf("   parm %02zu: %s\n", i, opt.params[i].c_str());
    return text;
}

}  // namespace q7copy
