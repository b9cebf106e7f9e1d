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
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "netbios.h"
#include "srv_events.h"
#include "wire_frame.h"
#include "wire_local.h"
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
constexpr uint64_t kTagLocalListener = kTagWake + 4;
// Control connections of local clients: this bit and their serial.
constexpr uint64_t kTagCtl = 1ull << 41;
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
    // A local connection: `fd` is the server's end of the server-to-client
    // pipe, `in_fd` that of the client-to-server pipe; requests are read
    // from it only on the client's data notice on control connection `ctl`.
    bool local = false;
    int in_fd = -1;
    uint32_t ctl = 0;
    int channel = -1;
    // A NetBIOS session (no descriptor): sends and receives are command
    // blocks in flight, one at a time.
    bool nb = false;
    uint8_t lsn = 0;
    bool nb_busy = false;
    // TCP: the socket is watched edge-triggered for good (no epoll_ctl per
    // request). `in` holds what one recv took beyond the message in hand (a
    // pipelined request), `readable` says a recv may find more, `rdhup` that
    // the peer closed its side.
    std::vector<uint8_t> in;
    size_t in_off = 0, in_len = 0;
    bool readable = false;
    bool rdhup = false;
    bool tcp() const { return !local && !nb; }
    bool pending() const { return out_done < out.size(); }
};

// A NetBIOS command in flight: a heap record whose ownership passes to its
// completion (a command to this thread), so a session that ends while one is
// pending frees nothing still in use.
struct NbOp {
    enum Kind { Listen, Send, Recv };
    nb::NCB ncb;
    Kind kind = Listen;
    uint32_t conn = 0;
    size_t frame = 0;  // Send: the frame's bytes in `out`, prefix included
    std::vector<uint8_t> buf;
};

// A local client's control connection and, until the accept, the two pipes
// it is being handed (a: client to server, b: server to client).
struct Ctl {
    uint32_t id = 0;
    int fd = -1;
    int a_srv = -1, a_cli = -1, b_srv = -1, b_cli = -1;
    bool slot_given = false;
    uint32_t conn = 0;
    bool accept_pending = false;
};

struct Cmd {
    enum Kind { Send, Hangup, Listen, Unlisten, Quit, Accepted, NbDone };
    explicit Cmd(Kind k) : kind(k) {}
    Kind kind;
    uint32_t conn = 0;
    std::vector<uint8_t> data;
    bool arm = false;
    bool close_after = false;
    int channel = -1;
    NbOp* op = nullptr;
};

int g_epoll = -1, g_wake = -1, g_timer = -1, g_signal = -1, g_listener = -1, g_local = -1;
bool g_pipes = false;
bool g_local_watched = false;
bool g_nb = false;
uint8_t g_nb_name[16];
NbOp* g_nb_listen = nullptr;
std::atomic<int> g_nb_ops{0};
bool g_listening = false;
bool g_quitting = false;
size_t g_max_message = 0;
std::thread g_thread;
std::mutex g_cmd_mu;
std::vector<Cmd> g_cmds;
std::unordered_map<uint32_t, std::unique_ptr<Conn>> g_conns;  // I/O thread only
uint32_t g_next_id = 1;
std::unordered_map<uint32_t, Ctl> g_ctls;  // I/O thread only
uint32_t g_next_ctl = 1;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void answer(Ctl& t, int32_t value, int fd = -1) {
    if (!wire::send_local_answer(t.fd, value, fd)) {
        // The client is gone; its hang-up event ends the rest.
    }
}

void close_ctl(uint32_t id) {
    auto it = g_ctls.find(id);
    if (it == g_ctls.end()) return;
    Ctl& t = it->second;
    ::epoll_ctl(g_epoll, EPOLL_CTL_DEL, t.fd, nullptr);
    for (int* fd : {&t.fd, &t.a_srv, &t.a_cli, &t.b_srv, &t.b_cli}) close_fd(*fd);
    g_ctls.erase(it);
}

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
    if (c.tcp()) return;  // edge-triggered, registered once
    uint32_t ev = EPOLLRDHUP;
    if (c.armed && !c.local) ev |= EPOLLIN;
    if (c.pending()) ev |= EPOLLOUT;
    if (ev == c.events) return;
    struct epoll_event e {};
    e.events = ev;
    e.data.u64 = c.id;
    ::epoll_ctl(g_epoll, EPOLL_CTL_MOD, c.fd, &e);
    c.events = ev;
}

void nb_send_next(Conn& c);
void nb_recv(Conn& c);

