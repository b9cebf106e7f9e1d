// The command line of the DA and journal utility:
//   q7da command [options] file [file]
// The command word is compared without regard to case; options start with
// '-' and their letter may be in either case.
#pragma once

#include <cstdint>
#include <string>

namespace zepa::q7da {

enum class Command { None, Comp, Dump, Fix, Pack, SJon, Undo, Win, Dos, Help, Version };

// DAUTIL_OPTIONS: the settings of one run.
struct Options {
    Command command = Command::None;
    std::string file1;
    std::string file2;
    int verbosity = 2;
    int32_t block_from = -1, block_to = -1;      // -r, -1 = no limit
    int32_t counter_from = -1, counter_to = -1;  // -f, -1 = no limit
    bool range_given = false;                    // -r was given
    bool quiet = false;                          // -u
    bool hex = false;                            // -x
    int code_table = 0;                          // -d 0 (866), -w 1 (1251), -k 2 (KOI8-R)
};

enum class ParseResult { Run, Usage, Quit, Bad };

// Parses argv. Usage: no arguments or a help command (print the usage text,
// exit 0); Quit: -v0, which ends the run at once with 0; Bad: "Bad command line".
ParseResult parse_command_line(int argc, char** argv, Options& opt);

// The usage text.
void print_usage();

// A file name without an extension gets `ext` appended. Leading dots of the
// base name do not count as an extension.
std::string with_default_extension(const std::string& name, const char* ext);

}  // namespace zepa::q7da
