// What Replica settles before it touches any file: the full names, whether
// the tree is rebuilt in place (same name, or the same file by device and
// inode), and the space question.
#pragma once

#include <cstdint>
#include <string>

#include "replica_options.h"

namespace zepa::replica {

using FreeSpaceFn = int64_t (*)(const std::string& dir);

struct ReplicaPlan {
    std::string src_full;   // the source Tree file's full name
    std::string dst_tree;   // the file that the copy replaces or updates
    bool in_place = false;  // the source itself is rebuilt
};

// 0, or: -102 with "ERROR by reading file" when the source cannot be
// measured, -104 with "ERROR on drive" when the destination's free space
// cannot, -1 when the space question is answered No.
int replica_plan(const REPLICA_OPTIONS& opt, ReplicaPlan& plan, FreeSpaceFn free_kb);

}  // namespace zepa::replica