void nb_hangup(uint8_t lsn) {
    nb::NCB h;
    h.command = nb::NCBHANGUP;
    h.lsn = lsn;
    nb::Netbios(&h);
}

// Ends a connection; with `code`, the server thread learns of it.
void close_conn(uint32_t id, int code) {
    auto it = g_conns.find(id);
    if (it == g_conns.end()) return;
    Conn& c = *it->second;
    ::epoll_ctl(g_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    if (c.in_fd >= 0) ::close(c.in_fd);
    if (c.nb) nb_hangup(c.lsn);  // a receive still pending ends with it
    if (c.local) {
        auto t = g_ctls.find(c.ctl);
        // An accept still waiting learns channel 0 after what was sent (a
        // refusal is in the pipe; a table-full hang-up leaves it empty).
        if (t != g_ctls.end() && t->second.accept_pending) answer(t->second, 0);
        close_ctl(c.ctl);
    }
    g_conns.erase(it);
    if (code != 0) post(code, -1, id);
}

// Local pipes keep the framed stream of srv_io_send: each frame leaves as
// one message without its prefix.
bool write_local(Conn& c) {
    while (c.pending()) {
        const uint8_t* f = c.out.data() + c.out_done;
        const size_t total = static_cast<size_t>(f[0] << 8 | f[1]);
        ssize_t n = ::send(c.fd, f + 2, total - 2, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            set_events(c);
            return false;
        }
        if (n != static_cast<ssize_t>(total - 2)) {
            close_conn(c.id, SRVM_SENT);
            return false;
        }
        c.out_done += total;
    }
    return true;
}

// One recv takes the prefix and the message together. A recv that fills
// less than the buffer has emptied the socket, so no recv is tried again
// before the next edge.
void read_request(Conn& c) {
    while (c.armed) {
        if (c.in_off == c.in_len) {
            if (!c.readable) return;
            ssize_t n = ::recv(c.fd, c.in.data(), c.in.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                c.readable = c.rdhup;
                return;
            }
            if (n <= 0) {
                close_conn(c.id, SRVM_REQUEST);
                return;
            }
            c.in_off = 0;
            c.in_len = static_cast<size_t>(n);
            if (c.in_len < c.in.size() && !c.rdhup) c.readable = false;
        }
        const size_t left = c.in_len - c.in_off;
        const size_t take = c.reader.wanted() < left ? c.reader.wanted() : left;
        std::memcpy(c.reader.next(), c.in.data() + c.in_off, take);
        c.in_off += take;
        switch (c.reader.advance(take)) {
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
                srv_queue().post(std::move(m));
                return;
            }
        }
    }
}

