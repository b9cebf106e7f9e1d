// The command line of zpPack and the names it derives: options are read
// from the start of the command line up to the first argument that does not
// begin with '-'; every further argument is a file name.
#pragma once

#include <string>
#include <vector>

namespace zepa::pack {

// PACK_OPTIONS
struct PACK_OPTIONS {
    bool progress = false;      // -%: progress line, Esc stops
    int language = 0;           // -e/-r/-l<c>: message language letter, 0 unchanged
    bool no_space_check = false;  // -n
    std::string dir;            // -d<dir> / -o<dir>: put the packed file there
    bool overwrite = false;     // -o: an existing file there is replaced
    int block_size = 0;         // -s<n>: block size of the packed file, 0 the source's default
    bool version = false;       // -v
    std::vector<std::string> files;
};

PACK_OPTIONS pack_parse(const std::vector<std::string>& args);

// The name the packed copy is built under when it stays beside its source:
// the source with everything from the first '.' of its base name replaced
// by ".$#&" (appended when the base name has none; a leading '.' of the
// base name does not count).
std::string pack_temp_name(const std::string& source);
// The packed file's name in another directory: dir '/' base name.
std::string pack_dir_target(const std::string& dir, const std::string& source);

}  // namespace zepa::pack
