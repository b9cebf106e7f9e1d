// The process side of the OS layer: program name, environment, the pseudo
// drive, free space, the last failure's detail message, time and memory.
//
// Drives: Linux has one tree, shown as drive C (number 2, 0 = A) whose root
// is "/". Selecting a drive changes nothing; every other drive is unknown.
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "os_layer.h"

namespace zepa {

namespace {

constexpr int kDriveC = 2;

thread_local int t_last_errno = 0;

// The pseudo drive: 0 (current) and 3 (C, counting from A = 1) name it.
bool is_our_drive(int n) { return n == 0 || n == kDriveC + 1; }

int64_t saturating_mul(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r) || r > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
    return static_cast<int64_t>(r);
}

int64_t free_bytes_of(const char* path) {
    struct statvfs vfs {};
    if (::statvfs(path, &vfs) != 0) {
        os_keep_errno(errno);
        return -1;
    }
    return saturating_mul(vfs.f_bavail, vfs.f_frsize);
}

int64_t system_clock() { return static_cast<int64_t>(::time(nullptr)); }

std::atomic<OsClock> g_clock{system_clock};

}  // namespace

void os_keep_errno(int error) { t_last_errno = error; }
int os_last_errno() { return t_last_errno; }

// The executable's name does not change while the process runs: read once.
const char* os_progname(char* dir_out) {
    static char name[OS_PATH_BUF];
    static std::once_flag once;
    std::call_once(once, [] {
        char buf[OS_PATH_BUF];
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
        if (n > 0 && n <= OS_MAX_NAME) {
            std::memcpy(name, buf, static_cast<size_t>(n));
            name[n] = '\0';
        }
    });
    if (dir_out) {
        const char* slash = std::strrchr(name, '/');
        size_t n = slash ? static_cast<size_t>(slash - name) : 0;
        if (slash == name) n = 1;  // a program in "/" has the directory "/"
        std::memcpy(dir_out, name, n);
        dir_out[n] = '\0';
    }
    return name;
}

// A value that does not fit the buffer is not given (null), never cut.
const char* os_getenv(const char* name, char* buf, int size) {
    if (!name || !buf || size <= 0) return nullptr;
    const char* value = std::getenv(name);
    if (!value) return nullptr;
    size_t len = std::strlen(value);
    if (len >= static_cast<size_t>(size)) return nullptr;
    std::memcpy(buf, value, len + 1);
    return buf;
}

int os_drive_cwd(char* buf, int size) {
    if (!buf || size <= 0) return -1;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) {
        os_keep_errno(errno);
        return -1;
    }
    int n = std::snprintf(buf, static_cast<size_t>(size), "C:%s", cwd);
    if (n < 0 || n >= size) {
        buf[0] = '\0';
        return -1;
    }
    return 0;
}

int os_cwd(int drive, char* buf) {
    if (!buf || !is_our_drive(drive)) return -1;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) {
        os_keep_errno(errno);
        return -1;
    }
    const char* rest = cwd + 1;  // without the root, as "C:\" is left out
    if (std::strlen(rest) > static_cast<size_t>(OS_MAX_NAME)) return -1;
    std::strcpy(buf, rest);
    return 0;
}

int os_get_drive() { return kDriveC; }
int os_set_drive(int) { return 26; }
int os_drive_type(int n) { return is_our_drive(n) ? 0 : -1; }

int64_t os_disk_free_bytes(int n) { return is_our_drive(n) ? free_bytes_of("/") : -1; }

// The free space of the file system that holds `path`: the path itself when
// it exists, else the nearest directory above it that does.
int os_disk_free(const char* path, int unit) {
    char native[OS_PATH_BUF], abs[OS_PATH_BUF];
    if (!os_native_name(path, native) || !os_absolute_name(native, abs)) return -1;
    std::string probe = abs;
    int64_t bytes = -1;
    for (;;) {
        bytes = free_bytes_of(probe.c_str());
        if (bytes >= 0 || probe == "/") break;
        size_t slash = probe.rfind('/');
        probe = slash == 0 ? "/" : probe.substr(0, slash);
    }
    if (bytes < 0) return -1;
    if (unit > 1) bytes /= unit;
    return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
}

int os_fits_disk(const char* name) {
    int h = os_open(name, OS_READ);
    if (h < 0) return -1;
    int units = os_size_units(h, 65536);
    os_close(h);
    if (units < 0) return -2;
    char full[OS_PATH_BUF];
    if (os_full_name(full, name, 0) != 0) return -4;
    int free_units = os_disk_free(full, 65536);
    if (free_units < 0) return -5;
    return free_units < units ? -3 : 0;
}

