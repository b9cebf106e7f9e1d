// The client's half of the local-server transport (see xport_local.h).
#include "xport_local.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "wire_local.h"

namespace zepa {

namespace {

using Clock = std::chrono::steady_clock;

// Sends one notice and waits for its answer (and descriptor).
bool ask(int ctl, uint32_t msg, int32_t wparam, int32_t lparam, int32_t* answer, int* fd, int timeout_ms) {
    uint8_t bytes[wire::kLocalNoticeSize];
    wire::encode_local_notice({msg, wparam, lparam}, bytes);
    ssize_t n;
    do {
        n = ::send(ctl, bytes, sizeof bytes, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof bytes)) return false;
    return wire::recv_local_answer(ctl, answer, fd, timeout_ms);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

bool local_connect(const char* server, LocalLink& link, int timeout_ms) {
    local_close(link);
    struct sockaddr_un sa {};
    const socklen_t len = wire::local_server_address(server, &sa);
    link.ctl = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (link.ctl < 0) return false;
    int32_t token = 0, rd_ok = 0, wr_ok = 0, channel = -1;
    const int32_t pid = static_cast<int32_t>(::getpid());
    // Whoever holds the name must be our user or root: another user's
    // process could otherwise pose as the server and read our requests.
    bool ok = ::connect(link.ctl, reinterpret_cast<sockaddr*>(&sa), len) == 0 &&
              wire::local_peer_trusted(link.ctl) &&
              ask(link.ctl, wire::LOCAL_SLOT, 0, 0, &token, nullptr, timeout_ms) && token != 0 &&
              ask(link.ctl, wire::LOCAL_RDPIPE, token, pid, &rd_ok, &link.rd, timeout_ms) &&
              ask(link.ctl, wire::LOCAL_WRPIPE, token, pid, &wr_ok, &link.wr, timeout_ms) &&
              ask(link.ctl, wire::LOCAL_ACCEPT, token, 0, &channel, nullptr, timeout_ms);
    ok = ok && rd_ok != 0 && wr_ok != 0 && link.rd >= 0 && link.wr >= 0 && channel >= 0;
    if (!ok) {
        local_close(link);
        return false;
    }
    link.channel = channel;
    return true;
}

int local_send(LocalLink& link, const void* msg, size_t length, int timeout_ms) {
    if (link.wr < 0 || link.channel < 0) return -1;
    ssize_t n;
    do {
        n = ::send(link.wr, msg, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(length)) return -1;
    // The server is busy until it has armed its next receive: ask again,
    // with a growing pause so the wait costs no CPU, and give up in time.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int pause_ms = 1;
    for (;;) {
        int32_t answer = 0;
        if (!ask(link.ctl, wire::LOCAL_DATA, link.channel, static_cast<int32_t>(length), &answer, nullptr,
                 timeout_ms))
            return -1;
        if (answer != wire::kLocalBusy) return answer >= 0 ? 0 : -1;
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        if (pause_ms < 10) ++pause_ms;
    }
}

int local_recv(LocalLink& link, void* buf, size_t size, int timeout_ms) {
    if (link.rd < 0) return -1;
    struct pollfd p {link.rd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return -1;
    ssize_t n;
    do {
        n = ::recv(link.rd, buf, size, MSG_DONTWAIT | MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    // 0 is the end of the stream: every message has at least two bytes.
    if (n <= 0 || static_cast<size_t>(n) > size) return -1;
    return static_cast<int>(n);
}

void local_close(LocalLink& link) {
    if (link.ctl >= 0 && link.channel >= 0) {
        uint8_t bytes[wire::kLocalNoticeSize];
        wire::encode_local_notice({wire::LOCAL_DATA, link.channel, -1}, bytes);
        ssize_t n = ::send(link.ctl, bytes, sizeof bytes, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)n;
    }
    link.channel = -1;
    close_fd(link.rd);
    close_fd(link.wr);
    close_fd(link.ctl);
}

}  // namespace zepa
