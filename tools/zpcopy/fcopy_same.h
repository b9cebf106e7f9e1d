// Whether zpCopy's target is its source under another name: creating the
// target would truncate the source before a byte is copied.
#pragma once

#include "fcopy_net.h"
#include "fcopy_options.h"

namespace zepa::fcopy {

// The name the plain-file functions take: "server:path", no password.
std::string plain_name(const FileName& f);

// True when both names lead to one file: one server gives both the same full
// name, or both are files of this computer (a local name, or a name on a
// server that runs here, by the full name it gives) with one device and
// inode. Names on other computers are compared by the server's full name
// only: nothing on the wire tells a file's identity.
bool target_is_source(const FCOPY_OPTIONS& opt, const NetSession& session);

}  // namespace zepa::fcopy
