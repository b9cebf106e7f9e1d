/*
 * Turns the argument list into global options and a list of jobs. chk_parse goes through the
 * arguments twice: first_pass_option collects the global options, then the second pass builds a
 * job for each file name from the switches met so far. A global option therefore counts even when
 * it stands after the last file name.
 */
#include "chk_options.h"

#include <cctype>

#include "common/tool_options.h"

namespace zepa::chk {

namespace {

// False when no character is left from `from` on, so a plain "-e" is not taken for an error limit
// and goes on to the language test.
bool all_digits(const std::string& s, size_t from) {
    if (from >= s.size()) return false;
    for (size_t i = from; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// A letter with nothing after it, or with a character at or below blank.
bool bare(const std::string& a) { return a.size() < 3 || static_cast<unsigned char>(a[2]) <= ' '; }

// For example, "-e50" sets the limit to 50, "-e" alone chooses language E, and "-ex" changes
// nothing. Letters unknown here are ignored, since the second pass may own them.
void first_pass_option(const std::string& a, CHK_OPTIONS& o) {
    const char c = a.size() > 1 ? a[1] : 0;
    switch (c) {
    case '%': o.progress = true; break;
    case 'e':
    case 'E':
        // Only "-e<digits>" is the error limit: "-er" is no limit of 0.
        if (all_digits(a, 2)) o.error_limit = std::stol(a.substr(2));
        else if (bare(a)) o.language = 'E';
        break;
    case 'r':
    case 'R':
        if (bare(a)) o.language = 'R';
        break;
    case 'l':
    case 'L':
        if (a.size() > 2) o.language = std::toupper(static_cast<unsigned char>(a[2]));
        break;
    case 'p':
        if (a.size() > 2) {
            o.output = OutputMode::File;
            o.output_file = a.substr(2);
        } else {
            o.output = OutputMode::Plain;
        }
        break;
    case 's':
    case 'S': o.block_size = tools::block_size_option(a); break;
    case 'v':
    case 'V': o.version = true; break;
    default: break;
    }
}

}  // namespace

CHK_COMMAND chk_parse(const std::vector<std::string>& args) {
    CHK_COMMAND cmd;
    for (const std::string& a : args)
        if (!a.empty() && a[0] == '-') first_pass_option(a, cmd.options);

    // These live outside the loop, so a switch holds for later files as well: "-d x y" gives two
    // Dod jobs.
    FileKind kind = FileKind::Tree;
    bool addresses = false, undescribed = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!a.empty() && a[0] == '-') {
            switch (std::tolower(static_cast<unsigned char>(a.size() > 1 ? a[1] : 0))) {
            case 't': kind = FileKind::Tree; break;
            case 'd': kind = FileKind::Dod; break;
            case 'b': kind = FileKind::Both; break;
            case 'a': addresses = true; break;
            case 'u': undescribed = true; break;
            default: break;
            }
            continue;
        }
        CHK_JOB job;
        job.kind = kind;
        job.addresses = addresses;
        job.undescribed = undescribed;
        if (kind == FileKind::Dod) {
            job.dod = a;
        } else {
            job.tree = a;
        }
        if (kind == FileKind::Both) {
            size_t j = i + 1;
            while (j < args.size() && !args[j].empty() && args[j][0] == '-') ++j;
            // Without a second name the parse ends at once. Jobs already complete stay in the
            // command; the unfinished one is not added.
            if (j >= args.size()) {
                cmd.missing_name = true;
                return cmd;
            }
            job.dod = args[j];
            // Moves past the Dod name, so that "-b t1 d1 t2 d2" gives two jobs and d1 is not read
            // as a tree.
            i = j;
        }
        cmd.jobs.push_back(job);
    }
    return cmd;
}

}  // namespace zepa::chk
