// The local-server transport's addresses, notices and answers (see wire_local.h).
#include "wire_local.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zepa::wire {

namespace {

// Builds the abstract socket address, packs notices byte by byte so host byte order plays no part,
// and passes a four-byte answer with at most one descriptor beside it. A notice is a plain buffer
// for the caller to send, while the answer functions do their own socket calls. send_local_answer
// and recv_local_answer mirror each other: one attaches a descriptor as SCM_RIGHTS, the other
// takes it out and gives the caller ownership only when the whole answer is good.
void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

socklen_t local_server_address(const std::string& server_name, sockaddr_un* out) {
    std::memset(out, 0, sizeof *out);
    out->sun_family = AF_UNIX;
    std::string key = "q7servnt/" + server_name;
    // The extra byte is the leading zero. With Linux's 108-byte sun_path, the 9-character prefix
    // leaves room for names of up to 98 characters; longer ones take the hashed form of 26.
    if (key.size() + 1 > sizeof out->sun_path) {
        uint64_t h = 1469598103934665603ull;
        for (unsigned char ch : server_name) h = (h ^ ch) * 1099511628211ull;
        char hex[24];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
        key = std::string("q7servnt/#") + hex;
    }
    // sun_path[0] stays 0: the abstract namespace, no file in the file system.
    std::memcpy(out->sun_path + 1, key.data(), key.size());
    // Abstract names are compared over this exact length, so passing sizeof(sockaddr_un) to bind
    // or connect would make the zero padding part of the name and the two sides would not meet.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());
}

void encode_local_notice(const LocalNotice& n, uint8_t out[kLocalNoticeSize]) {
    put_u32(out, n.msg);
    put_u32(out + 4, static_cast<uint32_t>(n.wparam));
    put_u32(out + 8, static_cast<uint32_t>(n.lparam));
}

LocalNotice decode_local_notice(const uint8_t in[kLocalNoticeSize]) {
    LocalNotice n;
    n.msg = get_u32(in);
    n.wparam = static_cast<int32_t>(get_u32(in + 4));
    // A negative value survives the trip: -1 is sent as FF FF FF FF and this cast brings back -1.
    n.lparam = static_cast<int32_t>(get_u32(in + 8));
    return n;
}

bool local_peer_trusted(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid() || cred.uid == 0;
}

bool send_local_answer(int sock, int32_t answer, int fd) {
    uint8_t bytes[4];
    put_u32(bytes, static_cast<uint32_t>(answer));
    struct iovec iov {bytes, sizeof bytes};
    struct msghdr mh {};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // Without a descriptor the control fields stay null and zero, so only the four bytes travel.
    // The descriptor is not closed here; the caller still owns its copy after sending.
    if (fd >= 0) {
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        struct cmsghdr* cm = CMSG_FIRSTHDR(&mh);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cm), &fd, sizeof fd);
    }
    for (;;) {
        // MSG_NOSIGNAL turns a peer that has gone into an error return; otherwise SIGPIPE could
        // end the process.
        const ssize_t n = ::sendmsg(sock, &mh, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(sizeof bytes)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

bool recv_local_answer(int sock, int32_t* answer, int* fd, int timeout_ms) {
    if (fd != nullptr) *fd = -1;
    struct pollfd p {sock, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return false;
    // Twice the size of an answer, so that a message that is too long shows up as a count other
    // than 4.
    uint8_t bytes[8];
    struct iovec iov {bytes, sizeof bytes};
    struct msghdr mh {};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    // Zeroed because the loop below also runs after a failed recvmsg, and must then find no
    // SCM_RIGHTS header.
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(sock, &mh, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // Every descriptor that came is taken, so none leaks, even when the
    // answer itself is bad.
    int got = -1;
    for (struct cmsghdr* cm = CMSG_FIRSTHDR(&mh); cm != nullptr; cm = CMSG_NXTHDR(&mh, cm)) {
        if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int d;
            std::memcpy(&d, CMSG_DATA(cm) + i * sizeof(int), sizeof d);
            // Keeps the first descriptor if the caller asked for one and closes the others at
            // once.
            if (got < 0 && fd != nullptr) got = d;
            else ::close(d);
        }
    }
    // A count of 0 is a closed connection. The kept descriptor is closed here because *fd is still
    // -1 and the caller would never learn of it.
    if (n != 4 || (mh.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        if (got >= 0) ::close(got);
        return false;
    }
    *answer = static_cast<int32_t>(get_u32(bytes));
    // May still be -1 on success, when the answer came without a descriptor.
    if (fd != nullptr) *fd = got;
    return true;
}

}  // namespace zepa::wire
