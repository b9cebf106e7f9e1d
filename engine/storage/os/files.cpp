// File functions of the OS layer: open with the Windows share rule emulated by
// flock, positioned transfers that loop over partial results and EINTR, and
// 64-bit offsets throughout. Every call that touches a file's data goes
// through the table of os_file_ops.h; the file position itself is the
// descriptor's (lseek), which holds no data and needs no seam.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "os_file_ops.h"
#include "os_layer.h"

namespace zepa {

namespace {

int fail(int code) {
    os_keep_errno(errno);
    return code;
}

// Offset a * b, or -1 when it is negative or does not fit in 64 bits.
int64_t block_offset(int64_t a, int64_t b) {
    int64_t off = 0;
    if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &off)) return -1;
    return off;
}

// The directory part of a native name ("." when it has none).
void directory_of(const char* native, char* dir) {
    const char* slash = std::strrchr(native, '/');
    if (!slash) {
        std::strcpy(dir, ".");
    } else if (slash == native) {
        std::strcpy(dir, "/");
    } else {
        size_t n = static_cast<size_t>(slash - native);
        std::memcpy(dir, native, n);
        dir[n] = '\0';
    }
}

// Reads exactly `count` bytes at `offset` unless the file ends first: the
// number read, or -1.
int64_t read_fully(int h, void* buf, int64_t count, int64_t offset) {
    const OsFileOps& ops = os_file_ops();
    auto* p = static_cast<char*>(buf);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ops.pread(h, p + done, static_cast<size_t>(count - done), offset + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            os_keep_errno(errno);
            return -1;
        }
        if (n == 0) break;  // end of file
        done += n;
    }
    return done;
}

// Writes all `count` bytes at `offset`: true, or false when the system took
// fewer (a full disk gives a short count first, then ENOSPC).
bool write_fully(int h, const void* buf, int64_t count, int64_t offset) {
    const OsFileOps& ops = os_file_ops();
    const auto* p = static_cast<const char*>(buf);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ops.pwrite(h, p + done, static_cast<size_t>(count - done), offset + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            os_keep_errno(errno);
            return false;
        }
        if (n == 0) {
            os_keep_errno(ENOSPC);
            return false;
        }
        done += n;
    }
    return true;
}

int64_t position_of(int h) { return ::lseek(h, 0, SEEK_CUR); }

bool move_to(int h, int64_t offset) {
    if (::lseek(h, offset, SEEK_SET) < 0) {
        os_keep_errno(errno);
        return false;
    }
    return true;
}

// Closes a handle whose open failed half-way, keeping the errno of the step
// that failed.
void close_quietly(int h) {
    int saved = errno;
    os_file_ops().close(h);
    errno = saved;
}

}  // namespace

