// The line interpreter: trace lines, comments, pauses and option lines.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "con_io.h"
#include "rerun.h"

namespace zepa::rerun {
namespace {

// The option without the characters <= blank that it may hold.
std::string squeezed(const std::string& line) {
    std::string out;
    for (char ch : line) {
        // Compared unsigned, so that letters above 0x7F are kept. "-i -36" with its newline
        // becomes "-i-36".
        if (static_cast<unsigned char>(ch) > ' ') out += ch;
    }
    return out;
}

// The rest of the line after the option letters and blanks, newline removed.
std::string tail_after(const std::string& line, size_t from) {
    size_t at = from;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::string t = line.substr(std::min(at, line.size()));
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t;
}

// Options that create files, run commands or open connections are the
// operator's: a trace line that asks for one is noted and skipped.
int refused_in_trace(const std::string& option) {
    // %.2s shows just the dash and the letter. The result is 0, so the replay goes on with the
    // next line.
    say("Option %.2s ignored: it is not taken from a trace. Line #%ld in file: %s\n", option.c_str(),
        place().number, place().path.c_str());
    return 0;
}

int option_line(const std::string& line, Origin origin) {
    const char letter = line.size() > 1 ? line[1] : '\0';
    // c and n are handled before squeezed runs, because blanks inside a command or a name must
    // survive.
    if (letter == 'c' || letter == 'n') {
        if (origin == Origin::Trace) return refused_in_trace(line);
        const std::string rest = tail_after(line, 2);
        if (letter == 'c') {
            // The result is dropped: a command that fails does not end the run.
            run_command(rest);
            return 0;
        }
        // NetLink(name), "RERUN" without one: the replay's trees may then be
        // files on a server.
        char name[81];
        std::snprintf(name, sizeof name, "%s", rest.empty() ? "RERUN" : rest.c_str());
        return q7NetLink(1, name);
    }
    const std::string o = squeezed(line);
    const std::string arg = o.size() > 2 ? o.substr(2) : std::string();
    Settings& s = settings();
    switch (letter) {
    case '#':
        // -# and -#- switch order_mode alone; -#t and -#t- switch it together with skip_mode.
        if (arg.empty()) s.order_mode = true;
        else if (arg == "-") s.order_mode = false;
        else if (arg[0] == 't') s.order_mode = s.skip_mode = arg != "t-";
        return 0;
    case 'r': s.skip_reads = arg != "-"; return 0;
    case 'i': s.ignored_error = std::atoi(arg.c_str()); return 0;
    case 'a': s.attention_error = std::atoi(arg.c_str()); return 0;
    case 'l': s.language = !arg.empty() && (arg[0] == 'r' || arg[0] == 'R') ? 'R' : 'E'; return 0;
    case 's': {
        if (origin == Origin::Trace) return refused_in_trace(line);
        const size_t comma = arg.find(',');
        const std::string server = arg.substr(0, comma);
        // "host,2" gives the server host and 2 clients. Without a comma the count is 0, which
        // multi_join refuses.
        const int n = comma == std::string::npos ? 0 : std::atoi(arg.c_str() + comma + 1);
        return multi_join(server, n);
    }
    case 't': {
        // Switching the tracing names no file, so a trace may do it; the forms with file names
        // below are refused there.
        if (arg == "+" || arg == "-") {
            s.tracing = arg == "+";
            return 0;
        }
        if (origin == Origin::Trace) return refused_in_trace(line);
        const size_t comma = arg.find(',');
        // "in,out" adds the input trace in with the output trace out; without a comma the output
        // name is empty.
        const int rc = ring_add(arg.substr(0, comma), comma == std::string::npos ? "" : arg.substr(comma + 1));
        if (rc == -52) say("Can't open trace: %s\n", arg.c_str());
        return rc;
    }
    // An unknown letter is no error: the line is printed and the run goes on.
    default:
        rerun_print("TRACE", "%s", line.c_str());
        return 0;
    }
}

}  // namespace

// rest is what follows PAUSE. A first word starting with E, S or X ends the run, one with H goes
// on without asking. Another first word is dropped: "on check disk" shows "check disk".
int rerun_pause(const char* rest) {
    while (*rest == ' ' || *rest == '\t') ++rest;
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(*rest)));
    if (first == 'E' || first == 'S' || first == 'X') return -1;
    if (first == 'H') return 0;
    while (static_cast<unsigned char>(*rest) > ' ') ++rest;  // the first word
    while (*rest == ' ' || *rest == '\t') ++rest;
    std::string message(rest);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    say("\nPAUSE! %s  <Esc> - Exit  <Other> - Continue : ", message.c_str());
    // 283 is what con_getkey gives for the Esc of the prompt.
    if (con_getkey(0) == 283) {
        say("EXIT\n");
        return -1;
    }
    say("CONTINUE\n");
    return 0;
}

// A negative result ends the run, since both callers in main stop at it. The comment signs are
// tested before PAUSE and the options, so a line that starts with one is not interpreted.
int rerun_line(const std::string& line, Origin origin) {
    if (line.compare(0, 5, "TREE:") == 0) return rerun_replay(line);
    if (line.compare(0, 4, "ACS:") == 0) {
        say("ACS table not defined\n");
        return -50;
    }
    if (line.compare(0, 2, "* ") == 0) return 0;
    const unsigned char first = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
    if (first <= ' ' || first == '#' || first == '/' || first == ';') return 0;
    if (strncasecmp(line.c_str(), "PAUSE", 5) == 0) return rerun_pause(line.c_str() + 5);
    if (first == '-') return option_line(line, origin);
    rerun_print("TRACE", "%s", line.c_str());
    return 0;
}

}  // namespace zepa::rerun
