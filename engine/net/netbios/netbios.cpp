// The NetBIOS emulation (see netbios.h).
#include "netbios.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace zepa::nb {

namespace {

// The first message on a new session: the caller's 16-byte name and its 6-byte adapter address.
constexpr size_t kHelloSize = 22;
constexpr int kMaxNames = 64;

// The entry owns its listening socket, which is closed when the name is deleted.
struct Name {
    uint8_t bytes[16];
    uint8_t num;
    bool group;
    int listener;  // -1 for a group name
};

struct Session {
    int fd;
    uint8_t remote[16];
    uint8_t address[6];
};

// Guards the tables, the cancel marks and the counters below, and the completion fields of
// asynchronous requests. It is not recursive, so a function that takes it must not call another
// that does.
std::mutex g_mu;
std::map<uint8_t, Name> g_names;       // by name number
std::map<uint8_t, Session> g_sessions;  // by session number
// Requests that were asked to stop. wait_for takes the mark out when it sees it, and complete
// removes one that came too late.
std::set<NCB*> g_cancelled;
uint8_t g_next_num = 1, g_next_lsn = 1;
pid_t g_owner = 0;

// Names and sessions belong to the process that made them: a child made by
// fork starts with none (its copies of the sockets are closed), so it cannot
// answer as its parent.
void own_tables() {
    std::lock_guard<std::mutex> g(g_mu);
    const pid_t me = ::getpid();
    if (g_owner == me) return;
    if (g_owner != 0) {
        // The sockets are closed without a shutdown, because a shutdown would also end the
        // parent's use of the shared connection.
        for (auto& [num, n] : g_names)
            if (n.listener >= 0) ::close(n.listener);
        for (auto& [lsn, s] : g_sessions) ::close(s.fd);
        g_names.clear();
        g_sessions.clear();
        g_cancelled.clear();
    }
    g_owner = me;
}

// This computer's adapter address: the emulation's own, from the process.
void own_address(uint8_t out[6]) {
    // The lead byte 0x02 marks a locally administered address, and the process id fills the last
    // four bytes: process 4660 gives 02 00 00 00 12 34.
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    const uint8_t a[6] = {0x02, 0x00, static_cast<uint8_t>(pid >> 24), static_cast<uint8_t>(pid >> 16),
                          static_cast<uint8_t>(pid >> 8), static_cast<uint8_t>(pid)};
    std::memcpy(out, a, 6);
}

// Builds a Linux abstract socket address: the zero byte at the start of sun_path keeps the name
// out of the file system, and it disappears with its socket. Hex digits let any 16 bytes serve as
// a name.
socklen_t name_address(const uint8_t name[16], sockaddr_un* sa) {
    std::memset(sa, 0, sizeof *sa);
    sa->sun_family = AF_UNIX;
    char key[64];
    int n = std::snprintf(key, sizeof key, "q7netbios/0/");
    for (int i = 0; i < 16; ++i) n += std::snprintf(key + n, sizeof key - static_cast<size_t>(n), "%02x", name[i]);
    std::memcpy(sa->sun_path + 1, key, static_cast<size_t>(n));
    // The length must be exact, since each byte of an abstract name counts and no terminator ends
    // it. The key has 12 + 32 = 44 characters.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
}

// The units are half seconds, so 10 waits 5000 ms; 0 stands for the longest wait.
int wait_ms(uint8_t units) { return units == 0 ? kNbLongestWaitMs : units * 500; }

// The caller must hold g_mu, for the scan and for as long as it uses the pointer. The map is keyed
// by number, so a name is found by going through it.
Name* find_name(const uint8_t bytes[16]) {
    for (auto& [num, n] : g_names)
        if (std::memcmp(n.bytes, bytes, 16) == 0) return &n;
    return nullptr;
}

bool is_star(const uint8_t name[16]) { return name[0] == '*'; }

// The lock is held from the duplicate check to the insertion, so two threads cannot add the same
// name.
uint8_t add_name(NCB* ncb, bool group) {
    std::lock_guard<std::mutex> g(g_mu);
    if (ncb->name[0] == 0 || ncb->name[0] == '*') return NRC_NAMERR;
    if (Name* n = find_name(ncb->name)) {
        // The caller gets the number of the existing name together with the error.
        ncb->num = n->num;
        return NRC_DUPNAME;
    }
    if (static_cast<int>(g_names.size()) >= kMaxNames) return NRC_NAMTFUL;
    int fd = -1;
    if (!group) {
        fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return NRC_SYSTEM;
        struct sockaddr_un sa {};
        const socklen_t len = name_address(ncb->name, &sa);
        // The bind is what makes a name unique among processes: the second one to try gets
        // EADDRINUSE. A group name has no socket, so it can be shared but not listened on.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
            // Saved at once, because close may change errno.
            const int err = errno;
            ::close(fd);
            return err == EADDRINUSE ? NRC_INUSE : NRC_SYSTEM;
        }
        if (::listen(fd, 16) != 0) {
            ::close(fd);
            return NRC_SYSTEM;
        }
    }
    while (g_next_num == 0 || g_names.count(g_next_num) != 0) ++g_next_num;
    Name n {};
    std::memcpy(n.bytes, ncb->name, 16);
    // The counter wraps from 255 to 0, which the search above skips. With at most 64 names a free
    // number is always found.
    n.num = g_next_num++;
    n.group = group;
    n.listener = fd;
    g_names[n.num] = n;
    ncb->num = n.num;
    return NRC_GOODRET;
}