// Before each drive the remaining room must exceed the entry (with flag 1 the
// entry counts its NUL), so the closing NUL always fits.
int os_drive_list(char* buf, int size, int flags) {
    if (!buf || size < 2) return -1;
    static const char kLetters[] = {'C'};
    int used = 0, count = 0;
    for (char letter : kLetters) {
        char entry[32];
        int len;
        if (flags & 1) {
            len = std::snprintf(entry, sizeof entry, "<%c:\\>%s", letter, (flags & 2) ? " Fixed " : "") + 1;
        } else {
            entry[0] = letter;
            len = 1;
        }
        if (size - used <= len) return -2;
        std::memcpy(buf + used, entry, static_cast<size_t>(len));
        used += len;
        ++count;
    }
    buf[used] = '\0';
    return count;
}

// Detail messages of a DA-file error report for the errno of the failing
// call: {1 -> 86, 22 -> 87, 12 -> 88, 13 -> 89, 17 -> 9}; a read or write
// failing with a small errno is explained by 82 or 81.
int os_errno_msg(int kind) {
    const int e = t_last_errno;
    if (e < 5 && kind == 4) return 81;
    if (e < 5 && kind == 3) return 82;
    static const int kTable[][2] = {{1, 86}, {22, 87}, {12, 88}, {13, 89}, {17, 9}};
    for (const auto& row : kTable)
        if (row[0] == e) return row[1];
    return kind;
}

OsClock os_set_clock(OsClock clock) { return g_clock.exchange(clock ? clock : system_clock); }

int64_t os_now() { return g_clock.load()(); }

void os_time(OS_TIME* t) {
    if (!t) return;
    time_t now = static_cast<time_t>(os_now());
    struct tm tm {};
    if (!::localtime_r(&now, &tm)) {
        *t = OS_TIME{};
        return;
    }
    t->year = static_cast<int16_t>(tm.tm_year + 1900);
    t->month = static_cast<int16_t>(tm.tm_mon + 1);
    t->day = static_cast<int16_t>(tm.tm_mday);
    t->hour = static_cast<int16_t>(tm.tm_hour);
    t->minute = static_cast<int16_t>(tm.tm_min);
    t->second = static_cast<int16_t>(tm.tm_sec);
}

// Needs the privilege to set the clock; without it the system's failure (-1)
// is the result.
int os_set_time(const OS_TIME* t) {
    if (!t) return -1;
    struct tm tm {};
    tm.tm_year = t->year - 1900;
    tm.tm_mon = t->month - 1;
    tm.tm_mday = t->day;
    tm.tm_hour = t->hour;
    tm.tm_min = t->minute;
    tm.tm_sec = t->second;
    tm.tm_isdst = -1;
    time_t when = ::mktime(&tm);
    if (when == static_cast<time_t>(-1)) return -1;
    struct timespec ts {when, 0};
    if (::clock_settime(CLOCK_REALTIME, &ts) != 0) {
        os_keep_errno(errno);
        return -1;
    }
    return 0;
}

void os_sleep(double seconds) {
    if (!(seconds > 0)) return;
    double ms = seconds * 1000.0;
    if (ms > 1e12) ms = 1e12;  // about 31 years: longer waits are not meant
    long long total = std::llround(ms);
    struct timespec req {static_cast<time_t>(total / 1000), static_cast<long>(total % 1000) * 1000000L};
    struct timespec rem {};
    while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

uint32_t os_ticks() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms / 55u);
}

namespace {

// MemAvailable + SwapFree from /proc/meminfo in bytes, or -1.
int64_t available_virtual() {
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return -1;
    char line[256];
    long long avail = -1, swap = 0;
    while (std::fgets(line, sizeof line, f)) {
        long long kb = 0;
        if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) avail = kb;
        else if (std::sscanf(line, "SwapFree: %lld kB", &kb) == 1) swap = kb;
    }
    std::fclose(f);
    if (avail < 0) return -1;
    return (avail + swap) * 1024;
}

}  // namespace

int os_mem_budget() {
    constexpr int64_t kMiB = 1 << 20;
    struct sysinfo si {};
    int64_t budget = kMiB;
    if (::sysinfo(&si) == 0) {
        int64_t physical = saturating_mul(si.totalram, si.mem_unit);
        budget = physical < 4 * kMiB ? kMiB : physical / 4;
        int64_t avail = available_virtual();
        if (avail < 0) avail = saturating_mul(static_cast<uint64_t>(si.freeram) + si.freeswap, si.mem_unit);
        if (avail >= 0 && budget > avail) budget = avail;
    }
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
        budget > static_cast<int64_t>(rl.rlim_cur))
        budget = static_cast<int64_t>(rl.rlim_cur);
    return budget > INT_MAX ? INT_MAX : static_cast<int>(budget);
}

}  // namespace zepa
