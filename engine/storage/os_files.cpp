// File functions of the OS layer (placeholder).
#include "storage/os_layer.h"

namespace zepa {

// Every call ignores its arguments and returns a fixed value, so no file is touched and no output
// buffer is written. The value depends on the kind of operation: seek, size and truncate calls
// share OS_ESEEK, reads and writes at a position give OS_EREAD and OS_EWRITE, and the file-time
// calls give -6.
int os_create(const char*, int) { return OS_ECREATE; }
int os_open(const char*, int) { return OS_EOPEN; }
int os_close(int) { return OS_ECLOSE; }
int os_exist(const char*) { return OS_ENOEXIST; }
int os_read(int, void*, int) { return -1; }
int os_write(int, const void*, int) { return -1; }
int os_flush(int) { return -1; }
int64_t os_seek(int, int64_t, int) { return OS_ESEEK; }
int os_seek_block(int, int64_t, int64_t) { return OS_ESEEK; }
int64_t os_size(int) { return OS_ESEEK; }
int os_size_units(int, int) { return -1; }
int os_truncate(int, int64_t, int64_t) { return OS_ESEEK; }
int os_read_at(int, void*, int64_t, int) { return OS_EREAD; }
int os_read_block(int, void*, int64_t, int) { return OS_EREAD; }
int os_write_at(int, const void*, int64_t, int) { return OS_EWRITE; }
int os_write_block(int, const void*, int64_t, int) { return OS_EWRITE; }
int os_attrib(const char*, int*, bool) { return -1; }
int os_ftime(int, uint16_t*, uint16_t*, bool) { return -6; }
int os_ftime_name(const char*, uint16_t*, uint16_t*, bool) { return -6; }

}  // namespace zepa
