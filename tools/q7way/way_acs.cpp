/*
 * Follows an access path key by key and shows where each step landed in the data tree. One access
 * step may go down several tree levels, so the keys passed on the way are printed before the block
 * address. The walk stops at the first failing key, whose result is returned.
 */
#include <cstdio>

#include "q7zepa32.h"
#include "way_address.h"
#include "way_commands.h"
#include "way_key.h"

namespace zepa::way {

namespace {

// The data-tree keys from the vertex reached up to `level`, deepest first.
void print_tree_keys(TREECB* tree, int level) {
    TREECB* dup = nullptr;
    // Climbing is done on a duplicate, because the caller still needs the tree's own position for
    // the address and the next key.
    if (TreeDUP(tree, &dup) < -8 || dup == nullptr) return;
    while (level < dup->global_level) {
        if (TreeS(dup, 21, 24) < -8) break;
        const int type = dup->req.key_type;
        uint8_t key[260] = {};
        if (TreeSK(dup, 21, Rd_Key, type, key) < -8) break;
        std::printf("Tree Key: %s\n   ", way_show_key(type, key).c_str());
        if (TreeS(dup, Up_Stk, 24) < -8) break;
    }
    TreeDLT(tree, &dup);
}

}  // namespace

int way_acs(const std::string& tree_file, const std::string& dod_file, const std::vector<std::string>& keys,
            bool dump) {
    int err = 0;
    ACSCB* a = AcsOpen(&err, dod_file.c_str(), tree_file.c_str(), 'r');
    if (a == nullptr) return err;
    int rc = 0;
    int found = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        WayKey key = way_parse_key(keys[i]);
        // Taken before the step: if it leads from level 2 to 4, two tree keys are printed.
        const int level = a->tree->global_level;
        rc = AcsSK(a, Dn_Key, 24, key.type, key.value());
        std::printf("\nLvl: %02d  aLvl: %02d  aGLvl: %02d  Key: %s\n   ", static_cast<int>(i + 1), a->local_level,
                    a->global_level, way_show_key(key.type, key.value()).c_str());
        if (rc < 0) break;
        ++found;
        print_tree_keys(a->tree, level);
        std::printf("%s", way_address_text(a->tree).c_str());
    }
    std::printf("\n");
    // After a failed key the dump still runs, provided an earlier key was found.
    if (dump && found > 0) way_dump_blocks(way_path_blocks(a->tree), tree_file);
    AcsClose(a);
    return rc;
}

}  // namespace zepa::way
