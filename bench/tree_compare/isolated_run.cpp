/*
 * Forks a child that runs the workloads on a new store and sends its RunResult back through a pipe
 * as raw bytes. The parent reads the result, then reaps the child and takes its peak memory from
 * the kernel's accounting. The caller's result receives measurements only when both the transfer
 * and the exit status are good.
 */
#include "isolated_run.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

namespace bench {

namespace {

std::unique_ptr<KvStore> make_store(const std::string& engine) {
    if (engine == "zepa") return make_zepa_store();
    if (engine == "sqlite") return make_sqlite_store();
    if (engine == "sqlite-rj") return make_sqlite_rollback_store();
    if (engine == "lmdb") return make_lmdb_store();
    if (engine == "bdb") return make_bdb_store();
    return nullptr;
}

bool write_all(int fd, const void* p, size_t n) {
    const auto* b = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t w = write(fd, b, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        b += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool read_all(int fd, void* p, size_t n) {
    auto* b = static_cast<char*>(p);
    while (n > 0) {
        const ssize_t r = read(fd, b, n);
        if (r < 0 && errno == EINTR) continue;
        // End of file before n bytes means that the child died without sending a whole result.
        if (r <= 0) return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

bool engine_built(const std::string& engine) { return make_store(engine) != nullptr; }

bool run_isolated(const std::string& engine, const BenchConfig& config, RunResult* result, bool whole_cache) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    for (double& v : result->ops) v = kNaN;
    for (double& v : result->bytes) v = kNaN;
    result->peak_rss_bytes = kNaN;
    // Checked before the fork, so the child can dereference a new store without testing it.
    if (make_store(engine) == nullptr) return false;

    int fds[2];
    if (pipe(fds) != 0) return false;
    // Output still buffered here would be copied into the child and printed twice, as the child
    // flushes too.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        BenchConfig c = config;
        if (whole_cache) c.cache_bytes = config.whole_cache_bytes;
        RunResult r = whole_cache ? run_whole_cache_reads(*make_store(engine), c) : run_workloads(*make_store(engine), c);
        // Raw bytes work because both processes run the same program image; RunResult must hold no
        // pointers or owning members.
        const bool sent = write_all(fds[1], &r, sizeof r);
        std::fflush(nullptr);
        // No exit handlers: they belong to the parent's copy of the program.
        _exit(sent ? 0 : 1);
    }
    // While the parent held this end open, a dead child would never show as end of file and the
    // read would hang.
    close(fds[1]);
    RunResult r;
    // Reading comes before waiting, so a child blocked on a full pipe can finish.
    const bool got = read_all(fds[0], &r, sizeof r);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: the run's process failed (status %d)\n", engine.c_str(), status);
        return false;
    }
    *result = r;
    result->peak_rss_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;  // ru_maxrss is in KiB
    return true;
}

}  // namespace bench
