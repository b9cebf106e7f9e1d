/*
 * Carries out a copy in three stages: plan, copy, replace. replica_plan settles the full names and
 * the space first; copy_database then opens both databases, copies and closes them again. Unless a
 * separate destination is updated directly, the target is a fresh file, which is renamed only once
 * both databases are closed without a failure.
 */
#include "replica_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/replace_file.h"
#include "dafile.h"
#include "da_format.h"
#include "q7zepa32.h"
#include "replica_walk.h"

namespace zepa::replica {

namespace {

constexpr int RISK_FLAGS = 0x300;
constexpr int RENAME_FAILED = -109;

bool without_journal(ACSCB* a) {
    const auto* f = static_cast<const DAFILE*>(a->tree->file);
    return (f->hdr.flags & DA_NOSJ) != 0;
}

// The permission bits of the file replaced, or the usual ones for a new one.
mode_t mode_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives a
    // new file 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Opens both, copies, closes both: 0 or the first failure.
int copy_database(const REPLICA_OPTIONS& opt, const ReplicaPlan& plan, const std::string& dst_name, int dst_flags) {
    int err = 0;
    ACSCB* src = AcsOpen(&err, opt.src_dod.c_str(), plan.src_full.c_str(), 'r');
    if (src == nullptr) return err;
    ACSCB* dst = AcsOpen(&err, opt.dst_dod.c_str(), dst_name.c_str(), dst_flags);
    if (dst == nullptr) {
        AcsClose(src);
        return err;
    }
    if (opt.pack) dst->tree->append = 1;
    int rc = replica_copy_tree(src, dst, opt.ignore, opt.progress);
    // The journal setting is matched after the copy has succeeded and while the destination is
    // still open.
    if (rc == 0 && without_journal(src) != without_journal(dst))
        rc = dio_set_journal(static_cast<DAFILE*>(dst->tree->file), !without_journal(src));
    const int closed_dst = AcsClose(dst);
    const int closed_src = AcsClose(src);
    // Both sides are closed in any case, but the first failure is the one reported; a failed close
    // counts too and prevents the rename.
    if (rc == 0) rc = closed_dst != 0 ? closed_dst : closed_src;
    return rc;
}

}  // namespace

int replica_copy(const REPLICA_OPTIONS& opt, FreeSpaceFn free_kb) {
    ReplicaPlan plan;
    int rc = replica_plan(opt, plan, free_kb);
    if (rc != 0) return rc;
    // Updating a file from itself is not possible, so -u in place also goes through a fresh file.
    if (opt.mode == 'u' && !plan.in_place)
        return copy_database(opt, plan, plan.dst_tree, 'u' | (opt.risk ? RISK_FLAGS : 0));
    tools::ReplacementFile fresh;
    if (!fresh.create(plan.dst_tree, "!delete!", mode_of(plan.dst_tree))) return -103;
    rc = copy_database(opt, plan, fresh.path(), 's' | RISK_FLAGS);
    // The fresh file's own undo journal is of no use once it is closed.
    ::unlink((fresh.path() + ".0SJ").c_str());
    if (rc == 0 && !fresh.commit()) rc = RENAME_FAILED;
    return rc;
}

}  // namespace zepa::replica
