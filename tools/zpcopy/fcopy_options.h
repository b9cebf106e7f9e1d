// zpCopy's command line: options, the two file names with their optional
// server and password, and the masked form in which names are printed.
#pragma once

#include <string>
#include <vector>

namespace zepa::fcopy {

constexpr int FCOPY_DEFAULT_PORT = 17770;
constexpr int FCOPY_DEFAULT_WAIT = 60;
constexpr int FCOPY_MAX_WAIT = 300;
constexpr size_t FCOPY_MAX_PASSWORD = 32;
constexpr size_t FCOPY_MAX_SERVER = 15;

// One file argument "[SERV[/PSW]:]file".
struct FileName {
    std::string server;    // empty for a local file
    std::string password;  // the server's administrator password, if given
    bool has_password = false;
    std::string path;      // the file (on the server, or local)
    bool remote() const { return !server.empty(); }
    // The name as printed: a password shows as "/***".
    std::string shown() const;
};

enum class Transport { All, Pipe, NetBios, Tcp };

struct FCOPY_OPTIONS {
    bool consistent = false;   // -t
    int wait = FCOPY_DEFAULT_WAIT;
    std::string da_password;   // -t/PSW
    bool verbose = false;      // -v
    bool version = false;      // -v55
    Transport transport = Transport::All;
    int port = FCOPY_DEFAULT_PORT;
    FileName source, target;
};

enum class Parse { Run, Usage, Version };

// Splits "[SERV[/PSW]:]file": a name is on a server when a ':' stands at
// index 2 or later and the text before it, up to a '/', is a server name of
// at most 15 characters without '/' (so "/data/a:b" stays a local file).
FileName split_name(const std::string& arg);

// Parses the arguments (without the program name).
Parse parse_command_line(const std::vector<std::string>& args, FCOPY_OPTIONS& opt);

// The arguments joined by blanks, with every password masked.
std::string shown_command_line(const std::vector<std::string>& args);

}  // namespace zepa::fcopy
