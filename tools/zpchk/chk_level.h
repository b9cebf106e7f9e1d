// The level stack of the tree walk: it checks that the references of each
// level are balanced, i.e. that the vertices of one level lie at one depth
// of reference hops or, once the level has gone one hop deeper, at that
// depth from then on. One node per subtree level and per reference hop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zepa::chk {

enum LevelOp : int {
    LEVEL_START = 0,       // start of pass 1
    LEVEL_END = 1,         // end of pass 1
    LEVEL_ENTER = 2,       // entering a subtree
    LEVEL_LEAVE = 3,       // a subtree ended in its own block
    LEVEL_FOLLOW = 4,      // following a reference
    LEVEL_RETURN = 5,      // a referenced run ended
    LEVEL_VERTEX = 6,      // a vertex of the level
};

class LevelStack {
public:
    // Runs op; false when it found the references unbalanced (report 197).
    bool apply(LevelOp op);
    size_t depth() const { return nodes_.size(); }

private:
    struct Node {
        uint16_t ref_depth = 0;
        uint8_t flags = 0;
        int32_t last = 0;
        int32_t saved = 0;
    };
    std::vector<Node> nodes_;
};

}  // namespace zepa::chk
