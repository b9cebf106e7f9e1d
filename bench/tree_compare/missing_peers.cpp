// The factories of the peers whose development package was not found when
// the benchmark was configured: those engines are reported as not built.
#include "kv_store.h"

namespace bench {

#ifndef ZEPA_BENCH_WITH_SQLITE
std::unique_ptr<KvStore> make_sqlite_store() { return nullptr; }
std::unique_ptr<KvStore> make_sqlite_rollback_store() { return nullptr; }
#endif
#ifndef ZEPA_BENCH_WITH_LMDB
std::unique_ptr<KvStore> make_lmdb_store() { return nullptr; }
#endif
#ifndef ZEPA_BENCH_WITH_BDB
std::unique_ptr<KvStore> make_bdb_store() { return nullptr; }
#endif

}  // namespace bench
