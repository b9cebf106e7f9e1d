// q7way's commands; each returns the last engine result (the open error
// when a file cannot be opened).
#pragma once

#include <string>
#include <vector>

namespace zepa::way {

// dk (names of description vertex numbers) or kd (numbers of names).
int way_dod(bool by_number, const std::string& dod_file, const std::vector<std::string>& items);
// t: descends through the keys in a Tree file, printing where each lies.
int way_tree(const std::string& tree_file, const std::vector<std::string>& keys, bool dump);
// a: descends through an access path of keys, printing the data-tree keys
// and where the vertex lies (built when the engine has access paths).
int way_acs(const std::string& tree_file, const std::string& dod_file, const std::vector<std::string>& keys,
            bool dump);

}  // namespace zepa::way
