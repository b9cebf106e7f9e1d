// zpCopy's consistent copy of a DA file on a server (-t): the file opened
// read only on its server, a read transaction on it alone, then every block
// in order in its raw form, block 0 rebuilt from the header as the open
// (or the transaction's refresh) delivered it.
#pragma once

#include <memory>
#include <string>

#include "fcopy_copy.h"
#include "fcopy_options.h"

namespace zepa::fcopy {

// `password` is the DA file's (may be empty); `wait` the seconds the server
// may wait for the read lock. Null and *err on failure (nothing stays open).
std::unique_ptr<CopySource> open_block_source(const FileName& source, const std::string& password, int wait,
                                              int* err);

}  // namespace zepa::fcopy
