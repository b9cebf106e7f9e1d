// Replica's copy procedure: the source opened read only, the destination a
// fresh file beside the one it replaces (mode 's' and every rebuild in
// place) or the destination itself (mode 'u'); the fresh file takes the
// destination's place in one rename only after a complete copy, so a
// failure never destroys the file that was there.
#pragma once

#include "replica_options.h"
#include "replica_plan.h"

namespace zepa::replica {

// 0, or the failure (an engine code, or -1 for No to the space question).
int replica_copy(const REPLICA_OPTIONS& opt, FreeSpaceFn free_kb);

}  // namespace zepa::replica
