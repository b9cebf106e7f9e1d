/*
 * Reads the arguments in one pass from left to right, where a later option overrides an earlier
 * one and unknown letters are skipped, and derives file names by string work alone.
 */
#include "pack_options.h"

#include <cctype>

#include "common/tool_options.h"

namespace zepa::pack {

PACK_OPTIONS pack_parse(const std::vector<std::string>& args) {
    PACK_OPTIONS o;
    size_t i = 0;
    // An empty argument ends the options and becomes a file name; a lone '-' is skipped as an
    // option without a letter.
    for (; i < args.size() && !args[i].empty() && args[i][0] == '-'; ++i) {
        const std::string& a = args[i];
        const char c = a.size() > 1 ? a[1] : 0;
        switch (c) {
        case '%': o.progress = true; break;
        case 'e':
        case 'E': o.language = 'E'; break;
        case 'r':
        case 'R': o.language = 'R'; break;
        case 'l':
        case 'L':
            if (a.size() > 2) o.language = std::toupper(static_cast<unsigned char>(a[2]));
            break;
        case 'n':
        case 'N': o.no_space_check = true; break;
        case 'o':
        // Overwrite stays set when a -d follows: "-oa -db" writes to b and still replaces.
        case 'O': o.overwrite = true; [[fallthrough]];
        case 'd':
        case 'D': o.dir = a.substr(2); break;
        case 's':
        case 'S': o.block_size = tools::block_size_option(a); break;
        case 'v':
        case 'V': o.version = true; break;
        default: break;
        }
    }
    for (; i < args.size(); ++i) o.files.push_back(args[i]);
    return o;
}

namespace {
size_t base_start(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}
}  // namespace

std::string pack_temp_name(const std::string& source) {
    const size_t base = base_start(source);
    // Searching from base + 1 passes over a leading dot and dots in directories: in "dir.v2/noext"
    // the search starts at index 8 and finds none.
    const size_t dot = source.find('.', base + 1);
    if (dot == std::string::npos || base >= source.size()) return source + ".$#&";
    return source.substr(0, dot) + ".$#&";
}

std::string pack_dir_target(const std::string& dir, const std::string& source) {
    std::string out = dir.empty() ? "." : dir;
    if (out.back() != '/') out += '/';
    return out + source.substr(base_start(source));
}

}  // namespace zepa::pack
