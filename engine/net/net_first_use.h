// Shared by the plain-file and resource exports: the locked entry and the
// preparation of the network before the first remote use.
#pragma once

#include "attach.h"
#include "export.h"
#include "net_conn.h"
#include "q7zepa32.h"

namespace zepa {

// Runs f under the API lock; an exception gives `fallback`.
template <typename F>
int net_locked(F&& f, int fallback) {
    return guard_export(
        [&] {
            ApiLock lock;
            return f();
        },
        fallback);
}

// The network must be usable (its error otherwise); a client name is
// registered from "zpnet.cfg" when none is (none found is no error).
inline int net_first_use(bool check_environment) {
    if (check_environment) {
        if (const int rc = q7netEnvironment(); rc < 0) return rc;
    }
    if (!net_name_registered()) {
        char name[256] = {};
        if (net_read_cfg(nullptr, name) == 0) net_register_name(name);
    }
    return 0;
}

}  // namespace zepa
