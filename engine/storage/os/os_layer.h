// Operating-system layer: the one place where the engine, the server and the
// tools touch files, directories, the clock, memory and the environment.
//
// File handles are ints: a value >= 0 is an open descriptor, a negative value
// is a DA-range ERR_CODE (see os_errors below). The layer never reports an
// error itself; the DA-file layer does (dio_error).
//
// Share modes: every open shares reading only. A read-only open takes a shared
// flock, a writing open an exclusive one, both non-blocking, so readers share
// and a writer excludes every other open, across processes and between
// descriptors of one process. A conflict is the open's error (-104/-103).
//
// Names: '/' and '\' both separate components; results use '/'. A leading
// drive "X:" means the root directory. Names keep their case when created; an
// open of a missing exact name retries the last component without regard to
// case (the first match in sorted order). Names longer than 255 characters
// are refused (never cut). The search path is described in os_names.cpp.
//
// A creating open (OS_CREATE) is read-write underneath whatever its access
// bits, because cutting the file to zero needs write access; it locks first
// and cuts afterwards, then makes the new directory entry durable.
//
// Every call that opens, reads, writes, flushes, cuts, renames or deletes a
// file goes through the table of os_file_ops.h, which tests replace to inject
// faults. Positioning (lseek) and metadata (attributes, file times, directory
// listings) go to the system directly: they move no data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "q7zepa32.h"

