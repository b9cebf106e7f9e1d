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

#include "srv_clients.h"
#include "srv_config.h"
#include "srv_io.h"
#include "srv_log.h"

namespace zepa::srv {

namespace {

constexpr int kTcpCapacity = 240;
constexpr int kPipeCapacity = 10;

int g_instance_lock = -1;  // the bound abstract socket of this server's name

// Binds "\0q7servnt/<name>"; false when another process holds it. A name too
// long for a socket address is replaced by its 64-bit FNV-1a hash.
bool hold_instance_name(const std::string& name) {
    std::string key = "q7servnt/" + name;
    struct sockaddr_un sa {};
    if (key.size() + 1 > sizeof sa.sun_path) {
        uint64_t h = 1469598103934665603ull;
        for (unsigned char ch : name) h = (h ^ ch) * 1099511628211ull;
        char hex[24];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
        key = std::string("q7servnt/#") + hex;
    }
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return true;  // no check possible: go on as the only one
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path + 1, key.data(), key.size());
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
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
    const in_addr own = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return own.s_addr != loop.s_addr && answers(own, port);
}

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
    int listener = -1;
    bool network = false;
    if (c.tcp_port != 0) {
        if (port_taken(c.tcp_port)) {
            srv_log_write('e', "Bad network name (Probably Server already started)");
            srv_net_close();
            return -162;
        }
        listener = bind_listener(c.tcp_port);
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
    const int slots = capacity < max_clients ? capacity : max_clients;
    srv_clients_init(slots, buffer_size);
    if (srv_io_start(listener, buffer_size) != 0) {
        if (listener >= 0) ::close(listener);
        srv_log_write('e', "Network error");
        srv_net_close();
        return -160;
    }
    return slots;
}

void srv_net_close() {
    srv_io_stop();
    if (g_instance_lock >= 0) ::close(g_instance_lock);
    g_instance_lock = -1;
}

void srv_net_listen(int n) { srv_io_listen(n != 0); }

void srv_net_name_client(SRV_CLIENT& c, const sockaddr_in& peer) {
    const auto* a = reinterpret_cast<const uint8_t*>(&peer.sin_addr.s_addr);
    const auto* p = reinterpret_cast<const uint8_t*>(&peer.sin_port);
    const unsigned port = static_cast<unsigned>(p[0] | (p[1] << 8));
    char text[32];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x:%u", a[0], a[1], a[2], a[3], port);
    std::memset(c.name, ' ', 15);
    c.name[15] = 0;
    std::memcpy(c.name, text, std::strlen(text) < 15 ? std::strlen(text) : 15);
    c.station[0] = 'i';
    c.station[1] = 'p';
    std::memcpy(c.station + 2, a, 4);
    c.peer = peer;
    c.transport = 2;
}

}  // namespace zepa::srv