uint8_t del_name(NCB* ncb) {
    std::lock_guard<std::mutex> g(g_mu);
    Name* n = find_name(ncb->name);
    if (n == nullptr) return NRC_NOWILD;
    // Closing the listener frees the name for other processes. Sessions already accepted have
    // sockets of their own and go on.
    if (n->listener >= 0) ::close(n->listener);
    g_names.erase(n->num);
    return NRC_GOODRET;
}

// A new session on `fd`; NRC_NORES when all numbers are taken.
uint8_t open_session(NCB* ncb, int fd, const uint8_t remote[16], const uint8_t address[6]) {
    // Takes ownership of the socket and closes it when no session can be made, so callers must not
    // close it after a failure.
    std::lock_guard<std::mutex> g(g_mu);
    if (static_cast<int>(g_sessions.size()) >= kNbMaxSessions) {
        ::close(fd);
        return NRC_NORES;
    }
    // Numbers 0 and 255 are not given out: after 254 the search goes on at 1. It ends only if the
    // limit above leaves a number free.
    while (g_next_lsn == 0 || g_next_lsn == 255 || g_sessions.count(g_next_lsn) != 0)
        g_next_lsn = static_cast<uint8_t>(g_next_lsn + 1);
    Session s {};
    s.fd = fd;
    std::memcpy(s.remote, remote, 16);
    std::memcpy(s.address, address, 6);
    ncb->lsn = g_next_lsn++;
    g_sessions[ncb->lsn] = s;
    return NRC_GOODRET;
}

// Hands out the descriptor and releases the lock, so that a waiting send or receive does not hold
// up other commands.
int session_fd(uint8_t lsn) {
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_sessions.find(lsn);
    return it == g_sessions.end() ? -1 : it->second.fd;
}

// Waits for `events` up to `ms`, in slices, so a cancel is seen: 1 ready,
// 0 time-out, -1 cancelled or failed.
int wait_for(int fd, short events, int ms, NCB* ncb) {
    // A steady clock, so setting the system time neither shortens nor extends the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(g_mu);
            // The erase both tests for the mark and consumes it, so one cancel stops one wait.
            if (g_cancelled.erase(ncb) != 0) return -1;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return 0;
        struct pollfd p {fd, events, 0};
        // A wait of 250 ms is cut into about 100, 100 and 50, so a cancel is seen within about a
        // tenth of a second.
        const int rc = ::poll(&p, 1, static_cast<int>(left < 100 ? left : 100));
        // Errors and hang-ups also count as ready; the send, receive or accept that follows
        // reports them.
        if (rc > 0) return 1;
        if (rc < 0 && errno != EINTR) return -1;
    }
}

// Connects to the socket of the called name and introduces itself with the hello. The connect can
// succeed while the other side has not accepted yet, so success does not show that a listen took
// the call.
uint8_t call(NCB* ncb) {
    uint8_t own[16];
    std::memcpy(own, ncb->name, 16);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return NRC_SYSTEM;
    struct sockaddr_un sa {};
    const socklen_t len = name_address(ncb->callname, &sa);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
        ::close(fd);
        return NRC_NOCALL;
    }
    uint8_t hello[kHelloSize];
    std::memcpy(hello, own, 16);
    own_address(hello + 16);
    // Without MSG_NOSIGNAL a peer that has already closed would raise SIGPIPE and could end the
    // process.
    if (::send(fd, hello, sizeof hello, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof hello)) {
        ::close(fd);
        return NRC_NOCALL;
    }
    // The listener sends nothing back, so its address stays zero in the caller's session.
    uint8_t none[6] = {};
    return open_session(ncb, fd, ncb->callname, none);
}

