// Network round trip and throughput: one client's request round trip to a
// real q7servnt (Info 2, through the client's connection layer) and the
// throughput of 1, 8 and 32 client processes, each beside a bare TCP echo
// over loopback measured in the same run with the same framing.
//
// Goal: a round trip within 1.5x of the echo; throughput that grows with
// clients until the server thread is busy. Figures only, no assertions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "attach.h"
#include "net_conn.h"
#include "q7zepa32.h"
#include "scratch_dir.h"
#include "server_fixture.h"
#include "wire_codec.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kRunSeconds = 2.0;

bool read_exact(int fd, uint8_t* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd, p + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// The echo: one thread per connection sends every framed message back.
void echo_serve(int fd) {
    uint8_t buf[8214];
    for (;;) {
        if (!read_exact(fd, buf, 2)) break;
        const size_t n = static_cast<size_t>((buf[0] << 8) | buf[1]);
        if (n < 2 || n > sizeof buf || !read_exact(fd, buf + 2, n - 2)) break;
        if (::send(fd, buf, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
    }
    ::close(fd);
}

int echo_listen(int* port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(s, 64);
    socklen_t len = sizeof sa;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    std::thread([s] {
        for (;;) {
            int c = ::accept(s, nullptr, nullptr);
            if (c < 0) return;
            int on = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::thread(echo_serve, c).detach();
        }
    }).detach();
    return s;
}

// Echo requests of the Info request's size until the deadline: the count.
long echo_client(int port, double seconds, double* usec_per_rt) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 0;
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    uint8_t msg[40] = {0x00, 10, 0x17, 0x43, 8, 0, 2, 0, 0, 0};
    long n = 0;
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (::send(s, msg, 10, MSG_NOSIGNAL) != 10 || !read_exact(s, msg, 10)) break;
        ++n;
    }
    if (usec_per_rt != nullptr && n > 0)
        *usec_per_rt = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / static_cast<double>(n);
    ::close(s);
    return n;
}

// Info 2 exchanges on one connection until the deadline: the count.
long server_client(int port, double seconds, double* usec_per_rt) {
    q7daPrm(DAPRM_SET_NETBIOS, 0);
    q7daPrm(DAPRM_SET_LOCAL, 0);
    q7daPrm(DAPRM_SET_TCP_PORT, port);
    const int h = q7netConnect("127.0.0.1");
    if (h < 0) return 0;
    long n = 0;
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    {
        zepa::ApiLock lock;
        uint8_t msg[64];
        while (Clock::now() < end) {
            const size_t len = zepa::wire::encode_info_request(msg, sizeof msg, 2, 0);
            if (zepa::net_exchange(h, msg, len, 38, nullptr, 6) != 0) break;
            ++n;
        }
    }
    if (usec_per_rt != nullptr && n > 0)
        *usec_per_rt = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / static_cast<double>(n);
    q7netDisConnect(-17);
    return n;
}

// `clients` processes running `fn`; requests per second of them all.
template <class F>
double throughput(int clients, F fn) {
    std::vector<std::pair<pid_t, int>> kids;
    for (int i = 0; i < clients; ++i) {
        int fds[2];
        if (::pipe(fds) != 0) return 0;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            long n = fn();
            ssize_t w = ::write(fds[1], &n, sizeof n);
            (void)w;
            _exit(0);
        }
        ::close(fds[1]);
        kids.emplace_back(pid, fds[0]);
    }
    long total = 0;
    for (auto& [pid, fd] : kids) {
        long n = 0;
        if (::read(fd, &n, sizeof n) == sizeof n) total += n;
        ::close(fd);
        ::waitpid(pid, nullptr, 0);
    }
    return static_cast<double>(total) / kRunSeconds;
}

}  // namespace

int main() {
    zepa::testing::ScratchDir dir;
    if (!dir.enter("netbench")) return 1;
    zepa::testing::ServerProcess server(dir.dir());
    if (!server.start()) {
        std::fprintf(stderr, "net_bench: the server did not start\n");
        return 1;
    }
    int echo_port = 0;
    echo_listen(&echo_port);
    const int port = server.port();

    double echo_rt = 0, server_rt = 0;
    echo_client(echo_port, 0.3, nullptr);  // warm-up
    echo_client(echo_port, kRunSeconds, &echo_rt);
    server_client(port, kRunSeconds, &server_rt);
    std::printf("net_bench: round trip  echo %.1f us  server %.1f us  ratio %.2f (goal <= 1.5)\n", echo_rt, server_rt,
                echo_rt > 0 ? server_rt / echo_rt : 0.0);
    for (int clients : {1, 8, 32}) {
        const double e = throughput(clients, [&] { return echo_client(echo_port, kRunSeconds, nullptr); });
        const double s = throughput(clients, [&] { return server_client(port, kRunSeconds, nullptr); });
        std::printf("net_bench: %2d clients  echo %9.0f req/s  server %9.0f req/s\n", clients, e, s);
    }
    server.stop();
    dir.leave();
    return 0;
}
