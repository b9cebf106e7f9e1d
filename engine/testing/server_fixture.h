// Test helper: a real q7servnt in a scratch directory on a free loopback
// port, started and stopped by the test.
//
// The server runs with its working directory in the scratch directory (its
// log and configuration file live there) under a server name unique to the
// test process. start() waits until the log shows the transports and a TCP
// connection is taken; stop() sends SIGTERM and returns the exit status.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zepa::testing {

// A TCP port that was free a moment ago (bound to port 0, then released).
inline int free_tcp_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(s);
    return ntohs(sa.sin_port);
}

// build/bin/q7servnt: from ZEPA_BUILD_DIR (set by CTest), else beside the
// test program's build/tests directory.
inline std::string q7servnt_path() {
    if (const char* dir = std::getenv("ZEPA_BUILD_DIR")) return std::string(dir) + "/bin/q7servnt";
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string self(exe, n > 0 ? static_cast<size_t>(n) : 0);
    return self.substr(0, self.find_last_of('/')) + "/../bin/q7servnt";
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The i16 at `at` of a reply, -99999 when the reply is shorter.
inline int reply_i16(const std::string& m, size_t at) {
    if (m.size() < at + 2) return -99999;
    return static_cast<int16_t>(static_cast<uint8_t>(m[at]) | (static_cast<uint8_t>(m[at + 1]) << 8));
}

class ServerProcess {
public:
    // `dir`: the scratch directory; `extra_cfg`: lines added to the
    // configuration file after NAME, TCP and PASSWORD.
    ServerProcess(std::string dir, std::string extra_cfg = "", std::string name = "")
        : dir_(std::move(dir)), extra_(std::move(extra_cfg)), name_(std::move(name)) {
        if (name_.empty()) name_ = "T" + std::to_string(::getpid()) + "_" + std::to_string(counter()++);
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    const std::string& name() const { return name_; }
    const std::string& password() const { return password_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string log() const { return read_file(dir_ + "/q7servnt.log"); }

    // Writes the configuration and starts the server with `args`; true once
    // it takes connections (or, with wait_ready false, once it runs).
    bool start(std::vector<std::string> args = {}, bool wait_ready = true, int port = 0) {
        port_ = port != 0 ? port : free_tcp_port();
        std::ofstream cfg(dir_ + "/zpnet.cfg");
        cfg << "NAME=" << name_ << "\nTCP=" << port_ << "\nPASSWORD=" << password_ << "\n" << extra_;
        cfg.close();
        pid_ = ::fork();
        if (pid_ == 0) {
            // A test process that dies (a crash, a failed assertion in a
            // child) takes its server with it instead of leaving it running.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::chdir(dir_.c_str()) != 0) _exit(127);
            std::vector<char*> argv;
            std::string prog = q7servnt_path();
            argv.push_back(prog.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(prog.c_str(), argv.data());
            _exit(127);
        }
        if (!wait_ready) return pid_ > 0;
        return wait_until_ready();
    }

    bool wait_until_ready() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_status_ = status;
                pid_ = -1;
                return false;
            }
            if (log().find("netbios=") != std::string::npos && can_connect()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // A TCP connection that the server accepts and at once drops again.
    bool can_connect() const {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port_));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        ::close(s);
        return ok;
    }

    // Waits for the process to end (at most `seconds`): its wait status, or
    // -1 when it still runs.
    int wait_exit(int seconds = 10) {
        if (pid_ <= 0) return exit_status_;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                exit_status_ = status;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // SIGTERM, then the wait status.
    int stop() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        return wait_exit();
    }
    void kill_hard() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        wait_exit();
    }

private:
    static int& counter() {
        static int c = 0;
        return c;
    }
    std::string dir_, extra_, name_;
    std::string password_ = "Adm1n-pw";
    int port_ = 0;
    pid_t pid_ = -1;
    int exit_status_ = -1;
};

// A raw TCP client for framing tests: it speaks bytes, not the library.
class RawClient {
public:
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        struct timeval tv {2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient() { close(); }
    bool ok() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Ends the sending side only: the peer sees the end, and no reset.
    void shut_write() { ::shutdown(fd_, SHUT_WR); }
    bool send_bytes(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // A message with its prefix.
    bool send_message(const std::string& msg) {
        std::string frame(2, '\0');
        frame[0] = static_cast<char>((msg.size() + 2) >> 8);
        frame[1] = static_cast<char>(msg.size() + 2);
        return send_bytes(frame + msg);
    }
    // One framed message; "" with *closed set when the peer closed, "" with
    // *timed_out set when nothing came within `ms`.
    std::string recv_message(int ms = 2000, bool* closed = nullptr, bool* timed_out = nullptr) {
        struct timeval tv {ms / 1000, (ms % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (closed) *closed = false;
        if (timed_out) *timed_out = false;
        unsigned char prefix[2];
        if (!recv_exact(prefix, 2, closed, timed_out)) return "";
        const size_t n = static_cast<size_t>((prefix[0] << 8) | prefix[1]);
        std::string body(n >= 2 ? n - 2 : 0, '\0');
        if (!body.empty() && !recv_exact(body.data(), body.size(), closed, timed_out)) return "";
        return body;
    }

private:
    bool recv_exact(void* p, size_t n, bool* closed, bool* timed_out) {
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(fd_, static_cast<char*>(p) + got, n - got, 0);
            if (r == 0) {
                if (closed) *closed = true;
                return false;
            }
            if (r < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    if (timed_out) *timed_out = true;
                } else if (closed) {
                    *closed = true;
                }
                return false;
            }
            got += static_cast<size_t>(r);
        }
        return true;
    }
    int fd_ = -1;
};

}  // namespace zepa::testing
