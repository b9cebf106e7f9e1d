// Packing one Tree file: choosing where the packed copy goes, building it
// under a unique name in the destination's directory, and putting it in
// place by one rename only once it is complete. Until that rename the
// source is untouched; a copy that fails or is stopped is deleted.
#pragma once

#include <string>

#include "pack_options.h"

namespace zepa::pack {

struct PackResult {
    bool reached_copy = false;  // the source was opened and the copy began
    int code = 0;               // 0 packed (or nothing to do), else the failure
};

PackResult pack_file(const std::string& source, const PACK_OPTIONS& options);

}  // namespace zepa::pack
