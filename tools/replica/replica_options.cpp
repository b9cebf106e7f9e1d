/*
 * Reads the arguments in one pass, setting options as they come and collecting the file names, and
 * assigns the files to source and destination by their count at the end.
 */
#include "replica_options.h"

#include <cctype>
#include <cstdlib>

namespace zepa::replica {

Parse parse_command_line(const std::vector<std::string>& args, REPLICA_OPTIONS& opt) {
    std::vector<std::string> files;
    bool usage = false;
    // A bad option returns at once, and so does -v55, whereas usage waits for the end: -h followed
    // by an unknown option is still Bad. On Bad, opt may be partly filled.
    for (const std::string& a : args) {
        if (a == "?") {
            usage = true;
            continue;
        }
        if (a.empty() || a[0] != '-') {
            files.push_back(a);
            continue;
        }
        const char letter = a.size() > 1 ? static_cast<char>(std::tolower(static_cast<unsigned char>(a[1]))) : 0;
        const std::string value = a.size() > 2 ? a.substr(2) : "";
        switch (letter) {
        case 'u': opt.mode = 'u'; break;
        case 'r': opt.risk = true; break;
        case 'p': opt.pack = true; break;
        case 'i': opt.ignore = true; break;
        case 's': {
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            // -s alone means 0 and -s25 means 25, while -s2x and -s-1 are refused. Large values
            // are capped so that they fit an int.
            if (value.empty()) opt.progress = 0;
            else if (*end != '\0' || n < 0) return Parse::Bad;
            else opt.progress = n > 1000000000 ? 1000000000 : static_cast<int>(n);
            break;
        }
        case 'h':
        case '?': usage = true; break;
        case 'v':
            if (value != "55") return Parse::Bad;
            return Parse::Version;
        default: return Parse::Bad;
        }
    }
    if (usage) return Parse::Usage;
    if (files.size() < 2 || files.size() > 4) return Parse::Bad;
    opt.src_dod = files[0];
    opt.src_tree = files[1];
    // With three files the last is the destination tree and the source's description serves both
    // sides.
    opt.dst_dod = files.size() == 4 ? files[2] : files[0];
    opt.dst_tree = files.size() == 2 ? files[1] : files.back();
    opt.in_place = files.size() == 2;
    return Parse::Run;
}

}  // namespace zepa::replica