// Opens without the case retry. CREATE_ALWAYS of the original becomes an open
// without O_TRUNC, the lock, and only then the cut to zero: truncating first
// would wipe a file that another process holds open. A creating open is
// always read-write underneath, because the cut needs write access.
int os_open_exact(const char* native, int flags) {
    const bool create = (flags & OS_CREATE) != 0;
    const int err = create ? OS_ECREATE : OS_EOPEN;
    const int access = flags & OS_ACCESS_MASK;
    if (access == OS_ACCESS_MASK) {
        os_keep_errno(EINVAL);
        return err;
    }
    int oflags = O_CLOEXEC;
    if (create)
        oflags |= O_RDWR | O_CREAT;
    else
        oflags |= access == OS_READ ? O_RDONLY : access == OS_WRITE ? O_WRONLY : O_RDWR;

    const OsFileOps& ops = os_file_ops();
    int h;
    do {
        h = ops.open(native, oflags, 0666);
    } while (h < 0 && errno == EINTR);
    if (h < 0) return fail(err);

    struct stat st {};
    if (ops.fstat(h, &st) != 0 || S_ISDIR(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) errno = EISDIR;
        os_keep_errno(errno);
        close_quietly(h);
        return err;
    }
    // Every open shares reading only: readers share, a writer is alone.
    const bool writes = create || access != OS_READ;
    int rc;
    do {
        rc = ops.flock(h, (writes ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        os_keep_errno(errno);
        close_quietly(h);
        return err;
    }
    if (create) {
        if (ops.ftruncate(h, 0) != 0) {
            os_keep_errno(errno);
            close_quietly(h);
            return err;
        }
        // The new directory entry must survive a crash with the data that
        // follows it.
        char dir[OS_PATH_BUF];
        directory_of(native, dir);
        if (ops.sync_dir(dir) != 0) {
            os_keep_errno(errno);
            close_quietly(h);
            return err;
        }
    }
    if (flags & OS_APPEND_POS) {
        if (::lseek(h, 0, SEEK_END) < 0) {
            os_keep_errno(errno);
            close_quietly(h);
            return OS_ESEEK;
        }
    }
    return h;
}

// A creating open keeps the caller's spelling; any other open of a missing
// exact name retries the last component without regard to case.
int os_open_named(const char* name, int flags, char* opened) {
    const int err = (flags & OS_CREATE) ? OS_ECREATE : OS_EOPEN;
    char native[OS_PATH_BUF];
    if (!os_native_name(name, native)) {
        os_keep_errno(name ? ENAMETOOLONG : EINVAL);
        return err;
    }
    int h = os_open_exact(native, flags);
    if (h < 0 && !(flags & OS_CREATE) && os_last_errno() == ENOENT) {
        char other[OS_PATH_BUF];
        if (os_case_match(native, other)) {
            h = os_open_exact(other, flags);
            if (h >= 0 && opened) std::strcpy(opened, other);
            return h;
        }
        os_keep_errno(ENOENT);
    }
    if (h >= 0 && opened) std::strcpy(opened, native);
    return h;
}

int os_open(const char* name, int flags) { return os_open_named(name, flags, nullptr); }

int os_create(const char* name, int attrib) {
    int h = os_open(name, OS_CREATE | OS_READWRITE);
    if (h < 0) return h;
    // The read-only attribute applies to later opens; this handle keeps the
    // write access it was created with.
    if (attrib & OS_ATTR_READONLY) {
        struct stat st {};
        if (os_file_ops().fstat(h, &st) == 0) ::fchmod(h, st.st_mode & ~static_cast<mode_t>(0222));
    }
    return h;
}

int os_close(int h) {
    if (os_file_ops().close(h) != 0) return fail(OS_ECLOSE);
    return 0;
}

namespace {

constexpr int kMissing = 1;

// 0 when the file opens for reading or exists but may not be read (EPERM,
// EACCES), kMissing when there is no such name, else -102.
int probe_exists(const char* path) {
    const OsFileOps& ops = os_file_ops();
    int h = ops.open(path, O_RDONLY | O_CLOEXEC, 0);
    if (h < 0) {
        os_keep_errno(errno);
        if (errno == EPERM || errno == EACCES) return 0;
        return errno == ENOENT ? kMissing : OS_ENOEXIST;
    }
    struct stat st {};
    bool dir = ops.fstat(h, &st) == 0 && S_ISDIR(st.st_mode);
    ops.close(h);
    return dir ? OS_ENOEXIST : 0;
}

}  // namespace

int os_exist(const char* name) {
    char native[OS_PATH_BUF];
    if (!os_native_name(name, native)) {
        os_keep_errno(ENAMETOOLONG);
        return OS_ENOEXIST;
    }
    int rc = probe_exists(native);
    char other[OS_PATH_BUF];
    if (rc == kMissing && os_case_match(native, other)) rc = probe_exists(other);
    return rc == kMissing ? OS_ENOEXIST : rc;
}

int os_read(int h, void* buf, int count) {
    if (count < 0 || (!buf && count > 0)) return -1;
    int64_t pos = position_of(h);
    if (pos < 0) return fail(-1);
    int64_t n = read_fully(h, buf, count, pos);
    if (n < 0) return -1;
    if (!move_to(h, pos + n)) return -1;
    return static_cast<int>(n);
}

int os_write(int h, const void* buf, int count) {
    if (count < 0 || (!buf && count > 0)) return -1;
    int64_t pos = position_of(h);
    if (pos < 0) return fail(-1);
    if (count == 0) {
        if (os_file_ops().ftruncate(h, pos) != 0) return fail(OS_EWRITE);
        return 0;
    }
    if (!write_fully(h, buf, count, pos)) return -1;
    if (!move_to(h, pos + count)) return -1;
    return count;
}

int os_flush(int h) {
    int rc;
    do {
        rc = os_file_ops().fdatasync(h);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail(-1);
    return 0;
}

int64_t os_seek(int h, int64_t distance, int method) {
    int whence = method == OS_SEEK_BEGIN     ? SEEK_SET
                 : method == OS_SEEK_CURRENT ? SEEK_CUR
                 : method == OS_SEEK_END     ? SEEK_END
                                             : -1;
    if (whence < 0) {
        os_keep_errno(EINVAL);
        return OS_ESEEK;
    }
    off_t pos = ::lseek(h, distance, whence);
    if (pos < 0) return fail(OS_ESEEK);
    return pos;
}

int os_seek_block(int h, int64_t a, int64_t b) {
    int64_t off = block_offset(a, b);
    if (off < 0) {
        os_keep_errno(EINVAL);
        return OS_ESEEK;
    }
    return move_to(h, off) ? 0 : OS_ESEEK;
}

int64_t os_size(int h) {
    struct stat st {};
    if (os_file_ops().fstat(h, &st) != 0) return fail(OS_ESEEK);
    return st.st_size;
}

int os_size_units(int h, int unit) {
    int64_t size = os_size(h);
    if (size < 0) return -1;
    int64_t units = unit <= 1 ? size : size / unit + (size % unit != 0);
    return units > INT_MAX ? INT_MAX : static_cast<int>(units);
}

int os_truncate(int h, int64_t a, int64_t b) {
    int64_t off;
    if (a == -1) {
        off = position_of(h);
        if (off < 0) return fail(OS_ESEEK);
    } else {
        off = block_offset(a, b);
        if (off < 0) {
            os_keep_errno(EINVAL);
            return OS_ESEEK;
        }
        if (!move_to(h, off)) return OS_ESEEK;
    }
    if (os_file_ops().ftruncate(h, off) != 0) return fail(OS_EWRITE);
    return 0;
}

namespace {

// Shared by the *_at and *_block functions: where the transfer starts.
int64_t start_of(int h, int64_t offset) {
    if (offset < 0) {
        int64_t pos = position_of(h);
        if (pos < 0) os_keep_errno(errno);
        return pos;
    }
    return move_to(h, offset) ? offset : -1;
}

int read_exact(int h, void* buf, int64_t offset, int count) {
    if (count < 0 || (!buf && count > 0)) return OS_EREAD;
    int64_t at = start_of(h, offset);
    if (at < 0) return OS_ESEEK;
    int64_t n = read_fully(h, buf, count, at);
    if (n >= 0) move_to(h, at + n);
    if (n != count) {
        if (n >= 0) os_keep_errno(0);  // the file ended early
        return OS_EREAD;
    }
    return 0;
}

int write_exact(int h, const void* buf, int64_t offset, int count) {
    if (count < 0 || (!buf && count > 0)) return OS_EWRITE;
    int64_t at = start_of(h, offset);
    if (at < 0) return OS_ESEEK;
    if (!write_fully(h, buf, count, at)) return OS_EWRITE;
    return move_to(h, at + count) ? 0 : OS_ESEEK;
}

}  // namespace

int os_read_at(int h, void* buf, int64_t offset, int count) { return read_exact(h, buf, offset, count); }

int os_pread_at(int h, void* buf, int64_t offset, int count) {
    if (count < 0 || (!buf && count > 0)) return OS_EREAD;
    if (offset < 0) {
        os_keep_errno(EINVAL);
        return OS_ESEEK;
    }
    const int64_t n = read_fully(h, buf, count, offset);
    if (n != count) {
        if (n >= 0) os_keep_errno(0);  // the file ended early
        return OS_EREAD;
    }
    return 0;
}

int os_pwrite_at(int h, const void* buf, int64_t offset, int count) {
    if (count < 0 || (!buf && count > 0)) return OS_EWRITE;
    if (offset < 0) {
        os_keep_errno(EINVAL);
        return OS_ESEEK;
    }
    return write_fully(h, buf, count, offset) ? 0 : OS_EWRITE;
}

int os_read_block(int h, void* buf, int64_t block, int size) {
    if (block < 0) return read_exact(h, buf, -1, size);
    int64_t off = block_offset(block, size);
    if (off < 0) return OS_ESEEK;
    return read_exact(h, buf, off, size);
}

int os_write_at(int h, const void* buf, int64_t offset, int count) {
    return write_exact(h, buf, offset, count);
}

int os_write_block(int h, const void* buf, int64_t block, int size) {
    if (block < 0) return write_exact(h, buf, -1, size);
    int64_t off = block_offset(block, size);
    if (off < 0) return OS_ESEEK;
    return write_exact(h, buf, off, size);
}

// Attributes on a POSIX file: read-only is the lack of the owner's write
// bit, hidden a leading '.', archive every regular file; system is ignored.
int os_attrib(const char* name, int* mask, bool set) {
    char native[OS_PATH_BUF];
    if (!mask || !os_native_name(name, native)) return -1;
    struct stat st {};
    if (::stat(native, &st) != 0) return fail(-1);
    if (set) {
        mode_t mode = st.st_mode & 07777;
        mode = (*mask & OS_ATTR_READONLY) ? mode & ~static_cast<mode_t>(0222) : mode | S_IWUSR;
        if (::chmod(native, mode) != 0) return fail(-1);
        return 0;
    }
    const char* base = std::strrchr(native, '/');
    base = base ? base + 1 : native;
    int bits = 0;
    if (!(st.st_mode & S_IWUSR)) bits |= OS_ATTR_READONLY;
    if (base[0] == '.') bits |= OS_ATTR_HIDDEN;
    if (S_ISREG(st.st_mode)) bits |= OS_ATTR_ARCHIVE;
    *mask = bits;
    return 0;
}

// MS-DOS date and time words in local time: date = (year - 1980) << 9 |
// month << 5 | day, time = hour << 11 | minute << 5 | second / 2.
int os_ftime(int h, uint16_t* dos_date, uint16_t* dos_time, bool set) {
    if (!dos_date || !dos_time) return -6;
    if (set) {
        struct tm tm {};
        tm.tm_year = (*dos_date >> 9) + 80;
        tm.tm_mon = ((*dos_date >> 5) & 15) - 1;
        tm.tm_mday = *dos_date & 31;
        tm.tm_hour = *dos_time >> 11;
        tm.tm_min = (*dos_time >> 5) & 63;
        tm.tm_sec = (*dos_time & 31) * 2;
        tm.tm_isdst = -1;
        time_t t = ::mktime(&tm);
        if (t == static_cast<time_t>(-1)) return -6;
        struct timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
        if (::futimens(h, times) != 0) return fail(-6);
        return 0;
    }
    struct stat st {};
    if (os_file_ops().fstat(h, &st) != 0) return fail(-6);
    struct tm tm {};
    time_t t = st.st_mtime;
    if (!::localtime_r(&t, &tm)) return -6;
    int year = tm.tm_year + 1900 - 1980;
    if (year < 0) year = 0;
    if (year > 127) year = 127;
    *dos_date = static_cast<uint16_t>(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    *dos_time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    return 0;
}

// The name's file is opened for the call: read-write to set, read to get.
int os_ftime_name(const char* name, uint16_t* dos_date, uint16_t* dos_time, bool set) {
    int h = os_open(name, set ? OS_READWRITE : OS_READ);
    if (h < 0) return -6;
    int rc = os_ftime(h, dos_date, dos_time, set);
    os_close(h);
    return rc;
}

}  // namespace zepa
