// Fault-injecting file table for tests (placeholder).
#include "storage/testing/fault_fs.h"

namespace zepa::testing {

// Every operation leaves state untouched: the setters ignore their arguments, and the queries
// answer with an empty journal and a zero count.
FaultFs::FaultFs() {}
FaultFs::~FaultFs() {}
void FaultFs::fail_nth(FaultOp, int, int) {}
void FaultFs::fail_from(FaultOp, int, int) {}
void FaultFs::clear_faults() {}
// The function-local static outlives the call, so the returned reference stays valid; all
// instances share it.
const std::vector<FsEvent>& FaultFs::journal() const { static std::vector<FsEvent> j; return j; }
void FaultFs::clear_journal() {}
int FaultFs::count(FaultOp) const { return 0; }
void FaultFs::power_loss() {}

}  // namespace zepa::testing
