// Replica's command line.
#pragma once

#include <string>
#include <vector>

namespace zepa::replica {

struct REPLICA_OPTIONS {
    char mode = 's';        // -u: 'u' (update), else 's' (substitute)
    bool risk = false;      // -r: the destination opened with the flags 0x300
    bool pack = false;      // -p: the append mode of the destination's tree
    bool ignore = false;    // -i: the walk goes on after failures
    int progress = 100;     // -s<n>: a spinner step every n vertices; 0 none
    std::string src_dod, src_tree, dst_dod, dst_tree;
    bool in_place = false;  // two file arguments: the tree is rebuilt
};

enum class Parse { Run, Usage, Version, Bad };

// Options begin with '-'; the second character selects (case ignored) and
// the rest is the value. 2, 3 or 4 file arguments (see the table of the
// usage text); a lone "?" or -h shows the usage; -v55 the version.
Parse parse_command_line(const std::vector<std::string>& args, REPLICA_OPTIONS& opt);

}  // namespace zepa::replica