void write_reply(Conn& c) {
    if (c.nb && (c.nb_busy || c.pending())) {
        nb_send_next(c);
        return;
    }
    if (c.local && !write_local(c)) return;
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
        if (c.nb) nb_recv(c);
        else if (!c.local) read_request(c);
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
        c->in.resize(g_max_message + wire::kFramePrefix);
        struct epoll_event e {};
        e.events = c->events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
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

// The local socket is watched from the first listen to the end: after a stop
// its hand-overs are refused at once rather than left waiting.
void watch_local() {
    if (g_local < 0 || g_local_watched) return;
    if (::listen(g_local, SOMAXCONN) != 0) return;
    struct epoll_event e {};
    e.events = EPOLLIN;
    e.data.u64 = kTagLocalListener;
    ::epoll_ctl(g_epoll, EPOLL_CTL_ADD, g_local, &e);
    g_local_watched = true;
}

void nb_listen();
void nb_unlisten();

void listen_on(bool on) {
    if (on) watch_local();
    if (!on) nb_unlisten();
    struct ListenAfter {
        bool on;
        ~ListenAfter() {
            if (on) nb_listen();
        }
    } after {on};
    if (g_listener < 0 || on == g_listening) {
        if (g_listener < 0) g_listening = on;
        return;
    }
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


// ---- The local server: control connections and the pipe hand-over ----

void accept_local() {
    for (;;) {
        int fd = ::accept4(g_local, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Anyone can reach an abstract socket: serve only our user and root.
        if (!wire::local_peer_trusted(fd)) {
            ::close(fd);
            continue;
        }
        uint32_t id = g_next_ctl++;
        while (id == 0 || id > 0x7FFFFFFF || g_ctls.count(id) != 0) {
            if (id > 0x7FFFFFFF) g_next_ctl = 1;
            id = g_next_ctl++;
        }
        Ctl& t = g_ctls[id];
        t.id = id;
        t.fd = fd;
        struct epoll_event e {};
        e.events = EPOLLIN | EPOLLRDHUP;
        e.data.u64 = kTagCtl | id;
        ::epoll_ctl(g_epoll, EPOLL_CTL_ADD, fd, &e);
    }
}

bool make_pipe(int* srv, int* cli) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return false;
    // Only the server's end is non-blocking: the ends are separate files.
    ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    *srv = sv[0];
    *cli = sv[1];
    return true;
}

int32_t on_slot(Ctl& t) {
    if (!g_pipes || !g_listening || t.slot_given) return 0;
    if (!make_pipe(&t.a_srv, &t.a_cli)) return 0;
    if (!make_pipe(&t.b_srv, &t.b_cli)) {
        close_fd(t.a_srv);
        close_fd(t.a_cli);
        return 0;
    }
    t.slot_given = true;
    return static_cast<int32_t>(t.id);
}

bool token_ok(const Ctl& t, int32_t token) {
    return t.slot_given && t.conn == 0 && token == static_cast<int32_t>(t.id);
}

void on_accept(Ctl& t, int32_t token) {
    if (!token_ok(t, token) || t.a_srv < 0 || t.b_srv < 0 || !g_listening) {
        answer(t, -1);
        return;
    }
    uint32_t id = g_next_id++;
    while (id == 0 || g_conns.count(id) != 0) id = g_next_id++;
    auto c = std::make_unique<Conn>(id, t.b_srv, g_max_message);
    c->local = true;
    c->in_fd = t.a_srv;
    c->ctl = t.id;
    t.a_srv = t.b_srv = -1;
    close_fd(t.a_cli);
    close_fd(t.b_cli);
    struct epoll_event e {};
    e.events = c->events = EPOLLRDHUP;
    e.data.u64 = id;
    ::epoll_ctl(g_epoll, EPOLL_CTL_ADD, c->fd, &e);
    g_conns.emplace(id, std::move(c));
    t.conn = id;
    t.accept_pending = true;
    SrvMsg m;
    m.code = SRVM_CONNECT;
    m.conn = id;
    m.transport = 3;
    srv_queue().post(std::move(m));
}

// A request in the client-to-server pipe: exactly one message is read. A
// refused notice is answered before the session ends, since the end closes
// the control connection (and `t` with it).
void on_data(Ctl& t, int32_t channel, int32_t count) {
    auto it = g_conns.find(t.conn);
    if (t.conn == 0 || it == g_conns.end() || it->second->channel < 0 || it->second->channel != channel)
        return answer(t, wire::kLocalStale);
    Conn& c = *it->second;
    if (!c.armed) return answer(t, wire::kLocalBusy);
    if (count <= 0 || static_cast<size_t>(count) > g_max_message) {
        answer(t, count <= 0 ? wire::kLocalBadCount : wire::kLocalShortRead);
        close_conn(c.id, SRVM_REQUEST);
        return;
    }
    std::vector<uint8_t> data(g_max_message + 1);
    ssize_t n;
    do {
        n = ::recv(c.in_fd, data.data(), data.size(), MSG_DONTWAIT | MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n != count) {
        answer(t, wire::kLocalShortRead);
        close_conn(c.id, SRVM_REQUEST);
        return;
    }
    data.resize(static_cast<size_t>(n));
    c.armed = false;
    SrvMsg m;
    m.code = SRVM_REQUEST;
    m.conn = c.id;
    m.wparam = count;
    m.data = std::move(data);
    srv_queue().post(std::move(m));
    answer(t, count);
}

void ctl_gone(uint32_t id) {
    auto it = g_ctls.find(id);
    if (it == g_ctls.end()) return;
    const uint32_t conn = it->second.conn;
    it->second.accept_pending = false;
    if (conn != 0 && g_conns.count(conn) != 0) close_conn(conn, SRVM_REQUEST);  // closes the control too
    else close_ctl(id);
}

void on_ctl_event(uint32_t id, uint32_t ev) {
    for (;;) {
        auto it = g_ctls.find(id);
        if (it == g_ctls.end()) return;
        Ctl& t = it->second;
        uint8_t bytes[wire::kLocalNoticeSize + 1];
        const ssize_t n = ::recv(t.fd, bytes, sizeof bytes, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if ((ev & (EPOLLHUP | EPOLLRDHUP | EPOLLERR)) != 0) ctl_gone(id);
            return;
        }
        // The end, an error, or a notice of the wrong size: the client is
        // not speaking the protocol, so it loses the connection.
        if (n != static_cast<ssize_t>(wire::kLocalNoticeSize)) {
            ctl_gone(id);
            return;
        }
        const wire::LocalNotice notice = wire::decode_local_notice(bytes);
        switch (notice.msg) {
            case wire::LOCAL_SLOT:
                answer(t, on_slot(t));
                break;
            case wire::LOCAL_RDPIPE:
            case wire::LOCAL_WRPIPE: {
                int& end = notice.msg == wire::LOCAL_RDPIPE ? t.b_cli : t.a_cli;
                if (!token_ok(t, notice.wparam) || end < 0) {
                    answer(t, 0);
                    break;
                }
                answer(t, 1, end);
                close_fd(end);  // the client holds its own copy now
                break;
            }
            case wire::LOCAL_ACCEPT:
                on_accept(t, notice.wparam);
                break;
            case wire::LOCAL_DATA:
                on_data(t, notice.wparam, notice.lparam);
                break;
            default:
                answer(t, 0);
                break;
        }
    }
}


// ---- NetBIOS: the listen, and sends and receives of the sessions ----

void nb_post(nb::NCB* n) {
    Cmd c(Cmd::NbDone);
    c.op = static_cast<NbOp*>(n->user);
    push(std::move(c));
}

void nb_issue(NbOp* op, uint8_t command) {
    op->ncb.user = op;
    op->ncb.post = nb_post;
    op->ncb.command = static_cast<uint8_t>(command | nb::NCB_ASYNCH);
    g_nb_ops.fetch_add(1);
    nb::Netbios(&op->ncb);
}

void nb_listen() {
    if (!g_nb || !g_listening || g_quitting || g_nb_listen != nullptr) return;
    auto* op = new NbOp;
    op->kind = NbOp::Listen;
    std::memcpy(op->ncb.name, g_nb_name, 16);
    op->ncb.callname[0] = '*';
    op->ncb.rto = op->ncb.sto = 60;  // 30 s for the session it makes
    g_nb_listen = op;
    nb_issue(op, nb::NCBLISTEN);
}

void nb_unlisten() {
    if (g_nb_listen == nullptr) return;
    nb::NCB c;
    c.command = nb::NCBCANCEL;
    c.buffer = reinterpret_cast<uint8_t*>(&g_nb_listen->ncb);
    nb::Netbios(&c);
}

void nb_send_next(Conn& c) {
    if (c.nb_busy) return;
    if (!c.pending()) {
        write_reply(c);
        return;
    }
    const uint8_t* f = c.out.data() + c.out_done;
    const size_t total = static_cast<size_t>(f[0] << 8 | f[1]);
    auto* op = new NbOp;
    op->kind = NbOp::Send;
    op->conn = c.id;
    op->frame = total;
    op->buf.assign(f + 2, f + total);
    op->ncb.buffer = op->buf.data();
    op->ncb.length = static_cast<uint16_t>(op->buf.size());
    op->ncb.lsn = c.lsn;
    op->ncb.sto = 60;
    c.nb_busy = true;
    nb_issue(op, nb::NCBSEND);
}

void nb_recv(Conn& c) {
    if (c.nb_busy || !c.armed) return;
    auto* op = new NbOp;
    op->kind = NbOp::Recv;
    op->conn = c.id;
    op->buf.assign(g_max_message, 0);
    op->ncb.buffer = op->buf.data();
    op->ncb.length = static_cast<uint16_t>(op->buf.size());
    op->ncb.lsn = c.lsn;
    op->ncb.rto = 60;
    c.nb_busy = true;
    nb_issue(op, nb::NCBRECV);
}

void nb_done(NbOp* raw) {
    std::unique_ptr<NbOp> op(raw);
    g_nb_ops.fetch_sub(1);
    const uint8_t rc = op->ncb.retcode;
    if (op->kind == NbOp::Listen) {
        g_nb_listen = nullptr;
        if (rc == nb::NRC_GOODRET) {
            if (!g_listening || g_quitting) {
                nb_hangup(op->ncb.lsn);
            } else {
                uint32_t id = g_next_id++;
                while (id == 0 || g_conns.count(id) != 0) id = g_next_id++;
                auto c = std::make_unique<Conn>(id, -1, g_max_message);
                c->nb = true;
                c->lsn = op->ncb.lsn;
                g_conns.emplace(id, std::move(c));
                SrvMsg m;
                m.code = SRVM_CONNECT;
                m.conn = id;
                m.transport = 1;
                m.data.assign(op->ncb.callname, op->ncb.callname + 16);
                srv_queue().post(std::move(m));
            }
        }
        // A cancelled listen stays down; any other end listens again.
        if (rc != nb::NRC_CMDCAN) nb_listen();
        return;
    }
    auto it = g_conns.find(op->conn);
    if (it == g_conns.end()) return;  // the session ended meanwhile
    Conn& c = *it->second;
    c.nb_busy = false;
    if (op->kind == NbOp::Send) {
        if (rc != nb::NRC_GOODRET) {
            close_conn(c.id, SRVM_SENT);
            return;
        }
        c.out_done += op->frame;
        write_reply(c);
        return;
    }
    if (rc == nb::NRC_CMDTMO) {
        nb_recv(c);  // no request within the session's 30 s: wait on
        return;
    }
    if (rc != nb::NRC_GOODRET) {
        close_conn(c.id, SRVM_REQUEST);
        return;
    }
    c.armed = false;
    SrvMsg m;
    m.code = SRVM_REQUEST;
    m.conn = c.id;
    m.wparam = op->ncb.length;
    m.data.assign(op->buf.begin(), op->buf.begin() + op->ncb.length);
    srv_queue().post(std::move(m));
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
            case Cmd::NbDone:
                nb_done(cmd.op);
                break;
            case Cmd::Accepted: {
                auto it = g_conns.find(cmd.conn);
                if (it == g_conns.end()) break;
                Conn& c = *it->second;
                c.channel = cmd.channel;
                auto t = g_ctls.find(c.ctl);
                if (t != g_ctls.end() && t->second.accept_pending) {
                    t->second.accept_pending = false;
                    answer(t->second, cmd.channel);
                }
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
    if (c.tcp()) {
        if ((ev & EPOLLRDHUP) != 0) c.rdhup = true;
        if ((ev & (EPOLLIN | EPOLLRDHUP)) != 0) c.readable = true;
    }
    if ((ev & EPOLLOUT) != 0) {
        write_reply(c);
        if (g_conns.count(id) == 0) return;
    }
    if (c.tcp()) {
        read_request(c);
        if (g_conns.count(id) == 0) return;
        // The peer closed while no receive is armed. With a request in hand
        // the reply's receive finds the end; otherwise nothing else would.
        if (c.rdhup && !c.armed && !c.pending()) close_conn(id, SRVM_REQUEST);
        return;
    }
    // A local client that closes its pipe end is gone, armed or not.
    if (c.local && (ev & EPOLLRDHUP) != 0) {
        close_conn(id, SRVM_REQUEST);
        return;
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
            } else if (tag == kTagLocalListener) {
                accept_local();
            } else if ((tag & kTagCtl) != 0) {
                on_ctl_event(static_cast<uint32_t>(tag), evs[i].events);
            } else {
                on_conn_event(static_cast<uint32_t>(tag), evs[i].events);
            }
        }
    }
    while (!g_conns.empty()) close_conn(g_conns.begin()->first, 0);
    while (!g_ctls.empty()) close_ctl(g_ctls.begin()->first);
    // The hang-ups and the cancel end every NetBIOS command still in flight:
    // take their completions, so none arrives after this thread.
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (g_nb_ops.load() > 0 && Clock::now() < until) {
        struct epoll_event ev[8];
        ::epoll_wait(g_epoll, ev, 8, 50);
        run_commands();
    }
    if (g_local_watched) ::epoll_ctl(g_epoll, EPOLL_CTL_DEL, g_local, nullptr);
    g_local_watched = false;
}

void add_fixed(int fd, uint64_t tag) {
    struct epoll_event e {};
    e.events = EPOLLIN;
    e.data.u64 = tag;
    ::epoll_ctl(g_epoll, EPOLL_CTL_ADD, fd, &e);
}

}  // namespace

int srv_io_start(int listener, int local, bool pipes, size_t max_message) {
    g_max_message = max_message;
    g_listener = listener;
    g_local = local;
    g_pipes = pipes;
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

void srv_io_netbios(const uint8_t name[16]) {
    g_nb = true;
    std::memcpy(g_nb_name, name, 16);
}

void srv_io_local_accepted(uint32_t conn, int channel) {
    Cmd c(Cmd::Accepted);
    c.conn = conn;
    c.channel = channel;
    push(std::move(c));
}

void srv_io_hangup(uint32_t conn) {
    Cmd c(Cmd::Hangup);
    c.conn = conn;
    push(std::move(c));
}

}  // namespace zepa::srv
