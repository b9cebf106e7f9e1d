// Client transports (see xport.h): the slot table, the local server and TCP.
#include "xport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "engine_params.h"
#include "netbios.h"
#include "wire_frame.h"
#include "wire_protocol.h"
#include "xport_local.h"

namespace zepa {

namespace {

// One connection. kind decides which of the other fields count: sock for TCP, local for the local
// server, lsn with lana for NetBIOS. Nothing here releases these when the slot is destroyed, so
// xport_close must run first.
struct XPORT_SLOT {
    int kind = XPORT_CLOSED;
    uint8_t lsn = 0;   // NetBIOS session
    uint8_t lana = 0;
    int sock = -1;
    LocalLink local;
};

// lanas is filled by the enumeration: with bytes 2, 0, 3 the loops visit adapters 0 and 3. The
// count is one byte, so 1 + i stays at or below 255, inside the array.
struct XPORT_TABLE {
    int slots = 0;
    uint8_t lanas[256] = {};  // the adapter enumeration: a count, then the numbers
    int lana_index = 0;       // of the adapter of the last successful call
    XPORT_SLOT slot[kXportMaxSlots];
};

// Non-null exactly while the transports run; start, stop and slot_of test this pointer instead of
// a separate flag.
std::unique_ptr<XPORT_TABLE> g_table;
bool g_tcp_on = false;
bool g_local_on = false;
bool g_nb_on = false;
int g_tcp_port = 0;
// Kept outside the table, so a value set through xport_recv_timeout survives a stop and a restart.
// It bounds sends as well as receives.
int g_recv_timeout_ms = kRecvTimeoutMs;

// The bound is the number of slots asked for at the start, not the array size: after
// xport_start(2), slot 2 gives null although the array has room for it.
XPORT_SLOT* slot_of(int slot) {
    if (!g_table || slot < 0 || slot >= g_table->slots) return nullptr;
    return &g_table->slot[slot];
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll would take a negative time as waiting for ever. Less than a whole
// millisecond counts as 0.
int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on `fd` until the deadline: true when ready.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        struct pollfd p {fd, events, 0};
        int rc = ::poll(&p, 1, ms_left(deadline));
        // An error or hang-up on the descriptor also counts as ready; the socket call that follows
        // then reports it.
        if (rc > 0) return true;
        if (rc == 0) return false;
        // An interrupted poll starts again with the time still left, so signals cannot stretch the
        // wait.
        if (errno != EINTR) return false;
    }
}

// The server's IPv4 address: a dotted address, else the first address of a
// host-name lookup.
bool resolve(const char* server, in_addr* out) {
    if (::inet_pton(AF_INET, server, out) == 1) return true;
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (::getaddrinfo(server, nullptr, &hints, &res) != 0 || res == nullptr) return false;
    *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
}

// Returns a connected socket that the caller owns, or -1 with nothing left open. The socket stays
// non-blocking afterwards; xport_send and xport_recv rely on that to keep their deadlines.
int tcp_connect(const char* server) {
    in_addr addr {};
    if (!resolve(server, &addr)) return -1;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return -1;
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(g_tcp_port));
    sa.sin_addr = addr;
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (rc != 0 && errno == EINPROGRESS) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
        // Preset so that a wait that runs out ends as a failure without a branch of its own.
        int err = ETIMEDOUT;
        if (wait_ready(s, POLLOUT, deadline)) {
            socklen_t len = sizeof err;
            // Writability only says that the attempt has ended; SO_ERROR tells whether it
            // succeeded (0) or why it failed.
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
        rc = err == 0 ? 0 : -1;
    }
    if (rc != 0) {
        ::close(s);
        return -1;
    }
    // One request waits for one reply: do not hold small messages back.
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

nb::NCB command(uint8_t cmd, uint8_t lana) {
    nb::NCB n;
    n.command = cmd;
    n.lana_num = lana;
    return n;
}

uint8_t reset_adapter(uint8_t lana) {
    nb::NCB r = command(nb::NCBRESET, lana);
    r.lsn = 255;  // connections asked for
    return xport_ncb(&r, nb::NCBRESET);
}

// Fills the adapter list and switches NetBIOS on only when the enumeration succeeds and lists at
// least one adapter. On failure g_nb_on stays false, and the list holds the single adapter 0.
void netbios_start() {
    nb::NCB e = command(nb::NCBENUM, 0);
    e.buffer = g_table->lanas;
    e.length = sizeof g_table->lanas;
    uint8_t rc = xport_ncb(&e, nb::NCBENUM);
    // The environment is not set up yet: reset adapter 0 once and enumerate again.
    if (rc == nb::NRC_ENVNOTDEF) {
        reset_adapter(0);
        rc = xport_ncb(&e, nb::NCBENUM);
    }
    if (rc != nb::NRC_GOODRET) {
        g_table->lanas[0] = 1;
        g_table->lanas[1] = 0;
        return;
    }
    g_nb_on = g_table->lanas[0] >= 1;
}

// Calls the server on each adapter in turn and keeps the first session that is set up. When all
// fail, the result is minus the code of the last adapter tried, or -1 for an empty list. The slot
// is written only on success.
int nb_connect(const char* server, const char* client, XPORT_SLOT* s) {
    int rc = -1;
    for (int i = 0; i < g_table->lanas[0]; ++i) {
        nb::NCB c = command(nb::NCBCALL, g_table->lanas[1 + i]);
        nb::nb_name16(server, c.callname, true);
        nb::nb_name16(client == nullptr ? "" : client, c.name, true);
        c.rto = c.sto = 40;  // 20 seconds
        const uint8_t code = xport_ncb(&c, nb::NCBCALL);
        if (code == nb::NRC_GOODRET) {
            s->lsn = c.lsn;
            s->lana = c.lana_num;
            s->kind = XPORT_NETBIOS;
            g_table->lana_index = i;
            return 0;
        }
        rc = -code;
    }
    return rc;
}

}  // namespace

