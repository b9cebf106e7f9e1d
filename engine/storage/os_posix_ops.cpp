// POSIX file table of the OS layer (see os_file_ops.h).
#include "storage/os_file_ops.h"

namespace zepa {

const OsFileOps& os_posix_file_ops() {
    static const OsFileOps ops{};
    return ops;
}
const OsFileOps& os_file_ops() { return os_posix_file_ops(); }
const OsFileOps* os_install_file_ops(const OsFileOps*) { return &os_posix_file_ops(); }

}  // namespace zepa
