/*
 * Descends a Tree file one key per level with a single cursor, printing the address reached after
 * each step, and can dump the blocks of the path at the end.
 */
#include <cstdio>

#include "q7zepa32.h"
#include "way_address.h"
#include "way_commands.h"
#include "way_key.h"

namespace zepa::way {

int way_tree(const std::string& tree_file, const std::vector<std::string>& keys, bool dump) {
    int err = 0;
    TREECB* h = TreeOpen(&err, tree_file.c_str(), 'r');
    if (h == nullptr) return err;
    int rc = 0;
    int found = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        WayKey key = way_parse_key(keys[i]);
        rc = TreeSK(h, Dn_Key, 24, key.type, key.value());
        std::printf("\nLvl: %02d  Key: %s\n   ", static_cast<int>(i + 1), way_show_key(key.type, key.value()).c_str());
        // Only a negative result ends the descent, so a miss at the first key leaves found at 0
        // and nothing is dumped.
        if (rc < 0) break;
        ++found;
        std::printf("%s", way_address_text(h).c_str());
    }
    std::printf("\n");
    if (dump && found > 0) way_dump_blocks(way_path_blocks(h), tree_file);
    TreeClose(h);
    return rc;
}

}  // namespace zepa::way