uint8_t xport_ncb(void* ncb, uint8_t cmd) {
    auto* n = static_cast<nb::NCB*>(ncb);
    // Stored on every issue, so a caller can send the same block again after an adapter reset.
    n->command = cmd;
    return nb::Netbios(n);
}

// The engine parameters are read here once; later changes to them take effect at the next start.
// The result is 0 even when every transport is switched off, in which case connects fail.
int xport_start(int n) {
    if (g_table) return 1;
    if (n < 1) n = 1;
    if (n > kXportMaxSlots) n = kXportMaxSlots;
    g_table.reset(new (std::nothrow) XPORT_TABLE);
    if (!g_table) return -888;
    g_table->slots = n;
    g_tcp_port = eng().tcp_port.load();
    g_tcp_on = g_tcp_port > 0 && g_tcp_port <= 65535;
    g_local_on = eng().local_server.load() != 0;
    if (eng().netbios.load() != 0) netbios_start();
    return 0;
}

int xport_stop() {
    if (!g_table) return 1;
    // Must come before the table is freed, since the slots hold the only record of the open
    // descriptors and sessions.
    for (int i = 0; i < g_table->slots; ++i) xport_close(i);
    g_table.reset();
    g_tcp_on = false;
    g_local_on = false;
    g_nb_on = false;
    return 0;
}

bool xport_running() { return g_table != nullptr; }

int xport_probe() {
    // When the transports already run, this start returns 1: the flags of the running table are
    // read and it is left running.
    const bool started = xport_start(1) == 0;
    // Read before the stop, which clears all three flags.
    const bool any = g_tcp_on || g_local_on || g_nb_on;
    if (started) xport_stop();
    return any ? 0 : -1;
}

