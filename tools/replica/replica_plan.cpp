/*
 * Settles what is copied where before a database is opened: it resolves the names, detects a
 * rebuild in place and compares the source's size with the free space.
 */
#include "replica_plan.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "common/replace_file.h"
#include "replica_space.h"

namespace zepa::replica {

namespace {

std::string full_name(const std::string& name) {
    char buf[PATH_MAX];
    if (realpath(name.c_str(), buf) != nullptr) return buf;
    // A destination that does not exist yet: its directory's full name.
    const std::string dir = tools::directory_of(name);
    // For a new d.tre in /data this gives /data/d.tre; if the directory cannot be resolved either,
    // the name stays as given.
    if (realpath(dir.c_str(), buf) == nullptr) return name;
    const size_t slash = name.find_last_of('/');
    return std::string(buf) + "/" + (slash == std::string::npos ? name : name.substr(slash + 1));
}

}  // namespace

int replica_plan(const REPLICA_OPTIONS& opt, ReplicaPlan& plan, FreeSpaceFn free_kb) {
    plan.src_full = full_name(opt.src_tree);
    const std::string dst_full = full_name(opt.dst_tree);
    // Symbolic links already agree after full_name; hard links do not, so same_file is asked as
    // well.
    plan.in_place = opt.in_place || plan.src_full == dst_full || tools::same_file(opt.src_tree, opt.dst_tree);
    plan.dst_tree = plan.in_place ? plan.src_full : dst_full;
    const int64_t size = replica_size_kb(plan.src_full);
    if (size < 0) {
        std::printf("\nERROR by reading file: \"%s\"\n", plan.src_full.c_str());
        return -102;
    }
    // Space is measured where the destination lies, since the fresh file is made beside it.
    const std::string dir = tools::directory_of(plan.dst_tree);
    const int64_t free = free_kb(dir);
    if (free < 0) {
        std::printf("\nERROR on drive %s:\n", dir.c_str());
        return -104;
    }
    if (replica_space_short(free, size) && !replica_ask_space(size, free)) return -1;
    return 0;
}

}  // namespace zepa::replica
