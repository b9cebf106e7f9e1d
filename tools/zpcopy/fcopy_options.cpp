/*
 * Turns the argument list into FCOPY_OPTIONS and, separately, into a printable line with the
 * passwords masked. Options and file names may be mixed; what is not an option is collected and
 * must come to exactly two names, which split_name then takes apart. The printable form uses
 * split_name too, so a name is masked by the same rule by which it is understood.
 */
#include "fcopy_options.h"

#include <cctype>
#include <cstdlib>

namespace zepa::fcopy {

std::string FileName::shown() const {
    if (!remote()) return path;
    return server + (has_password ? "/***" : "") + ":" + path;
}

FileName split_name(const std::string& arg) {
    FileName f;
    f.path = arg;
    const size_t colon = arg.find(':');
    // A colon at index 1 is not a server separator, so "C:x" stays a local path.
    if (colon == std::string::npos || colon < 2) return f;
    const std::string head = arg.substr(0, colon);
    const size_t slash = head.find('/');
    const std::string server = head.substr(0, slash);
    if (server.empty() || server.size() > FCOPY_MAX_SERVER) return f;
    f.server = server;
    if (slash != std::string::npos) {
        f.has_password = true;
        f.password = head.substr(slash + 1);
    }
    f.path = arg.substr(colon + 1);
    return f;
}

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "-t[=][N][/PSW]"; false when it is malformed.
bool parse_consistent(const std::string& value, FCOPY_OPTIONS& opt) {
    opt.consistent = true;
    size_t i = 0;
    if (i < value.size() && value[i] == '=') ++i;
    const size_t digits = i;
    while (i < value.size() && std::isdigit(static_cast<unsigned char>(value[i]))) ++i;
    if (i > digits) {
        const long n = std::strtol(value.substr(digits, i - digits).c_str(), nullptr, 10);
        // More than six digits give the maximum whatever their value, so "-t0000005" waits 300.
        // Without digits the default of 60 stays.
        opt.wait = n > FCOPY_MAX_WAIT || i - digits > 6 ? FCOPY_MAX_WAIT : static_cast<int>(n);
    }
    if (i == value.size()) return true;
    if (value[i] != '/') return false;
    opt.da_password = value.substr(i + 1);
    return opt.da_password.size() <= FCOPY_MAX_PASSWORD;
}

}  // namespace

Parse parse_command_line(const std::vector<std::string>& args, FCOPY_OPTIONS& opt) {
    std::vector<std::string> files;
    for (const std::string& a : args) {
        if (a.size() < 2 || a[0] != '-') {
            files.push_back(a);
            continue;
        }
        // Only the option's name is matched in lower case; the value of -t is cut from the
        // original argument, so its password keeps its case.
        const std::string name = lower(a.substr(1));
        if (name == "pipe") {
            opt.transport = Transport::Pipe;
        } else if (name == "netbios") {
            opt.transport = Transport::NetBios;
        } else if (name.rfind("tcp", 0) == 0) {
            opt.transport = Transport::Tcp;
            opt.port = FCOPY_DEFAULT_PORT;
            if (name.size() > 3) {
                if (name[3] != '=') return Parse::Usage;
                const long port = std::strtol(name.c_str() + 4, nullptr, 10);
                // A port outside 2 to 65535 is not an error: "-tcp=1" runs with 17770.
                if (port > 1 && port <= 65535) opt.port = static_cast<int>(port);
            }
        } else if (name[0] == 't') {
            // This test must follow the one for "tcp"; otherwise "-tcp" would be read as -t with
            // the value "cp" and end in Usage.
            if (!parse_consistent(a.substr(2), opt)) return Parse::Usage;
        } else if (name == "v") {
            opt.verbose = true;
        } else if (name == "v55") {
            opt.version = true;
        } else {
            return Parse::Usage;
        }
    }
    if (opt.version) return Parse::Version;
    if (files.size() != 2) return Parse::Usage;
    opt.source = split_name(files[0]);
    opt.target = split_name(files[1]);
    return Parse::Run;
}

std::string shown_command_line(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) {
        std::string shown;
        if (a.size() >= 2 && a[0] == '-' && (a[1] == 't' || a[1] == 'T') && a.find('/') != std::string::npos &&
            lower(a).rfind("-tcp", 0) != 0) {
            shown = a.substr(0, a.find('/')) + "/***";
        } else if (a.empty() || a[0] != '-') {
            shown = split_name(a).shown();
        } else {
            shown = a;
        }
        out += (out.empty() ? "" : " ") + shown;
    }
    return out;
}

}  // namespace zepa::fcopy
