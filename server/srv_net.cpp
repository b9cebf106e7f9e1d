// Server transports (see srv_net.h).
#include "srv_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "netbios.h"
#include "srv_clients.h"
#include "srv_config.h"
#include "srv_io.h"
#include "srv_log.h"
#include "wire_local.h"

namespace zepa::srv {

namespace {

// Opens the server's transports and gives their clients names. srv_net_open claims the server's
// name through a local socket, adds up the capacity of pipes, NetBIOS and TCP, sizes the client
// table from it and starts the I/O thread; a failure after the claim goes through srv_net_close,
// which undoes what the shared variables record as taken. Later each new connection passes through
// one of the naming functions, which fill in the name, station and transport number of its slot.
// Names must differ between live clients, because the server loop ends the older of two equal
// ones.
constexpr int kTcpCapacity = 240;
constexpr int kPipeCapacity = 10;

int g_instance_lock = -1;  // the bound local-server socket of this server's name
int g_pipe_counter = 0;
bool g_nb_on = false;
bool g_nb_duplicate = false;  // the name was in the adapter's table before
uint8_t g_nb_name[16];

// Runs one NetBIOS command. An adapter not yet reset for this process answers NRC_ENVNOTDEF; it is
// then reset and the same block is run once more, so callers need no reset of their own.
uint8_t ncb_run(nb::NCB& n, uint8_t command) {
    n.command = command;
    uint8_t rc = nb::Netbios(&n);
    if (rc == nb::NRC_ENVNOTDEF) {
        nb::NCB r;
        r.command = nb::NCBRESET;
        r.lsn = 255;
        r.lana_num = n.lana_num;
        nb::Netbios(&r);
        rc = nb::Netbios(&n);
    }
    return rc;
}

// NetBIOS on its one adapter: the server's name, the check for another
// server answering under it, and the capacity. 0 with *capacity set (0 when
// NetBIOS cannot start), or the start's error.
int netbios_open(const std::string& name, int* capacity) {
    *capacity = 0;
    uint8_t lanas[256] = {};
    nb::NCB e;
    e.buffer = lanas;
    e.length = sizeof lanas;
    // The first byte is the number of adapters and the next one the first adapter's number.
    // Finding none is no error: NetBIOS just adds no capacity.
    if (ncb_run(e, nb::NCBENUM) != nb::NRC_GOODRET || lanas[0] == 0) return 0;
    nb::nb_name16(name.c_str(), g_nb_name);
    const char* bad = "Bad network name (Probably Server already started)";
    nb::NCB a;
    a.lana_num = lanas[1];
    std::memcpy(a.name, g_nb_name, 16);
    const uint8_t rc = ncb_run(a, nb::NCBADDNAME);
    if (rc == nb::NRC_DUPNAME) {
        // The name is already in this adapter's table, which alone doesn't prove that a server is
        // running; the call further down finds out. The flag also keeps srv_net_close from
        // deleting a name this process did not add.
        g_nb_duplicate = true;
    } else if (rc != nb::NRC_GOODRET) {
        const int result = rc == nb::NRC_NAMTFUL || rc == 0x11 ? -163
                           : rc == nb::NRC_NOWILD || rc == nb::NRC_NAMERR ? -164
                           : rc == nb::NRC_INUSE ? -162
                                                 : -160;
        srv_log_write('e', result == -160 ? "Network error" : bad);
        return result;
    }
    // Set before the status query, so that if the query fails srv_net_close still removes the name
    // just added.
    g_nb_on = true;
    std::vector<uint8_t> status(nb::kNbStatusSize);
    nb::NCB st;
    st.lana_num = lanas[1];
    st.callname[0] = '*';
    st.buffer = status.data();
    st.length = static_cast<uint16_t>(status.size());
    if (ncb_run(st, nb::NCBASTAT) != nb::NRC_GOODRET) {
        srv_log_write('e', "Network error");
        return -160;
    }
    // Both counts are stored low byte first: bytes 10 01 (hex) make 16 + 256 = 272.
    const int free_ncbs = status[6] | status[7] << 8, max_sess = status[8] | status[9] << 8;
    int cap = 255;
    // One control block is held back from the clients: 12 free blocks allow 11 of them, or fewer
    // if the adapter has fewer sessions.
    if (free_ncbs - 1 < cap) cap = free_ncbs - 1;
    if (max_sess < cap) cap = max_sess;
    if (g_nb_duplicate) {
        const int names = status[10] | status[11] << 8;
        if (names == 0) {
            srv_log_write('e', bad);
            return -162;
        }
        nb::NCB call;
        call.lana_num = lanas[1];
        std::memcpy(call.callname, g_nb_name, 16);
        // The call needs a local name to come from, and the first one in the status table serves;
        // this is why an empty table was turned away above.
        std::memcpy(call.name, status.data() + 12, 16);
        call.rto = call.sto = 10;
        // An answer means another server listens under this name. The test session is hung up
        // before the start is refused.
        if (ncb_run(call, nb::NCBCALL) == nb::NRC_GOODRET) {
            nb::NCB h;
            h.lsn = call.lsn;
            ncb_run(h, nb::NCBHANGUP);
            srv_log_write('e', bad);
            return -162;
        }
    }
    *capacity = cap > 0 ? cap : 0;
    return 0;
}

// Binds the local server's socket (wire_local.h); false when another process
// holds the name.
bool hold_instance_name(const std::string& name) {
    struct sockaddr_un sa {};
    const socklen_t len = wire::local_server_address(name, &sa);
    int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return true;  // no check possible: go on as the only one
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
        // Kept before the close, which may change errno. Only EADDRINUSE means that the name is
        // held; after another bind error the server goes on without the claim.
        const int err = errno;
        ::close(s);
        return err != EADDRINUSE;
    }
    g_instance_lock = s;
    return true;
}

// True when something accepts a TCP connection at addr:port within a second.
bool answers(in_addr addr, int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return false;
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr = addr;
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    // The socket doesn't block, so a connect normally stays in progress. It becomes writable on
    // success and on failure alike, and SO_ERROR then tells which it was.
    if (!ok && errno == EINPROGRESS) {
        struct pollfd p {s, POLLOUT, 0};
        if (::poll(&p, 1, 1000) == 1) {
            int err = 1;
            socklen_t el = sizeof err;
            ok = ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0;
        }
    }
    ::close(s);
    return ok;
}

// Another server listening on this computer's address (or loopback) at the port.
bool port_taken(int port) {
    in_addr loop {};
    loop.s_addr = htonl(INADDR_LOOPBACK);
    if (answers(loop, port)) return true;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return false;
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    struct addrinfo* res = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return false;
    // Only the first address found for the host name is tried.
    const in_addr own = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    // A host name that resolves to loopback was already covered by the first probe.
    return own.s_addr != loop.s_addr && answers(own, port);
}

// Returns a bound socket that isn't listening yet, or -1; srv_net_listen turns the listening on
// later.
int bind_listener(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return -1;
    // A restart while old connections sit in TIME_WAIT must still get the port.
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

}  // namespace

int srv_net_open(const std::string& name, int max_clients, size_t buffer_size) {
    if (!hold_instance_name(name)) {
        srv_log_write('e', "Server - " + name + " already started on this computer");
        return -71;
    }
    SRV_CONFIG& c = cfg();
    int capacity = 0;
    if (c.pipe) capacity += kPipeCapacity;
    if (c.netbios) {
        int nb_capacity = 0;
        const int rc = netbios_open(name, &nb_capacity);
        if (rc < 0) {
            srv_net_close();
            return rc;
        }
        capacity += nb_capacity;
    }
    int listener = -1;
    bool network = g_nb_on;
    if (c.tcp_port != 0) {
        if (port_taken(c.tcp_port)) {
            srv_log_write('e', "Bad network name (Probably Server already started)");
            srv_net_close();
            return -162;
        }
        listener = bind_listener(c.tcp_port);
        // A port that can't be bound is only logged, and the server goes on with its other
        // transports.
        if (listener >= 0) {
            capacity += kTcpCapacity;
            network = true;
        } else {
            srv_log_write('e', "Can't listen on TCP port " + std::to_string(c.tcp_port));
        }
    }
    if (!network && c.pipe) {
        // Without a terminal to ask on, the answer is Yes, and the log says so.
        srv_log_write('f', "Network not supported. Go for one machine ? Yes");
    }
    // Pipes, 16 NetBIOS sessions and TCP give 10 + 16 + 240 = 266 places; a max_clients of 100
    // cuts that to 100.
    const int slots = capacity < max_clients ? capacity : max_clients;
    if (g_nb_on) srv_io_netbios(g_nb_name);
    // The client table is ready and the NetBIOS name handed over before the I/O thread starts,
    // since srv_io_netbios must come before the start.
    srv_clients_init(slots, buffer_size);
    // Without slots the pipes are switched off, but the local socket is still handed over, so
    // hand-overs are refused.
    if (srv_io_start(listener, g_instance_lock, c.pipe != 0 && slots > 0, buffer_size) != 0) {
        // srv_net_close knows only the local socket, so the listener has to be closed here.
        if (listener >= 0) ::close(listener);
        srv_log_write('e', "Network error");
        srv_net_close();
        return -160;
    }
    return slots;
}

// The I/O thread is stopped first, as it works on the socket and the name given up below. The
// flags and the handle are then cleared, so a second call finds neither to release.
void srv_net_close() {
    srv_io_stop();
    if (g_nb_on && !g_nb_duplicate) {
        nb::NCB d;
        std::memcpy(d.name, g_nb_name, 16);
        ncb_run(d, nb::NCBDELNAME);
    }
    g_nb_on = g_nb_duplicate = false;
    if (g_instance_lock >= 0) ::close(g_instance_lock);
    g_instance_lock = -1;
}

// Any value but 0 turns listening on; the server loop passes -1 to start and 0 to stop.
void srv_net_listen(int n) { srv_io_listen(n != 0); }

void srv_net_name_client(SRV_CLIENT& c, const sockaddr_in& peer) {
    const auto* a = reinterpret_cast<const uint8_t*>(&peer.sin_addr.s_addr);
    const auto* p = reinterpret_cast<const uint8_t*>(&peer.sin_port);
    // The port's bytes are taken as they lie in network order, the first as the low one: port
    // 1025, bytes 04 01, appears in the name as 4 + 256 = 260.
    const unsigned port = static_cast<unsigned>(p[0] | (p[1] << 8));
    char text[32];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x:%u", a[0], a[1], a[2], a[3], port);
    std::memset(c.name, ' ', 15);
    c.name[15] = 0;
    // Eight hex digits, a colon and at most five digits make 14 characters, so the text fits whole
    // and blanks fill the rest.
    std::memcpy(c.name, text, std::strlen(text) < 15 ? std::strlen(text) : 15);
    c.station[0] = 'i';
    c.station[1] = 'p';
    // The station is "ip" and the four address bytes without the port, so all connections from one
    // address share it, and with it the user index looked up from it.
    std::memcpy(c.station + 2, a, 4);
    c.peer = peer;
    c.transport = 2;
}

}  // namespace zepa::srv