namespace zepa {

// ERR_CODE values of the layer.
enum OsError : int {
    OS_ENOEXIST = -102,  // file does not exist
    OS_ECREATE = -103,   // cannot create
    OS_EOPEN = -104,     // cannot open
    OS_ECLOSE = -107,
    OS_EDELETE = -108,
    OS_ERENAME = -109,
    OS_EREAD = -111,
    OS_EWRITE = -112,
    OS_ESEEK = -113,
    OS_EFULLNAME = -116,
};

constexpr int OS_MAX_NAME = 255;  // longest file name the layer accepts
constexpr int OS_PATH_BUF = 260;  // buffers that hold a name and its NUL

// os_open mode flags.
enum OsOpenFlags : int {
    OS_READ = 0,
    OS_WRITE = 1,
    OS_READWRITE = 2,
    OS_ACCESS_MASK = 3,
    OS_APPEND_POS = 8,      // move to the end after opening
    OS_CREATE = 0x100,      // create or truncate
};

// Attribute mask of os_create / os_attrib.
enum OsAttrib : int {
    OS_ATTR_READONLY = 0x01,
    OS_ATTR_HIDDEN = 0x02,
    OS_ATTR_SYSTEM = 0x04,
    OS_ATTR_DIR = 0x10,
    OS_ATTR_ARCHIVE = 0x20,
};

enum OsSeekMethod : int { OS_SEEK_BEGIN = 0, OS_SEEK_CURRENT = 1, OS_SEEK_END = 2 };

// Local time; the same six values open every DA header and block header.
struct OS_TIME {
    int16_t year, month, day, hour, minute, second;
};

// ---- files ---------------------------------------------------------------
int os_create(const char* name, int attrib);
int os_open(const char* name, int flags);
int os_close(int h);
int os_exist(const char* name);                       // 0 or -102; a file that may not be read exists
int os_read(int h, void* buf, int count);             // bytes read or -1
int os_write(int h, const void* buf, int count);      // bytes or -1; 0 cuts the file here
int os_flush(int h);                                  // fdatasync: 0 or -1
int64_t os_seek(int h, int64_t distance, int method); // new position or -113
int os_seek_block(int h, int64_t a, int64_t b);       // to a*b: 0 or -113
int64_t os_size(int h);                               // bytes or -113
int os_size_units(int h, int unit);                   // rounded up, saturated; -1
int os_truncate(int h, int64_t a, int64_t b);         // end at a*b (a=-1: here)
int os_read_at(int h, void* buf, int64_t offset, int count);    // 0 or -111/-113
int os_read_block(int h, void* buf, int64_t block, int size);   // 0 or -111/-113
int os_write_at(int h, const void* buf, int64_t offset, int count);   // 0 or -112/-113
int os_write_block(int h, const void* buf, int64_t block, int size);  // 0 or -112/-113
// Transfers at `offset` (not below 0) that leave the file position where it
// was: no seek before or after, for callers that never read the position.
int os_pread_at(int h, void* buf, int64_t offset, int count);         // 0 or -111/-113
int os_pwrite_at(int h, const void* buf, int64_t offset, int count);  // 0 or -112/-113
// os_unlink, os_rename, os_fullnm: exported, see q7zepa32.h.

// Opens `name` along the search path (see os_fullnm). On success the full
// name that was opened goes to `found` (OS_PATH_BUF bytes) when it is not
// null, and the handle is returned open, or closed (result 0) when keep_open
// is false. Otherwise the last failure.
int os_search_open(const char* name, int flags, char* found = nullptr, bool keep_open = true);
int os_search_mode(int value);  // the mode before the call; value >= 0 sets it (1: program dir first)

int os_attrib(const char* name, int* mask, bool set);
int os_ftime(int h, uint16_t* dos_date, uint16_t* dos_time, bool set);   // 0 or -6
int os_ftime_name(const char* name, uint16_t* dos_date, uint16_t* dos_time, bool set);

// Directory search with DOS wildcards (case-insensitive).
struct OS_FIND {
    uint8_t attrib = 0;
    uint16_t mtime_lo = 0, mtime_hi = 0;  // seconds since 1970, low half first
    uint32_t size = 0;
    char name[OS_PATH_BUF] = {};
    int handle = -1;                      // -1 when closed
    void* impl = nullptr;                 // the layer's own search state
};
int os_find_first(const char* pattern, OS_FIND* f);
int os_find_next(OS_FIND* f);
void os_find_close(OS_FIND* f);

// ---- names, drives and the process ---------------------------------------
const char* os_progname(char* dir_out);    // full program name; dir_out gets its directory
const char* os_getenv(const char* name, char* buf, int size);  // null: unset or too long for buf
// Buffers: drive 80, dir 260, base 260, ext 80, out 260 (nulls allowed for the
// parts). 0, or -116 when a part or the whole would not fit (never cut).
int os_split_path(const char* path, char* drive, char* dir, char* base, char* ext);
int os_make_path(char* out, const char* drive, const char* dir, const char* base, const char* ext);
// One pseudo drive C (number 2, 0 = A) stands for the root "/".
int os_drive_cwd(char* buf, int size);   // "C:" + cwd: 0, or -1 when it does not fit
int os_cwd(int drive, char* buf);        // cwd without its leading '/': 0 or -1
int os_get_drive();
int os_set_drive(int n);
int os_drive_type(int n);
int64_t os_disk_free_bytes(int n);       // 64 bits, saturated; -1
int os_disk_free(const char* path, int unit);
int os_fits_disk(const char* name);
int os_drive_list(char* buf, int size, int flags);
int os_errno_msg(int kind);                // detail message number of the last failure

// ---- time ----------------------------------------------------------------
void os_time(OS_TIME* t);                  // local time through the settable clock
int os_set_time(const OS_TIME* t);
void os_sleep(double seconds);
uint32_t os_ticks();                       // 55 ms ticks
int os_mem_budget();

// The clock that every local-time reading goes through; tests set it.
// Returns the previous clock; null restores the system clock (time(nullptr)).
using OsClock = int64_t (*)();             // seconds since 1970
OsClock os_set_clock(OsClock clock);
int64_t os_now();

// ---- internal helpers shared by the layer's own files -------------------
// The layer's form of a name: '\\' becomes '/', a leading "X:" becomes the
// root. False for a null name or one longer than OS_MAX_NAME.
bool os_native_name(const char* name, char* out /* OS_PATH_BUF */);
// The absolute, lexically folded form of a native name (cwd + name, "." and
// ".." folded, no symbolic links followed). False when it does not fit.
bool os_absolute_name(const char* native, char* out /* OS_PATH_BUF */);
// For a missing exact name: the same directory's entry whose last component
// matches without regard to case (the first in sorted order). False if none.
bool os_case_match(const char* native, char* out /* OS_PATH_BUF */);
// Opens a native name as os_open does, without the case retry; the result is
// a handle or the layer's error code.
int os_open_exact(const char* native, int flags);
// os_open that also gives the native name that was opened (after the case
// retry) in `opened` (OS_PATH_BUF bytes) when it is not null.
int os_open_named(const char* name, int flags, char* opened);
// The body of the exported os_fullnm.
int os_full_name(char* out, const char* name, int mode);
// The errno of the last failing system call of this thread, kept for
// os_errno_msg; the layer's functions store it where a call fails.
void os_keep_errno(int error);
int os_last_errno();

// ---- heap ----------------------------------------------------------------
void os_heap_create();
void os_heap_destroy();                    // frees every block still allocated
void* os_zalloc(size_t size);              // zeroed; null on failure
void* os_calloc(size_t count, size_t size);
void os_free(void* p);
int os_track_switch(int value);
int os_free_tracked(int n);
int os_free_tracked_all();

}  // namespace zepa
