// zpCopy's file ends on a server, through the engine's plain-file functions
// ("server:path" names).
#pragma once

#include <memory>
#include <string>

#include "fcopy_copy.h"

namespace zepa::fcopy {

// `name` is "server:path" without a password; null and *err on failure.
std::unique_ptr<CopySource> open_plain_source(const std::string& name, int* err);
std::unique_ptr<CopyTarget> create_plain_target(const std::string& name, int* err);

}  // namespace zepa::fcopy