namespace zepa::srv {

int srv_net_name_local(SRV_CLIENT& c) {
    // The counter runs 1..98, 0, 1, ...; a number whose name a live client
    // still carries is passed over, since an equal name would end that
    // client as a duplicate. Ten pipe clients at most leave numbers free.
    char text[16];
    for (int tries = 0; tries < 99; ++tries) {
        g_pipe_counter = (g_pipe_counter + 1) % 99;
        std::snprintf(text, sizeof text, "LOCAL_PIPE_%02d", g_pipe_counter);
        bool used = false;
        for (int i = 0; i < srv_slot_count() && !used; ++i) {
            const SRV_CLIENT& o = srv_client(i);
            // The client's own slot is left out, and only live slots count, as a reset slot
            // carries no name worth avoiding.
            used = &o != &c && (o.flags & CF_IN_USE) != 0 && std::memcmp(o.name, text, std::strlen(text)) == 0;
        }
        if (!used) break;
    }
    std::memset(c.name, ' ', 15);
    c.name[15] = 0;
    std::memcpy(c.name, text, std::strlen(text));
    char station[8];
    std::snprintf(station, sizeof station, "LOC%02d", g_pipe_counter);
    // "LOC07" and its closing zero are exactly the six bytes copied.
    std::memcpy(c.station, station, 6);
    c.transport = 3;
    return g_pipe_counter;
}

}  // namespace zepa::srv

namespace zepa::srv {

void srv_net_name_netbios(SRV_CLIENT& c, const uint8_t caller[16]) {
    std::memcpy(c.name, caller, 16);
    // This placeholder stays if the caller's adapter doesn't answer the status query.
    std::memcpy(c.station, "??????", 6);
    std::vector<uint8_t> status(nb::kNbStatusSize);
    nb::NCB st;
    std::memcpy(st.callname, caller, 16);
    st.buffer = status.data();
    st.length = static_cast<uint16_t>(status.size());
    // An adapter status begins with the six-byte address of the adapter, which becomes the
    // station.
    if (ncb_run(st, nb::NCBASTAT) == nb::NRC_GOODRET) std::memcpy(c.station, status.data(), 6);
    c.transport = 1;
}

}  // namespace zepa::srv