uint8_t listen_for(NCB* ncb) {
    int listener = -1;
    {
        // The lock covers the lookup only. Held through the wait, it would block the very cancel
        // that ends a listen.
        std::lock_guard<std::mutex> g(g_mu);
        Name* n = find_name(ncb->name);
        if (n == nullptr || n->listener < 0) return NRC_NOWILD;
        listener = n->listener;
    }
    for (;;) {
        // A listen waits for its caller as long as it takes, until cancelled.
        const int ready = wait_for(listener, POLLIN, kNbLongestWaitMs, ncb);
        if (ready < 0) return NRC_CMDCAN;
        if (ready == 0) continue;
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // The listener does not block: when two listens wake for one caller, the slower gets
            // EAGAIN and waits again.
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
            return NRC_SYSTEM;
        }
        // The caller's hello, bounded: a silent caller is dropped.
        uint8_t hello[kHelloSize + 1];
        struct pollfd p {fd, POLLIN, 0};
        const ssize_t n = ::poll(&p, 1, 5000) == 1 ? ::recv(fd, hello, sizeof hello, MSG_DONTWAIT) : -1;
        // The buffer has one byte more than a hello, so a longer message shows up as 23 bytes and
        // is refused along with short ones.
        if (n != static_cast<ssize_t>(kHelloSize)) {
            ::close(fd);
            continue;
        }
        const uint8_t rc = open_session(ncb, fd, hello, hello + 16);
        // The called name is an output here: it tells who called and does not filter callers.
        if (rc == NRC_GOODRET) std::memcpy(ncb->callname, hello, 16);
        return rc;
    }
}

uint8_t send_msg(NCB* ncb) {
    const int fd = session_fd(ncb->lsn);
    if (fd < 0) return NRC_SNUMOUT;
    const int ready = wait_for(fd, POLLOUT, wait_ms(ncb->sto), ncb);
    if (ready < 0) return NRC_CMDCAN;
    if (ready == 0) return NRC_CMDTMO;
    // The socket keeps message boundaries, so one send is one message. MSG_DONTWAIT is needed
    // because another thread may have used up the room since the wait.
    const ssize_t n = ::send(fd, ncb->buffer, ncb->length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(ncb->length)) return NRC_GOODRET;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? NRC_CMDTMO : NRC_SCLOSED;
}

uint8_t recv_msg(NCB* ncb) {
    const int fd = session_fd(ncb->lsn);
    if (fd < 0) return NRC_SNUMOUT;
    const int ready = wait_for(fd, POLLIN, wait_ms(ncb->rto), ncb);
    if (ready < 0) return NRC_CMDCAN;
    if (ready == 0) return NRC_CMDTMO;
    // MSG_TRUNC makes recv report the full size of the message: 300 bytes for a buffer of 200
    // return 300, which the check below turns into NRC_INCOMP with the length field unchanged.
    const ssize_t n = ::recv(fd, ncb->buffer, ncb->length, MSG_DONTWAIT | MSG_TRUNC);
    if (n == 0) return NRC_SCLOSED;  // every message has at least one byte
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? NRC_CMDTMO : NRC_SCLOSED;
    if (n > ncb->length) return NRC_INCOMP;  // the rest of it is lost
    ncb->length = static_cast<uint16_t>(n);
    return NRC_GOODRET;
}

uint8_t hangup(NCB* ncb) {
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_sessions.find(ncb->lsn);
    if (it == g_sessions.end()) return NRC_SNUMOUT;
    // Shut down first: a receive or send of another thread wakes at once.
    ::shutdown(it->second.fd, SHUT_RDWR);
    ::close(it->second.fd);
    g_sessions.erase(it);
    return NRC_GOODRET;
}

void put_u16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// A name beginning with '*' asks for this adapter: a head of 12 bytes, then 18 for each name.
// Another name is looked up among the remote ends of this process's sessions and yields just the
// head.
uint8_t adapter_status(NCB* ncb) {
    std::lock_guard<std::mutex> g(g_mu);
    if (ncb->buffer == nullptr || ncb->length < 12) return NRC_BUFLEN;
    std::memset(ncb->buffer, 0, ncb->length);
    if (!is_star(ncb->callname)) {
        for (auto& [lsn, s] : g_sessions) {
            if (std::memcmp(s.remote, ncb->callname, 16) != 0) continue;
            std::memcpy(ncb->buffer, s.address, 6);
            ncb->length = 12;
            return NRC_GOODRET;
        }
        return NRC_CMDTMO;  // nobody of that name answers here
    }
    own_address(ncb->buffer);
    put_u16(ncb->buffer + 6, 255);
    put_u16(ncb->buffer + 8, kNbMaxSessions);
    put_u16(ncb->buffer + 10, static_cast<unsigned>(g_names.size()));
    size_t at = 12;
    for (auto& [num, n] : g_names) {
        // The names that fit stay in the buffer, and the count at offset 10 still gives their full
        // number. A table of 64 names needs 12 + 64 * 18 = 1164 bytes.
        if (at + 18 > ncb->length) return NRC_INCOMP;
        std::memcpy(ncb->buffer + at, n.bytes, 16);
        ncb->buffer[at + 16] = n.num;
        ncb->buffer[at + 17] = n.group ? 0x80 : 0;
        at += 18;
    }
    ncb->length = static_cast<uint16_t>(at);
    return NRC_GOODRET;
}

