// The seam under the file functions of the OS layer: every system call that
// opens, reads, writes, flushes, cuts, renames or deletes a file goes through
// this table. Production code uses the POSIX table; tests install their own
// (see testing/fault_fs.h) to fail the Nth call, record the order of writes
// and flushes, or drop writes that were never flushed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace zepa {

struct OsFileOps {
    int (*open)(const char* path, int oflags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);
    int (*fdatasync)(int fd);
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*fstat)(int fd, struct stat* st);
    int (*flock)(int fd, int operation);
    // Renames without ever replacing an existing target (EEXIST then).
    int (*rename_noreplace)(const char* from, const char* to);
    int (*unlink)(const char* path);
    // Makes a directory's entries durable (fsync of the directory); called
    // after a file was created in it.
    int (*sync_dir)(const char* dir);
};

// The POSIX implementation.
const OsFileOps& os_posix_file_ops();

// The table in use. os_install_file_ops(nullptr) restores the POSIX table;
// returns the previous table.
const OsFileOps& os_file_ops();
const OsFileOps* os_install_file_ops(const OsFileOps* ops);

}  // namespace zepa
