// The three OS functions that the library exports. They take no API lock:
// they touch no engine state, only the file system.
#include <cerrno>

#include "export.h"
#include "os_file_ops.h"
#include "os_layer.h"

ZEPA_EXPORT int os_fullnm(char* out, const char* name, int mode) { return zepa::os_full_name(out, name, mode); }

ZEPA_EXPORT int os_unlink(const char* name) {
    char native[zepa::OS_PATH_BUF];
    if (!zepa::os_native_name(name, native)) return zepa::OS_EDELETE;
    if (zepa::os_file_ops().unlink(native) != 0) {
        zepa::os_keep_errno(errno);
        return zepa::OS_EDELETE;
    }
    return 0;
}

ZEPA_EXPORT int os_rename(const char* old_name, const char* new_name) {
    char from[zepa::OS_PATH_BUF], to[zepa::OS_PATH_BUF];
    if (!zepa::os_native_name(old_name, from) || !zepa::os_native_name(new_name, to)) return zepa::OS_ERENAME;
    if (zepa::os_file_ops().rename_noreplace(from, to) != 0) {
        zepa::os_keep_errno(errno);
        return zepa::OS_ERENAME;
    }
    return 0;
}