int xport_add_name(const char* name, bool group) {
    if (!g_table || !g_nb_on) return 0;
    for (int i = 0; i < g_table->lanas[0]; ++i) {
        const uint8_t lana = g_table->lanas[1 + i];
        const uint8_t cmd = group ? nb::NCBADDGRNAME : nb::NCBADDNAME;
        nb::NCB a = command(cmd, lana);
        nb::nb_name16(name, a.name);
        uint8_t rc = xport_ncb(&a, cmd);
        if (rc == nb::NRC_ENVNOTDEF) {
            reset_adapter(lana);
            rc = xport_ncb(&a, cmd);
        }
        // A name already present counts as added. Another failure ends the loop at once, and the
        // adapters handled before it keep the name.
        if (rc != nb::NRC_GOODRET && rc != nb::NRC_DUPNAME) return -rc;
    }
    return 0;
}

int xport_del_name(const char* name) {
    if (!g_table || !g_nb_on) return -1;
    int result = 0;
    for (int i = 0; i < g_table->lanas[0]; ++i) {
        nb::NCB d = command(nb::NCBDELNAME, g_table->lanas[1 + i]);
        nb::nb_name16(name, d.name);
        const uint8_t rc = xport_ncb(&d, nb::NCBDELNAME);
        // Deletion goes on past a failing adapter, so the name goes wherever it can; the first
        // failure is what is returned.
        if (rc != nb::NRC_GOODRET && result == 0) result = -rc;
    }
    return result;
}

int xport_connect(const char* server, const char* client, int slot) {
    XPORT_SLOT* s = slot_of(slot);
    if (s == nullptr || server == nullptr) return -1;
    // A slot holds one connection, so the old one is closed before its fields are overwritten, and
    // it stays closed if the new connect fails.
    if (s->kind != XPORT_CLOSED) xport_close(slot);
    // The local server by name first: it needs no network at all.
    if (g_local_on && local_connect(server, s->local, kConnectTimeoutMs)) {
        s->kind = XPORT_LOCAL;
        return 0;
    }
    if (g_tcp_on) {
        const int sock = tcp_connect(server);
        if (sock >= 0) {
            s->sock = sock;
            s->kind = XPORT_TCP;
            return 0;
        }
    }
    return g_nb_on ? nb_connect(server, client, s) : -1;
}

bool xport_peer_local(int slot) {
    const XPORT_SLOT* s = slot_of(slot);
    if (s == nullptr) return false;
    if (s->kind == XPORT_LOCAL || s->kind == XPORT_NETBIOS) return true;
    if (s->kind != XPORT_TCP) return false;
    struct sockaddr_in peer {}, own {};
    socklen_t peer_len = sizeof peer, own_len = sizeof own;
    if (::getpeername(s->sock, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
        ::getsockname(s->sock, reinterpret_cast<sockaddr*>(&own), &own_len) != 0 || peer.sin_family != AF_INET)
        return false;
    return (ntohl(peer.sin_addr.s_addr) >> 24) == 127 || peer.sin_addr.s_addr == own.sin_addr.s_addr;
}

int xport_send(int slot, const void* msg, size_t length) {
    XPORT_SLOT* s = slot_of(slot);
    // This limit also keeps the copy into the fixed frame buffer below within bounds.
    if (s == nullptr || length > wire::kMaxMessage) return -1;
    if (s->kind == XPORT_LOCAL) return local_send(s->local, msg, length, g_recv_timeout_ms);
    if (s->kind == XPORT_NETBIOS) {
        nb::NCB n = command(nb::NCBSEND, s->lana);
        n.lsn = s->lsn;
        n.buffer = static_cast<uint8_t*>(const_cast<void*>(msg));
        n.length = static_cast<uint16_t>(length);
        // Counted in half seconds: 40 is 20 seconds.
        n.sto = 40;
        return -xport_ncb(&n, nb::NCBSEND);
    }
    if (s->kind != XPORT_TCP) return -1;
    // Prefix and message leave in one send when the socket takes them.
    uint8_t frame[wire::kMaxMessage + wire::kFramePrefix];
    wire::put_frame_prefix(frame, length);
    std::memcpy(frame + 2, msg, length);
    const size_t total = length + 2;
    size_t sent = 0;
    // One deadline for the whole frame, not renewed after a partial send.
    const auto deadline = Clock::now() + std::chrono::milliseconds(g_recv_timeout_ms);
    while (sent < total) {
        // MSG_NOSIGNAL turns a broken connection into an error return; otherwise SIGPIPE could end
        // the application.
        ssize_t n = ::send(s->sock, frame + sent, total - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_ready(s->sock, POLLOUT, deadline)) return -1;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return -1;
        }
    }
    return 0;
}