uint8_t cancel(NCB* ncb) {
    // The buffer field of a cancel request holds the address of the request to stop.
    NCB* target = reinterpret_cast<NCB*>(ncb->buffer);
    if (target == nullptr) return NRC_ILLCMD;
    std::lock_guard<std::mutex> g(g_mu);
    // complete changes this field under the same lock, so a request cannot finish between the
    // check and the mark.
    if (target->cmd_cplt != NRC_PENDING) return NRC_ILLCMD;  // nothing left to cancel
    g_cancelled.insert(target);
    return NRC_GOODRET;
}

uint8_t run(NCB* ncb) {
    // Comes before the commands, so a forked child does not work with its parent's tables.
    own_tables();
    // The enumeration is exempt because it is how a caller learns which adapter number to use.
    if (ncb->lana_num != 0 && (ncb->command & 0x7F) != NCBENUM) return NRC_BRIDGE;
    switch (ncb->command & 0x7F) {
        case NCBENUM:
            if (ncb->buffer == nullptr || ncb->length < 2) return NRC_BUFLEN;
            ncb->buffer[0] = 1;  // one adapter: LANA 0
            ncb->buffer[1] = 0;
            return NRC_GOODRET;
        case NCBRESET:
            // A reset reports success and leaves names and sessions as they are.
            return NRC_GOODRET;
        case NCBADDNAME:
            return add_name(ncb, false);
        case NCBADDGRNAME:
            return add_name(ncb, true);
        case NCBDELNAME:
            return del_name(ncb);
        case NCBCALL:
            return call(ncb);
        case NCBLISTEN:
            return listen_for(ncb);
        case NCBSEND:
            return send_msg(ncb);
        case NCBRECV:
            return recv_msg(ncb);
        case NCBHANGUP:
            return hangup(ncb);
        case NCBASTAT:
            return adapter_status(ncb);
        case NCBCANCEL:
            return cancel(ncb);
        case NCBDGSEND:
            return NRC_GOODRET;
        default:
            return NRC_ILLCMD;
    }
}

void complete(NCB* ncb, uint8_t rc) {
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_cancelled.erase(ncb);
        ncb->retcode = rc;
        // Written after retcode, so that cmd_cplt leaves its pending value last.
        ncb->cmd_cplt = rc;
    }
    // Called after the lock is released, because the callback may issue another command, which
    // would wait for g_mu forever.
    if (ncb->post != nullptr) ncb->post(ncb);
}

}  // namespace

// "SERVER" becomes its 6 letters, 9 blanks and a zero byte. Longer names are cut to 15 before the
// zero; with fill16, a name of 16 or more gives its first 16 bytes and no zero. Null counts as
// empty.
void nb_name16(const char* name, uint8_t out[16], bool fill16) {
    const size_t len = name == nullptr ? 0 : std::strlen(name);
    std::memset(out, ' ', 15);
    out[15] = 0;
    if (fill16 && len >= 16) {
        std::memcpy(out, name, 16);
        return;
    }
    std::memcpy(out, name, len < 15 ? len : 15);
}

uint8_t Netbios(NCB* ncb) {
    if (ncb == nullptr) return NRC_ILLCMD;
    if ((ncb->command & NCB_ASYNCH) == 0) {
        const uint8_t rc = run(ncb);
        ncb->retcode = ncb->cmd_cplt = rc;
        return rc;
    }
    {
        std::lock_guard<std::mutex> g(g_mu);
        // Set before the thread starts; otherwise a fast command could finish first and have its
        // result overwritten by the pending value.
        ncb->retcode = ncb->cmd_cplt = NRC_PENDING;
    }
    // The thread holds just the pointer, so the caller must keep the request and its buffer alive
    // until it completes.
    std::thread([ncb] { complete(ncb, run(ncb)); }).detach();
    return NRC_PENDING;
}

}  // namespace zepa::nb
