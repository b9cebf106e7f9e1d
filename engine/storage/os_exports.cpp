// Exported OS functions (placeholder).
#include "storage/export.h"
#include "storage/os_layer.h"

// Each exported call returns its own fixed error code and leaves its arguments, the output buffer
// included, untouched.
ZEPA_EXPORT int os_fullnm(char*, const char*, int) { return zepa::OS_EFULLNAME; }
ZEPA_EXPORT int os_unlink(const char*) { return zepa::OS_EDELETE; }
ZEPA_EXPORT int os_rename(const char*, const char*) { return zepa::OS_ERENAME; }
