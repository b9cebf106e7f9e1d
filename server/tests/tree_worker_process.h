// Test helper: a client process that works on a Tree file through the
// exported functions, batch after batch, each batch one write transaction of
// the deterministic changes of tree_records.h, and reports through a pipe
// when a batch's commit begins and when it has returned. The parent can
// kill it (or the server) at any moment and then knows which models the
// file may equal: the one at the last returned commit, or, when a commit
// was under way, the one after it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "attach.h"
#include "net_conn.h"
#include "q7zepa32.h"
#include "scratch_dir.h"
#include "server_fixture.h"
#include "tree_records.h"

namespace zepa::testing {

struct TreeWorker {
    std::string file;         // as the worker opens it: "127.0.0.1:own0.tre"
    uint32_t seed = 1;
    int32_t first_key = 0;
    int32_t key_span = 1000;
    int changes = 40;         // per batch
    int big_every = 0;        // every big_every-th batch has big_changes changes
    int big_changes = 0;
    int batches = 1 << 30;    // at most this many batches
    int seconds = 0;          // no batch begins after this many seconds (0: no limit)
    int pause_in_batch = -1;  // after this batch's changes: report 'm' and wait, uncommitted
    int client_cache = 0;     // buffers of the worker's block cache (0: the default), so
                              // that a large batch sends blocks before its commit
};

inline std::vector<RecordChange> worker_batch(const TreeWorker& w, int batch) {
    const bool big = w.big_every > 0 && batch % w.big_every == w.big_every - 1;
    return record_batch(w.seed, batch, big ? w.big_changes : w.changes, w.first_key, w.key_span);
}

// The worker's records after batches 0..last (none for last < 0).
inline Records worker_model(const TreeWorker& w, int last) {
    Records m;
    for (int b = 0; b <= last; ++b) apply_to_model(worker_batch(w, b), &m);
    return m;
}

// Points this process's engine at the server on `port` (TCP only) and
// links the remote files under `client`. 0 or q7NetLink's error.
inline int link_to_server(int port, const std::string& client) {
    q7daPrm(DAPRM_SET_NETBIOS, 0);
    q7daPrm(DAPRM_SET_LOCAL, 0);
    q7daPrm(DAPRM_SET_TCP_PORT, port);
    char name[64] = {};
    std::strncpy(name, client.c_str(), sizeof name - 1);
    return q7NetLink(1, name);
}

// Drops every connection and the client name, so that a process forked
// later starts without any.
inline void unlink_from_server() {
    q7NetOff(0);
    q7netDisConnect(-17);
    ApiLock lock;
    if (net_name_registered()) net_drop_name(net_client_name());
    net_transports_release();
}

// Every record of `file` read in one read transaction: "" or what failed.
inline std::string read_tree_file(const std::string& file, Records* out) {
    int err = 0;
    TREECB* t = TreeOpen(&err, file.c_str(), 'r');
    if (t == nullptr) return "open " + file + ": " + std::to_string(err);
    std::string fault;
    int rc = q7TransBegin('r', 30, static_cast<void*>(t), static_cast<void*>(nullptr));
    if (rc != 0) {
        fault = "begin: " + std::to_string(rc);
    } else {
        if ((rc = read_all_records(t, out)) != 0) fault = "read: " + std::to_string(rc);
        if ((rc = q7TransEnd(t)) != 0 && fault.empty()) fault = "end: " + std::to_string(rc);
    }
    if ((rc = TreeClose(t)) != 0 && fault.empty()) fault = "close: " + std::to_string(rc);
    return fault;
}

class WorkerProcess {
public:
    WorkerProcess() = default;
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;
    ~WorkerProcess() {
        kill();
        if (fd_ >= 0) ::close(fd_);
    }

    int committed = -1;   // the last batch whose commit returned
    int committing = -1;  // the last batch whose commit began
    bool paused = false;  // reported 'm'
    bool done = false;    // closed its file and ended
    bool small_cache = false;  // its block cache has the client_cache buffers
    std::string fault;    // what failed in the worker

