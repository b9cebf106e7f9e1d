// The POSIX file table of the OS layer (os_file_ops.h) and the switch that
// lets tests put their own table in its place.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "os_file_ops.h"

namespace zepa {

namespace {

int posix_open(const char* path, int oflags, mode_t mode) { return ::open(path, oflags, mode); }

// Windows never lets a rename replace an existing file, and callers rely on
// that to keep a file they did not mean to lose. renameat2 with
// RENAME_NOREPLACE does it atomically; where the file system does not support
// it, link() (which fails with EEXIST on an existing target) and unlink() of
// the old name do the same in two steps.
int posix_rename_noreplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    if (::link(from, to) != 0) return -1;
    if (::unlink(from) != 0) {
        int saved = errno;
        ::unlink(to);
        errno = saved;
        return -1;
    }
    return 0;
}

int posix_sync_dir(const char* dir) {
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = ::fsync(fd);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return rc;
}

const OsFileOps kPosixOps{
    posix_open, ::close,  ::pread, ::pwrite, ::fdatasync, ::fsync, ::ftruncate,
    ::fstat,    ::flock,  posix_rename_noreplace, ::unlink, posix_sync_dir,
};

std::atomic<const OsFileOps*> g_ops{&kPosixOps};

}  // namespace

const OsFileOps& os_posix_file_ops() { return kPosixOps; }

const OsFileOps& os_file_ops() { return *g_ops.load(std::memory_order_acquire); }

const OsFileOps* os_install_file_ops(const OsFileOps* ops) {
    return g_ops.exchange(ops ? ops : &kPosixOps, std::memory_order_acq_rel);
}

}  // namespace zepa
