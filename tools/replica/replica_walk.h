// Replica's copy of a tree through two access paths: the depth-first walk
// of the source, and for each vertex the key and data written to the
// destination, with the progress spinner and the path of the vertex that
// failed ("Last Moved: ROOT.A.B").
#pragma once

#include <string>
#include <vector>

#include "q7zepa32.h"

namespace zepa::replica {

// Walk flags: 0x01 from the children, 0x02 skip "INDEX" vertices, 0x04
// step over described vertices without data, 0x08 skip lists, 0x40 go on
// after failures.
constexpr int REPLICA_WALK = 0x0F;
constexpr int REPLICA_WALK_IGNORE = 0x4F;

struct ReplicaState {
    ACSCB* dst = nullptr;
    int flags = REPLICA_WALK;
    int interval = 100;        // progress: a spinner step every n vertices; 0 none
    int countdown = -1;
    int spin = 0;
    bool started = false;
    std::vector<std::string> path{"ROOT"};
    std::string path_text() const;
};

// Copies the tree below the source's vertex into the destination's vertex;
// both return to their levels (the source only after a failure). 0 or the
// walk's failure, else the destination's.
int replica_copy_tree(ACSCB* src, ACSCB* dst, bool ignore, int progress);

}  // namespace zepa::replica