int xport_recv(int slot, void* buf, size_t size) {
    XPORT_SLOT* s = slot_of(slot);
    if (s == nullptr) return -1;
    if (s->kind == XPORT_LOCAL) return local_recv(s->local, buf, size, g_recv_timeout_ms);
    if (s->kind == XPORT_NETBIOS) {
        // A receive times out after the session's 20 s and is asked again
        // until the reply's own time-out has passed.
        const auto until = Clock::now() + std::chrono::milliseconds(g_recv_timeout_ms);
        for (;;) {
            nb::NCB n = command(nb::NCBRECV, s->lana);
            n.lsn = s->lsn;
            n.buffer = static_cast<uint8_t*>(buf);
            n.length = static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size);
            const int left = ms_left(until);
            // Half-second units, rounded up so that the value is never 0, which NetBIOS takes as
            // no time-out. With 7300 ms left it is 7300 / 500 + 1 = 15, or 7.5 s.
            n.rto = static_cast<uint8_t>(left >= 20000 ? 40 : left / 500 + 1);
            const uint8_t rc = xport_ncb(&n, nb::NCBRECV);
            if (rc == nb::NRC_GOODRET) return n.length;
            if (rc != nb::NRC_CMDTMO) return -rc;
            if (ms_left(until) == 0) return -5;
        }
    }
    if (s->kind != XPORT_TCP) return -1;
    // The reader is given the caller's size as its limit, so a finished message fits into buf.
    wire::FrameReader reader(size);
    const auto deadline = Clock::now() + std::chrono::milliseconds(g_recv_timeout_ms);
    // The reply is rarely in yet when this is called: wait for it first
    // rather than pay for a recv that finds nothing.
    if (!wait_ready(s->sock, POLLIN, deadline)) return -1;
    for (;;) {
        ssize_t n = ::recv(s->sock, reader.next(), reader.wanted(), 0);
        if (n == 0) return -1;  // the server closed the connection
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            if (!wait_ready(s->sock, POLLIN, deadline)) return -1;
            continue;
        }
        switch (reader.advance(static_cast<size_t>(n))) {
            case wire::FrameReader::Status::Need:
                // Part of the frame is still to come: the loop receives again under the same
                // deadline.
                break;
            case wire::FrameReader::Status::Bad:
                return -1;
            case wire::FrameReader::Status::Done:
                std::memcpy(buf, reader.message(), reader.length());
                return static_cast<int>(reader.length());
        }
    }
}

// Works on a slot of any kind, a closed one included, since the unused descriptors are -1. Only a
// failed NetBIOS hang-up gives a non-zero result for a valid slot, and the slot is closed even
// then.
int xport_close(int slot) {
    XPORT_SLOT* s = slot_of(slot);
    if (s == nullptr) return -1;
    if (s->sock >= 0) ::close(s->sock);
    s->sock = -1;
    local_close(s->local);
    int rc = 0;
    if (s->kind == XPORT_NETBIOS) {
        nb::NCB h = command(nb::NCBHANGUP, s->lana);
        h.lsn = s->lsn;
        rc = -xport_ncb(&h, nb::NCBHANGUP);
    }
    s->kind = XPORT_CLOSED;
    return rc;
}

// Returns the previous value, so a caller can shorten the time-out and put the old one back; 0 or
// a negative value only reads it.
int xport_recv_timeout(int ms) {
    const int old = g_recv_timeout_ms;
    if (ms > 0) g_recv_timeout_ms = ms;
    return old;
}

}  // namespace zepa
