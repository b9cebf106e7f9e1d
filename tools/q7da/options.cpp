/*
 * Turns argv into an Options record in one pass from left to right: the second element of argv
 * picks the command, words with a dash go to parse_option, and the rest become file names. The
 * command has to be known before the options, because -r, -f, -u and -x are accepted only for
 * certain commands. Counting the files and adding extensions wait until the loop has ended, since
 * options may stand before, between or after the names. Fields of opt are written along the way,
 * so a Bad result can leave some of them already changed.
 */
#include "q7da/options.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "q7da/sj_name.h"

namespace zepa::q7da {

namespace {

struct CommandWord {
    const char* word;
    Command command;
};

// Abbreviations work only when listed here; they are not matched as prefixes, so "dmp" is Dump but
// "du" is no command. A new alias needs just a new row.
constexpr CommandWord kWords[] = {
    {"c", Command::Comp},    {"cmp", Command::Comp},    {"comp", Command::Comp},     {"compare", Command::Comp},
    {"d", Command::Dump},    {"dmp", Command::Dump},    {"dump", Command::Dump},     {"f", Command::Fix},
    {"fix", Command::Fix},   {"fixup", Command::Fix},   {"p", Command::Pack},        {"pk", Command::Pack},
    {"pack", Command::Pack}, {"s", Command::SJon},      {"sj", Command::SJon},       {"sjon", Command::SJon},
    {"u", Command::Undo},    {"undo", Command::Undo},   {"w", Command::Win},         {"win", Command::Win},
    {"dos", Command::Dos},   {"?", Command::Help},      {"h", Command::Help},        {"hlp", Command::Help},
    {"help", Command::Help}, {"v", Command::Version},   {"ver", Command::Version},   {"vers", Command::Version},
    {"version", Command::Version},
};

Command command_of(const char* word) {
    for (const CommandWord& w : kWords) {
        if (strcasecmp(word, w.word) == 0) return w.command;
    }
    return Command::None;
}

// A decimal block or counter number: digits only, at most nine of them.
bool parse_number(const char*& p, int32_t& out) {
    // The cast keeps characters above 127 from reaching isdigit as negative values, which would be
    // undefined behaviour. An empty text or a sign fails here, so a parsed number is never
    // negative and cannot collide with -1, the mark for no limit.
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    int64_t v = 0;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Nine digits give at most 999999999, which fits in int32_t, so the cast below cannot
        // overflow. Leading zeros count towards the nine.
        if (++digits > 9) return false;
        // p is a reference, so the caller continues at the first character after the digits.
        v = v * 10 + (*p++ - '0');
    }
    out = static_cast<int32_t>(v);
    return true;
}

// -rN[:M] and -fN[:M]; `single` says what a missing :M means (only N, or
// no upper limit).
bool parse_range(const char* p, bool single, int32_t& from, int32_t& to) {
    if (!parse_number(p, from)) return false;
    if (*p == '\0') {
        // With a lone 5, -r gives 5 to 5 and -f gives 5 to -1, which is open at the top.
        to = single ? from : -1;
        return true;
    }
    if (*p != ':') return false;
    ++p;
    // The second number must end the text, so "1:", "1:x" and "1:2x" all fail.
    return parse_number(p, to) && *p == '\0';
}

bool equals_ci(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// One option (without its '-'). Sets quit for -v0.
bool parse_option(const char* text, Options& opt, bool& quit) {
    // The caller passes on only words with a character after the dash, so text[0] is a real
    // character and rest points at worst to the terminator.
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    const char* rest = text + 1;
    const Command c = opt.command;
    switch (letter) {
    case 'v':
        if (rest[0] == '0' && rest[1] == '\0') {
            quit = true;
            return true;
        }
        // Exactly one digit from 1 to 9 is accepted. The tests run left to right, so rest[1] is
        // read only when rest[0] is not the terminator; "-v01" gets past the test for zero and is
        // refused here.
        if (rest[0] < '1' || rest[0] > '9' || rest[1] != '\0') return false;
        opt.verbosity = rest[0] - '0';
        return true;
    case 'd':
        // Takes -d or -dos in any case. The code table options work with every command and share
        // one field, so the last one given wins.
        if (*rest != '\0' && !equals_ci(rest, "os")) return false;
        opt.code_table = 0;
        return true;
    case 'w':
        if (*rest != '\0' && !equals_ci(rest, "in")) return false;
        opt.code_table = 1;
        return true;
    case 'k':
        if (*rest != '\0' && !equals_ci(rest, "oi")) return false;
        opt.code_table = 2;
        return true;
    case 'r':
        // The command is tested first, so a misplaced -r leaves the block limits untouched.
        if (c != Command::Dump || !parse_range(rest, true, opt.block_from, opt.block_to)) return false;
        opt.range_given = true;
        return true;
    case 'f':
        return c == Command::Dump && parse_range(rest, false, opt.counter_from, opt.counter_to);
    case 'u':
        if (*rest != '\0' || (c != Command::Dump && c != Command::Fix)) return false;
        opt.quiet = true;
        return true;
    case 'x':
        if (*rest != '\0' || c != Command::Dump) return false;
        opt.hex = true;
        return true;
    default:
        return false;
    }
}

// Files each command takes: {required, allowed}.
void file_counts(Command c, int& required, int& allowed) {
    // The default branch serves Dump, Fix, Win and Dos. None does not get here, because the parser
    // returns before calling this.
    switch (c) {
    case Command::Comp:
    case Command::SJon:
    case Command::Undo: required = allowed = 2; break;
    case Command::Pack: required = 1; allowed = 2; break;
    case Command::Help:
    case Command::Version: required = allowed = 0; break;
    default: required = allowed = 1; break;
    }
}

}  // namespace

// Only dots after the leading ones of the base name count, whichever slash ends the directory:
// "a.b/t" becomes "a.b/t.tre", ".t" becomes ".t.tre", and "t." stays as it is.
std::string with_default_extension(const std::string& name, const char* ext) {
    const size_t slash = name.find_last_of("/\\");
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    while (base < name.size() && name[base] == '.') ++base;
    if (name.find('.', base) != std::string::npos) return name;
    return name + ext;
}

ParseResult parse_command_line(int argc, char** argv, Options& opt) {
    if (argc < 2) return ParseResult::Usage;
    opt.command = command_of(argv[1]);
    if (opt.command == Command::None) return ParseResult::Bad;
    int files = 0;
    bool quit = false;
    for (int i = 2; i < argc; ++i) {
        const char* a = argv[i];
        // A lone "-" is not an option and is taken as a file name.
        if (a[0] == '-' && a[1] != '\0') {
            if (!parse_option(a + 1, opt, quit)) return ParseResult::Bad;
            // Ends the parse before the file count is checked, so later words are not looked at
            // and missing files do not matter.
            if (quit) return ParseResult::Quit;
            continue;
        }
        if (files == 0) {
            opt.file1 = a;
        } else if (files == 1) {
            opt.file2 = a;
        } else {
            return ParseResult::Bad;
        }
        ++files;
    }
    // Help leaves before the count, so "help x" still shows the usage text, while "version x" goes
    // on and fails the count.
    if (opt.command == Command::Help) return ParseResult::Usage;
    int required = 0, allowed = 0;
    file_counts(opt.command, required, allowed);
    if (files < required || files > allowed) return ParseResult::Bad;
    if (!opt.file1.empty()) opt.file1 = with_default_extension(opt.file1, ".tre");
    if (!opt.file2.empty()) {
        // Needs file1 with its extension already added: "t" has become "t.tre", whose journal
        // extension is ".tSJ", so a second name "j" becomes "j.tSJ".
        opt.file2 = opt.command == Command::SJon ? with_default_extension(opt.file2, sj_extension(opt.file1).c_str())
                                                 : with_default_extension(opt.file2, ".tre");
    }
    return ParseResult::Run;
}

void print_usage() {
    // The text is itself the printf format, so a percent sign added to it would have to be
    // doubled.
    std::printf(
        "\nUsage:\n   q7da Comp [-Vn] dafile1[.tre] dafile2[.tre]\n   q7da Dump [-Vn] [-U] [-X] [-Rnnnn:nnnn] "
        "[-Fnnnn:nnnn] dafile[.tre]\n   q7da Fix  [-Vn] [-U] [-Win] dafile[.tre]\n   q7da Pack [-Vn] dafile[.tre] "
        "[dafile1[.tre]]\n   q7da SJon [-Vn] dafile[.tre] sjfile[.tsj]\n   q7da Undo [-Vn] dafile1[.tre] "
        "dafile0[.tre]\n   q7da Win  [-Vn] dafile[.tre]\n   q7da Dos  [-Vn] dafile[.tre]\n   q7da Help\n");
}

}  // namespace zepa::q7da