    // Forks the worker; it links to the server on `port` as `client`.
    bool start(const TreeWorker& w, int port, const std::string& client) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            run(fds[1], w, port, client);
        }
        ::close(fds[1]);
        fd_ = fds[0];
        return pid_ > 0;
    }

    // Reads reports until `until()` holds, the worker ends or `ms` pass;
    // true when `until()` held.
    template <typename F>
    bool read_until(F&& until, int ms = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!until()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || fd_ < 0 || !read_one(static_cast<int>(left.count()))) return until();
        }
        return true;
    }
    // Reads the reports up to the end of the worker, kills it when it still
    // runs after `ms`, and reads what it wrote before it died.
    void finish(int ms = 60000) {
        read_until([] { return false; }, ms);
        kill();
        read_until([] { return false; }, 1000);
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

private:
    static void send(int fd, char kind, const std::string& bytes) {
        std::string msg(1, kind);
        const uint32_t n = static_cast<uint32_t>(bytes.size());
        msg.append(reinterpret_cast<const char*>(&n), 4);
        msg += bytes;
        const char* p = msg.data();
        size_t left = msg.size();
        while (left > 0) {
            const ssize_t r = ::write(fd, p, left);
            if (r <= 0) return;
            p += r;
            left -= static_cast<size_t>(r);
        }
    }
    static void send_batch(int fd, char kind, int batch) { send(fd, kind, std::to_string(batch)); }

    [[noreturn]] static void fail(int fd, const std::string& what, int rc) {
        send(fd, 'F', what + " " + std::to_string(rc));
        ::_exit(1);
    }

    [[noreturn]] static void run(int fd, const TreeWorker& w, int port, const std::string& client) {
        // A cache that this process inherited stays as it is.
        if (w.client_cache > 0) send(fd, q7daPrm(DAPRM_SET_CACHE, w.client_cache) == w.client_cache ? 's' : 'n', "");
        int rc = link_to_server(port, client);
        if (rc != 0) fail(fd, "q7NetLink:", rc);
        int err = 0;
        TREECB* t = TreeOpen(&err, w.file.c_str(), 'u');
        if (t == nullptr) fail(fd, "open " + w.file + ":", err);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(w.seconds);
        for (int b = 0; b < w.batches; ++b) {
            if (w.seconds > 0 && std::chrono::steady_clock::now() > deadline) break;
            if ((rc = q7TransBegin('w', 30, static_cast<void*>(t), static_cast<void*>(nullptr))) != 0)
                fail(fd, "begin of batch " + std::to_string(b) + ":", rc);
            if ((rc = apply_to_tree(worker_batch(w, b), t)) != 0) fail(fd, "batch " + std::to_string(b) + ":", rc);
            if (b == w.pause_in_batch) {
                send_batch(fd, 'm', b);
                for (;;) ::pause();
            }
            send_batch(fd, 'b', b);
            if ((rc = q7TransEnd(t)) != 0) fail(fd, "commit of batch " + std::to_string(b) + ":", rc);
            send_batch(fd, 'c', b);
        }
        if ((rc = TreeClose(t)) != 0) fail(fd, "close:", rc);
        send(fd, 'd', "");
        ::_exit(0);
    }

    bool read_exact(void* p, size_t n) {
        char* c = static_cast<char*>(p);
        while (n > 0) {
            const ssize_t r = ::read(fd_, c, n);
            if (r <= 0) return false;
            c += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }

    // One report; false at the end of the pipe or after `ms` without one.
    bool read_one(int ms) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd_, &set);
        struct timeval tv {ms / 1000, (ms % 1000) * 1000};
        if (::select(fd_ + 1, &set, nullptr, nullptr, &tv) <= 0) return false;
        char kind = 0;
        uint32_t n = 0;
        if (!read_exact(&kind, 1) || !read_exact(&n, 4) || n > 4096) return close_pipe();
        std::string bytes(n, '\0');
        if (n > 0 && !read_exact(bytes.data(), n)) return close_pipe();
        const int value = std::atoi(bytes.c_str());
        switch (kind) {
        case 's': small_cache = true; break;
        case 'n': break;
        case 'm': paused = true; break;
        case 'b': committing = value; break;
        case 'c': committed = value; break;
        case 'd': done = true; break;
        default: fault = bytes; break;
        }
        return true;
    }
    bool close_pipe() {
        ::close(fd_);
        fd_ = -1;
        return false;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
};

// A real server in a scratch directory for the tests of Tree files on a
// server. The test process holds no connection while it forks workers; it
// links only to read a file back, and drops that link again.
class ServedTreeTest : public ::testing::Test {
protected:
    // memory: the server's memory budget in bytes (0: its default).
    void start_server(const char* scratch, long long memory = 0) {
        ASSERT_TRUE(dir_.enter(scratch));
        server_ = std::make_unique<ServerProcess>(dir_.dir());
        if (memory > 0) ::setenv("Q7SERV_MEMORY", std::to_string(memory).c_str(), 1);
        const bool started = server_->start();
        ::unsetenv("Q7SERV_MEMORY");
        ASSERT_TRUE(started) << server_->log();
    }
    void TearDown() override {
        unlink_from_server();
        q7daPrm(DAPRM_SET_TCP_PORT, 17770);
        if (server_) {
            EXPECT_EQ(server_->stop(), 0) << server_->log();
        }
        dir_.leave();
    }
    static std::string remote(const std::string& path) { return "127.0.0.1:" + path; }

    // Reads `file` back through the server in a child process, so that this
    // process keeps no engine state for the workers it forks later: "" or
    // what failed.
    std::string read_back(const std::string& file, Records* out) {
        int fds[2];
        if (::pipe(fds) != 0) return "pipe";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            const int rc = link_to_server(server_->port(), "RLCHECK");
            Records got;
            const std::string fault = rc == 0 ? read_tree_file(file, &got) : "q7NetLink: " + std::to_string(rc);
            std::string bytes = fault.empty() ? "+" : "-" + fault;
            for (const auto& [key, data] : got) {
                const uint32_t n = static_cast<uint32_t>(data.size());
                bytes.append(reinterpret_cast<const char*>(&key), 4).append(reinterpret_cast<const char*>(&n), 4);
                bytes += data;
            }
            for (size_t at = 0; at < bytes.size();) {
                const ssize_t w = ::write(fds[1], bytes.data() + at, bytes.size() - at);
                if (w <= 0) break;
                at += static_cast<size_t>(w);
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string bytes;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
        ::close(fds[0]);
        ::waitpid(pid, nullptr, 0);
        if (bytes.empty()) return "the reader died";
        if (bytes[0] != '+') return bytes.substr(1);
        out->clear();
        for (size_t at = 1; at + 8 <= bytes.size();) {
            int32_t key;
            uint32_t len;
            std::memcpy(&key, bytes.data() + at, 4);
            std::memcpy(&len, bytes.data() + at + 4, 4);
            if (at + 8 + len > bytes.size()) return "a record cut short";
            (*out)[key] = bytes.substr(at + 8, len);
            at += 8 + len;
        }
        return "";
    }

    ScratchDir dir_;
    std::unique_ptr<ServerProcess> server_;
};

}  // namespace zepa::testing
