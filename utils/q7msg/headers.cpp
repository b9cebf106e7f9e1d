/*
 * Composes the text of both generated headers as strings in memory, with CR LF written out. The
 * enum header is put together from mh_head, one mh_entry per message and mh_tail; head and tail
 * need the same base, or the guard, the enum name and the closing count would not match. The
 * library header comes whole from mhh_text. Guards and macros take the base in upper case, file
 * names and descriptions in lower case.
 */
#include "headers.h"

#include <cstdio>

#include "cp866.h"
#include "files.h"
#include "source_text.h"

namespace q7msg {
namespace {

// The extension goes before the length limit applies, so with a limit of 8 "dir/messages1.msg"
// becomes "messages1" and then "messages".
std::string base_cut(const std::string& path, size_t max) {
    std::string b = base_part(path);
    const size_t dot = b.find('.');
    if (dot != std::string::npos) b.resize(dot);
    if (b.size() > max) b.resize(max);
    return b;
}

std::string comment(const std::string& text) { return " ///< '" + msgc_comment_escape(text) + "'"; }

}  // namespace

std::string mh_base(const std::string& mh_path) { return base_cut(mh_path, 19); }

std::string mh_head(const std::string& base) {
    const std::string N = upper(base), n = lower(base);
    return "#ifndef MH_" + N + "\r\n#define MH_" + N + "\r\n/**\r\n \\cond   WITH_MSG\r\n \\file   " + n +
           ".mh\r\n \\brief  Generated from '" + n + ".msg'\r\n \\author q7msg.exe\r\n*/\r\n\r\nenum q7msg_" + N +
           " /// " + n + " message identifiers\r\n{\r\n";
}

std::string mh_entry(const std::string& identifier, int number, int comments, const std::string& russian,
                     const std::string& english) {
    char head[64];
    std::snprintf(head, sizeof head, "   %-12s = %2d,", identifier.c_str(), number);
    std::string out = head;
    // Measured before any comment is appended, so that the second comment of 'a' and 'A' lines up
    // under the first.
    const std::string pad = "\r\n" + std::string(out.size(), ' ');
    // A capital letter converts the Russian text with to1251, a small one leaves its bytes alone.
    // Any other value, 0 included, gives an entry without comment.
    switch (comments) {
        case 'e':
        case 'E': out += comment(english); break;
        case 'r': out += comment(russian); break;
        case 'R': out += comment(to1251(russian)); break;
        case 'a': out += comment(russian) + pad + comment(english); break;
        case 'A': out += comment(to1251(russian)) + pad + comment(english); break;
        default: break;
    }
    return out + "\r\n";
}

std::string mh_tail(const std::string& base, int count) {
    const std::string N = upper(base), n = lower(base);
    // Numbers start at 0, so the total is one past the last: messages 0 to 2 give 3.
    return "\r\n   q7msg_" + N + "_NNN = " + std::to_string(count) + " ///< Total " + n + " messages\r\n};\r\n\r\n" +
           "/** \\endcond */\r\n#endif /* MH_" + N + " */\r\n";
}

std::string mhh_base(const std::string& library) { return base_cut(library, 8); }

std::string mhh_text(const std::string& base, const DateTime& d) {
    const std::string N = upper(base), n = lower(base);
    char date[160];
    // The outer parentheses are needed because the _IDEN macro expands to a bare sum. For 1
    // January 1980, 00:00:00 it yields 3600*24*(1+32*1) = 2851200.
    std::snprintf(date, sizeof date, "#define %s_DATE (%s_IDEN(%d,%d,%d, %d,%d,%d)) ///< message library date\r\n",
                  N.c_str(), N.c_str(), d.day, d.month, d.year, d.hour, d.minute, d.second);
    return "#ifndef MHH_" + N + "\r\n#define MHH_" + N + "\r\n" + "/**\r\n \\cond   WITH_MSG\r\n \\file   " + n +
           ".mhh\r\n \\brief  message library identifier\r\n \\author q7msg.exe\r\n*/\r\n" + "#define " + N +
           "_NAME \"" + n + "\" ///< message library name\r\n" + "#define " + N +
           "_IDEN(d,m,y,h,mi,s) s+60*(mi+60*(h+24*(d+32*(m+13*(y-1980L))))) ///< identifier(date)\r\n" + date +
           "/** \\endcond*/\r\n#endif\r\n";
}

}  // namespace q7msg
