// The I/O thread (see srv_io.h).
#include "srv_io.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "srv_events.h"
#include "wire_frame.h"
#include "wire_protocol.h"

namespace zepa::srv {

SrvQueue& srv_queue() {
    static SrvQueue q;
    return q;
}

namespace {

// epoll tags of the fixed descriptors; connections use their serial (below 2^32).
constexpr uint64_t kTagWake = 1ull << 40;
constexpr uint64_t kTagTimer = kTagWake + 1;
constexpr uint64_t kTagSignal = kTagWake + 2;
constexpr uint64_t kTagListener = kTagWake + 3;
constexpr int kSpinMicros = 50;

struct Conn {
    Conn(uint32_t i, int f, size_t max) : id(i), fd(f), reader(max) {}
    uint32_t id;
    int fd;
    wire::FrameReader reader;
    bool armed = false;
    bool arm_after = false;
    bool close_after = false;
    std::vector<uint8_t> out;
    size_t out_done = 0;
    uint32_t events = 0;
    bool pending() const { return out_done < out.size(); }
};

struct Cmd {
    enum Kind { Send, Hangup, Listen, Unlisten, Quit };
    explicit Cmd(Kind k) : kind(k) {}
    Kind kind;
    uint32_t conn = 0;
    std::vector<uint8_t> data;
    bool arm = false;
    bool close_after = false;
};

int g_epoll = -1, g_wake = -1, g_timer = -1, g_signal = -1, g_listener = -1;
bool g_listening = false;
bool g_quitting = false;
size_t g_max_message = 0;
std::thread g_thread;
std::mutex g_cmd_mu;
std::vector<Cmd> g_cmds;
std::unordered_map<uint32_t, std::unique_ptr<Conn>> g_conns;  // I/O thread only
uint32_t g_next_id = 1;

void push(Cmd&& c) {
    {
        std::lock_guard<std::mutex> g(g_cmd_mu);
        g_cmds.push_back(std::move(c));
    }
    const uint64_t one = 1;
    ssize_t rc = ::write(g_wake, &one, sizeof one);
    (void)rc;
}

void post(int code, int wparam, uint32_t conn) {
    SrvMsg m;
    m.code = code;
    m.wparam = wparam;
    m.conn = conn;
    srv_queue().post(std::move(m));
}

void set_events(Conn& c) {
    uint32_t ev = EPOLLRDHUP;
    if (c.armed) ev |= EPOLLIN;
    if (c.pending()) ev |= EPOLLOUT;
    if (ev == c.events) return;
    struct epoll_event e {};
    e.events = ev;
    e.data.u64 = c.id;
    ::epoll_ctl(g_epoll, EPOLL_CTL_MOD, c.fd, &e);
    c.events = ev;
}

// Ends a connection; with `code`, the server thread learns of it.
void close_conn(uint32_t id, int code) {
    auto it = g_conns.find(id);
    if (it == g_conns.end()) return;
    ::epoll_ctl(g_epoll, EPOLL_CTL_DEL, it->second->fd, nullptr);
    ::close(it->second->fd);
    g_conns.erase(it);
    if (code != 0) post(code, -1, id);
}

void read_request(Conn& c) {
    while (c.armed) {
        ssize_t n = ::recv(c.fd, c.reader.next(), c.reader.wanted(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            close_conn(c.id, SRVM_REQUEST);
            return;
        }
        switch (c.reader.advance(static_cast<size_t>(n))) {
            case wire::FrameReader::Status::Need:
                break;
            case wire::FrameReader::Status::Bad:
                close_conn(c.id, SRVM_REQUEST);
                return;
            case wire::FrameReader::Status::Done: {
                SrvMsg m;
                m.code = SRVM_REQUEST;
                m.conn = c.id;
                m.wparam = static_cast<int>(c.reader.length());
                m.data.assign(c.reader.message(), c.reader.message() + c.reader.length());
                c.reader.reset();
                c.armed = false;
                set_events(c);
                srv_queue().post(std::move(m));
                return;
            }
        }
    }
}

void write_reply(Conn& c) {
    while (c.pending()) {
        ssize_t n = ::send(c.fd, c.out.data() + c.out_done, c.out.size() - c.out_done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            set_events(c);
            return;
        }
        if (n < 0) {
            close_conn(c.id, SRVM_SENT);
            return;
        }
        c.out_done += static_cast<size_t>(n);
    }
    c.out.clear();
    c.out_done = 0;
    if (c.close_after) {
        // The peer reads what was sent, then sees the end of the stream.
        ::shutdown(c.fd, SHUT_WR);
        close_conn(c.id, 0);
        return;
    }
    if (c.arm_after) {
        c.arm_after = false;
        c.armed = true;
        set_events(c);
        read_request(c);
        return;
    }
    set_events(c);
}

void accept_clients() {
    for (;;) {
        struct sockaddr_in peer {};
        socklen_t len = sizeof peer;
        int fd = ::accept4(g_listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) post(SRVM_CONNECT, -errno, 0);
            return;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A client machine that vanishes must not hold its slot for ever.
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        uint32_t id = g_next_id++;
        while (id == 0 || g_conns.count(id) != 0) id = g_next_id++;
        auto c = std::make_unique<Conn>(id, fd, g_max_message);
        struct epoll_event e {};
        e.events = c->events = EPOLLRDHUP;
        e.data.u64 = id;
        ::epoll_ctl(g_epoll, EPOLL_CTL_ADD, fd, &e);
        g_conns.emplace(id, std::move(c));
        SrvMsg m;
        m.code = SRVM_CONNECT;
        m.conn = id;
        m.peer = peer;
        srv_queue().post(std::move(m));
    }
}

void listen_on(bool on) {
    if (g_listener < 0 || on == g_listening) return;
    if (on) {
        // A backlog of 4 drops handshakes when many clients connect at once,
        // and a client whose handshake was dropped waits for a greeting that
        // never comes: take as many as the system allows.
        if (::listen(g_listener, SOMAXCONN) != 0) return;
        struct epoll_event e {};
        e.events = EPOLLIN;
        e.data.u64 = kTagListener;
        ::epoll_ctl(g_epoll, EPOLL_CTL_ADD, g_listener, &e);
        g_listening = true;
    } else {
        ::epoll_ctl(g_epoll, EPOLL_CTL_DEL, g_listener, nullptr);
        ::close(g_listener);
        g_listener = -1;
        g_listening = false;
    }
}

void run_commands() {
    uint64_t count = 0;
    ssize_t rc = ::read(g_wake, &count, sizeof count);
    (void)rc;
    std::vector<Cmd> cmds;
    {
        std::lock_guard<std::mutex> g(g_cmd_mu);
        cmds.swap(g_cmds);
    }
    for (Cmd& cmd : cmds) {
        switch (cmd.kind) {
            case Cmd::Listen:
                listen_on(true);
                break;
            case Cmd::Unlisten:
                listen_on(false);
                break;
            case Cmd::Quit:
                g_quitting = true;
                listen_on(false);
                break;
            case Cmd::Send: {
                auto it = g_conns.find(cmd.conn);
                if (it == g_conns.end()) break;  // ended already; the server knows or will
                Conn& c = *it->second;
                c.out.insert(c.out.end(), cmd.data.begin(), cmd.data.end());
                c.arm_after = cmd.arm;
                c.close_after = cmd.close_after;
                write_reply(c);
                break;
            }
            case Cmd::Hangup: {
                auto it = g_conns.find(cmd.conn);
                if (it == g_conns.end()) break;
                Conn& c = *it->second;
                if (c.pending()) {
                    c.close_after = true;
                    c.arm_after = false;
                    c.armed = false;
                    set_events(c);
                } else {
                    close_conn(c.id, 0);
                }
                break;
            }
        }
    }
}

void on_conn_event(uint32_t id, uint32_t ev) {
    auto it = g_conns.find(id);
    if (it == g_conns.end()) return;
    Conn& c = *it->second;
    if ((ev & (EPOLLERR | EPOLLHUP)) != 0) {
        close_conn(id, SRVM_REQUEST);
        return;
    }
    if ((ev & EPOLLOUT) != 0) {
        write_reply(c);
        if (g_conns.count(id) == 0) return;
    }
    if ((ev & EPOLLIN) != 0 && c.armed) {
        read_request(c);
        return;
    }
    // The peer closed while no receive is armed. With a request in hand the
    // reply's receive finds the end; otherwise nothing else would.
    if ((ev & EPOLLRDHUP) != 0 && !c.armed && !c.pending()) close_conn(id, SRVM_REQUEST);
}

void io_main() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point quit_deadline {};
    bool busy = false;
    for (;;) {
        if (g_quitting) {
            bool any_pending = false;
            for (auto& [id, c] : g_conns) any_pending = any_pending || c->pending();
            if (quit_deadline == Clock::time_point {}) quit_deadline = Clock::now() + std::chrono::seconds(2);
            if (!any_pending || Clock::now() >= quit_deadline) break;
        }
        struct epoll_event evs[64];
        // Right after work the next event is usually a reply to send: poll
        // for it briefly before sleeping in the kernel.
        int n = 0;
        const auto until = Clock::now() + std::chrono::microseconds(kSpinMicros);
        do {
            n = ::epoll_wait(g_epoll, evs, 64, 0);
        } while (n == 0 && busy && Clock::now() < until);
        if (n == 0) n = ::epoll_wait(g_epoll, evs, 64, g_quitting ? 50 : -1);
        busy = n > 0;
        for (int i = 0; i < n; ++i) {
            const uint64_t tag = evs[i].data.u64;
            if (tag == kTagWake) {
                run_commands();
            } else if (tag == kTagTimer) {
                uint64_t expirations = 0;
                ssize_t rc = ::read(g_timer, &expirations, sizeof expirations);
                (void)rc;
                post(SRVM_TICK, 0, 0);
            } else if (tag == kTagSignal) {
                struct signalfd_siginfo si {};
                ssize_t rc = ::read(g_signal, &si, sizeof si);
                (void)rc;
                post(SRVM_SIGNAL, static_cast<int>(si.ssi_signo), 0);
            } else if (tag == kTagListener) {
                if (g_listening) accept_clients();
            } else {
                on_conn_event(static_cast<uint32_t>(tag), evs[i].events);
            }
        }
    }
    while (!g_conns.empty()) close_conn(g_conns.begin()->first, 0);
}

void add_fixed(int fd, uint64_t tag) {
    struct epoll_event e {};
    e.events = EPOLLIN;
    e.data.u64 = tag;
    ::epoll_ctl(g_epoll, EPOLL_CTL_ADD, fd, &e);
}

}  // namespace

int srv_io_start(int listener, size_t max_message) {
    g_max_message = max_message;
    g_listener = listener;
    g_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    g_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    g_signal = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (g_epoll < 0 || g_wake < 0 || g_timer < 0 || g_signal < 0) return -1;
    struct itimerspec its {};
    its.it_interval.tv_sec = 1;
    its.it_value.tv_sec = 1;
    ::timerfd_settime(g_timer, 0, &its, nullptr);
    add_fixed(g_wake, kTagWake);
    add_fixed(g_timer, kTagTimer);
    add_fixed(g_signal, kTagSignal);
    g_thread = std::thread(io_main);
    return 0;
}

void srv_io_stop() {
    if (!g_thread.joinable()) return;
    push(Cmd(Cmd::Quit));
    g_thread.join();
    for (int* fd : {&g_wake, &g_timer, &g_signal, &g_epoll}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    if (g_listener >= 0) ::close(g_listener);
    g_listener = -1;
}

void srv_io_listen(bool on) { push(Cmd(on ? Cmd::Listen : Cmd::Unlisten)); }

void srv_io_send(uint32_t conn, const uint8_t* data, size_t length, bool arm, bool close_after) {
    Cmd c(Cmd::Send);
    c.conn = conn;
    // Every message leaves behind its prefix; an empty one only arms.
    if (length > 0) {
        c.data.resize(length + wire::kFramePrefix);
        wire::put_frame_prefix(c.data.data(), length);
        std::memcpy(c.data.data() + wire::kFramePrefix, data, length);
    }
    c.arm = arm;
    c.close_after = close_after;
    push(std::move(c));
}

void srv_io_hangup(uint32_t conn) {
    Cmd c(Cmd::Hangup);
    c.conn = conn;
    push(std::move(c));
}

}  // namespace zepa::srv
