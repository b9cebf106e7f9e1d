// The client's transports against a real q7servnt: the local server by name
// and TCP by address give the same results for the same requests; the pipe
// hand-over's names, its peer check and its bounds.
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "attach.h"
#include "net_conn.h"
#include "q7zepa32.h"
#include "scratch_dir.h"
#include "server_fixture.h"
#include "wire_codec.h"
#include "wire_local.h"
#include "xport_local.h"

namespace {

using zepa::LocalLink;
using zepa::testing::ScratchDir;
using zepa::testing::ServerProcess;

class NetTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.enter("nettr"));
        q7daPrm(DAPRM_SET_NETBIOS, 0);
        q7daPrm(DAPRM_SET_LOCAL, 1);
    }
    void TearDown() override {
        q7netDisConnect(-17);
        q7daPrm(DAPRM_SET_TCP_PORT, 17770);
        q7daPrm(DAPRM_SET_LOCAL, 0);
        dir_.leave();
    }
    void start(ServerProcess& s) {
        ASSERT_TRUE(s.start()) << s.log();
        q7daPrm(DAPRM_SET_TCP_PORT, s.port());
    }
    ScratchDir dir_;
};

// The server thread logs an end a moment after the I/O thread closed it.
bool log_shows(const ServerProcess& server, const std::string& text) {
    for (int i = 0; i < 300; ++i) {
        if (server.log().find(text) != std::string::npos) return true;
        ::usleep(10000);
    }
    return false;
}

// The results of one fixed sequence of requests, as text, so that two
// transports can be compared whole.
std::string run_requests(const std::string& server, const std::string& password) {
    std::string out;
    auto add = [&](const char* what, long v) { out += std::string(what) + "=" + std::to_string(v) + " "; };
    const char* s = server.c_str();
    const int h = q7netConnect(s);
    add("connect", h);
    uint8_t status[64] = {};
    add("info2", q7netAdmServerInfo(s, 2, status));
    uint8_t reply[64] = {};
    std::memcpy(reply + 8, status, 30);
    const auto st = zepa::wire::decode_status(reply, sizeof reply);
    add("version", st.version);
    add("connected", st.connected);
    add("max", st.max_clients);
    add("login-wrong", q7_login(s, "wrong"));
    const int admin = q7_login(s, password.c_str());
    add("login", admin);
    add("setstat", q7_setstat(admin, 0x10));
    add("logout", q7_logout(admin));
    int32_t budget = 0;
    add("info0", q7netAdmServerInfo(s, 0, &budget));
    add("disconnect", q7netDisConnect(h));
    add("again", q7netDisConnect(h));
    return out;
}

std::string first_client_name(const std::string& server) {
    char names[16 * 240] = {};
    if (q7netAdmServerInfo(server.c_str(), 3, names) < 1) return "";
    return std::string(names, 15);
}

TEST_F(NetTransportTest, SameRequestsSameResultsOverEachTransport) {
    // MAXCLIENTS 10: the local transport alone would also offer 10 slots.
    ServerProcess server(dir_.dir(), "PIPE=1\nNETBIOS=1\nMAXCLIENTS=10\n");
    start(server);
    const std::string client = "NBC" + std::to_string(::getpid());
    struct Row {
        const char* transport;
        std::string server;
        std::string name_prefix;
        int local, netbios;  // the client's switches
    } rows[] = {
        {"local by name", server.name(), "LOCAL_PIPE_", 1, 0},
        {"TCP by address", "127.0.0.1", "7f000001:", 1, 0},
        // The server's name is no host name: TCP finds nothing, NetBIOS calls it.
        {"NetBIOS by name", server.name(), client, 0, 1},
    };
    std::string expected;
    for (const Row& r : rows) {
        q7daPrm(DAPRM_SET_LOCAL, r.local);
        q7daPrm(DAPRM_SET_NETBIOS, r.netbios);
        if (r.netbios != 0) {
            zepa::ApiLock lock;
            ASSERT_EQ(zepa::net_register_name(client.c_str()), 0);
        }
        const int h = q7netConnect(r.server.c_str());
        ASSERT_GE(h, 0) << r.transport;
        EXPECT_EQ(first_client_name(r.server).substr(0, r.name_prefix.size()), r.name_prefix) << r.transport;
        EXPECT_EQ(q7netDisConnect(h), 0);
        const std::string got = run_requests(r.server, server.password());
        if (expected.empty()) expected = got;
        EXPECT_EQ(got, expected) << r.transport;
        if (r.netbios != 0) {
            zepa::ApiLock lock;
            EXPECT_EQ(zepa::net_drop_name(nullptr), 0);
        }
    }
    EXPECT_NE(expected.find("login-wrong=-303"), std::string::npos) << expected;
    EXPECT_NE(expected.find("connected=1 "), std::string::npos) << expected;
    const std::string log = server.log();
    EXPECT_NE(log.find("    connect LOCAL_PIPE_01"), std::string::npos);
    EXPECT_TRUE(log_shows(server, " disconnect LOCAL_PIPE_"));
    EXPECT_TRUE(log_shows(server, " disconnect " + client));
    EXPECT_EQ(server.stop(), 0);  // every transport's commands drained at the stop
}

TEST_F(NetTransportTest, WithoutPipesTheLocalClientFallsThroughToTcpAndOffGivesNoServer) {
    ServerProcess server(dir_.dir());  // PIPE defaults to 0: the hand-over is refused
    start(server);
    // The name is no host name, so nothing but the local server could serve it.
    EXPECT_EQ(q7netConnect(server.name().c_str()), -170);
    const int h = q7netConnect("127.0.0.1");
    ASSERT_GE(h, 0);
    EXPECT_EQ(first_client_name("127.0.0.1").substr(0, 9), "7f000001:");
    q7netDisConnect(h);

    ScratchDir other;
    ASSERT_TRUE(other.enter("nettr2"));
    ServerProcess piped(other.dir(), "PIPE=1\n");
    start(piped);
    q7daPrm(DAPRM_SET_LOCAL, 0);
    EXPECT_EQ(q7netConnect(piped.name().c_str()), -170);  // switched off in the client
}

std::string greeting(LocalLink& link) {
    uint8_t buf[16];
    const int n = zepa::local_recv(link, buf, sizeof buf, 5000);
    return n < 0 ? "" : std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
}

TEST_F(NetTransportTest, HundredLocalClientsInARowLeaveTheHeldOneAlone) {
    ServerProcess server(dir_.dir(), "PIPE=1\n");
    start(server);
    const int held = q7netConnect(server.name().c_str());
    ASSERT_GE(held, 0);
    EXPECT_EQ(first_client_name(server.name()), "LOCAL_PIPE_01  ");
    // 100 more: the counter wraps through 98, 0 and back to 1, which the
    // held client still carries.
    for (int i = 0; i < 100; ++i) {
        LocalLink link;
        ASSERT_TRUE(zepa::local_connect(server.name().c_str(), link, 5000)) << i;
        ASSERT_EQ(greeting(link).substr(0, 2), "\x17\x42") << i;
        zepa::local_close(link);
    }
    uint8_t status[64] = {};
    EXPECT_EQ(q7netAdmServerInfo(server.name().c_str(), 2, status), 0);  // the held one still answers
    const std::string log = server.log();
    EXPECT_EQ(log.find("abort-dupl"), std::string::npos);
    EXPECT_NE(log.find("connect LOCAL_PIPE_00"), std::string::npos);
    EXPECT_NE(log.find("connect LOCAL_PIPE_98"), std::string::npos);
    EXPECT_TRUE(log_shows(server, "connect LOCAL_PIPE_02"));
    EXPECT_EQ(q7netDisConnect(held), 0);
}

// A raw control connection, for notices the client library never sends.
struct RawLocal {
    explicit RawLocal(const std::string& name) {
        fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        struct sockaddr_un sa {};
        const socklen_t len = zepa::wire::local_server_address(name, &sa);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~RawLocal() {
        if (fd >= 0) ::close(fd);
    }
    // The answer, or INT32_MIN when the server closed or said nothing.
    int32_t ask(uint32_t msg, int32_t w, int32_t l, int* got_fd = nullptr) {
        uint8_t b[zepa::wire::kLocalNoticeSize];
        zepa::wire::encode_local_notice({msg, w, l}, b);
        if (::send(fd, b, sizeof b, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof b)) return INT32_MIN;
        int32_t a = 0;
        int d = -1;
        if (!zepa::wire::recv_local_answer(fd, &a, &d, 3000)) return INT32_MIN;
        if (got_fd != nullptr) {
            *got_fd = d;
        } else if (d >= 0) {
            ::close(d);
        }
        return a;
    }
    int fd = -1;
};

TEST_F(NetTransportTest, HandOverChecksTokensChannelsAndCounts) {
    ServerProcess server(dir_.dir(), "PIPE=1\n");
    start(server);
    RawLocal c(server.name());
    ASSERT_GE(c.fd, 0);
    EXPECT_EQ(c.ask(zepa::wire::LOCAL_RDPIPE, 1, 0), 0);  // no token yet
    const int32_t token = c.ask(zepa::wire::LOCAL_SLOT, 0, 0);
    ASSERT_GT(token, 0);
    EXPECT_EQ(c.ask(zepa::wire::LOCAL_SLOT, 0, 0), 0);  // one hand-over per connection
    EXPECT_EQ(c.ask(zepa::wire::LOCAL_WRPIPE, token + 1, 0), 0);
    int rd = -1, wr = -1;
    EXPECT_EQ(c.ask(zepa::wire::LOCAL_RDPIPE, token, 0, &rd), 1);
    EXPECT_EQ(c.ask(zepa::wire::LOCAL_WRPIPE, token, 0, &wr), 1);
    ASSERT_GE(rd, 0);
    ASSERT_GE(wr, 0);
    EXPECT_EQ(c.ask(zepa::wire::LOCAL_DATA, 0, 4), zepa::wire::kLocalStale);  // not accepted yet
    const int32_t channel = c.ask(zepa::wire::LOCAL_ACCEPT, token, 0);
    ASSERT_GE(channel, 0);
    EXPECT_EQ(channel >> 16, 1);  // the first pipe number
    // The greeting was in the pipe before the accept's answer.
    uint8_t buf[64];
    EXPECT_EQ(::recv(rd, buf, sizeof buf, MSG_DONTWAIT), 5);
    EXPECT_EQ(c.ask(zepa::wire::LOCAL_DATA, channel + 65536, 2), zepa::wire::kLocalStale);

    // Two requests written back to back: each notice takes exactly one.
    uint8_t chck[2];
    zepa::wire::encode_chck(chck, sizeof chck);
    uint8_t info[32];
    const size_t info_len = zepa::wire::encode_info_request(info, sizeof info, 2, 0);
    ASSERT_EQ(::send(wr, info, info_len, 0), static_cast<ssize_t>(info_len));
    ASSERT_EQ(::send(wr, info, info_len, 0), static_cast<ssize_t>(info_len));
    EXPECT_EQ(c.ask(zepa::wire::LOCAL_DATA, channel, static_cast<int32_t>(info_len)), static_cast<int32_t>(info_len));
    struct pollfd p {rd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    EXPECT_GT(::recv(rd, buf, sizeof buf, 0), 8);
    int32_t a = zepa::wire::kLocalBusy;
    for (int i = 0; i < 200 && a == zepa::wire::kLocalBusy; ++i)
        a = c.ask(zepa::wire::LOCAL_DATA, channel, static_cast<int32_t>(info_len));
    EXPECT_EQ(a, static_cast<int32_t>(info_len));
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    EXPECT_GT(::recv(rd, buf, sizeof buf, 0), 8);

    // A count that does not match what is in the pipe ends the session.
    ASSERT_EQ(::send(wr, chck, sizeof chck, 0), 2);
    for (int i = 0; i < 200 && a != zepa::wire::kLocalShortRead; ++i) a = c.ask(zepa::wire::LOCAL_DATA, channel, 3);
    EXPECT_EQ(a, zepa::wire::kLocalShortRead);
    EXPECT_EQ(::poll(&p, 1, 3000), 1);
    EXPECT_EQ(::recv(rd, buf, sizeof buf, 0), 0);  // the server closed its end
    ::close(rd);
    ::close(wr);
    EXPECT_TRUE(log_shows(server, "abort-sess LOCAL_PIPE_01")) << server.log();
}

TEST_F(NetTransportTest, ALocalClientFindingTheTableFullLearnsAtOnce) {
    ServerProcess server(dir_.dir(), "PIPE=1\nMAXCLIENTS=10\n");
    start(server);
    std::vector<std::unique_ptr<zepa::testing::RawClient>> tcp;
    for (int i = 0; i < 10; ++i) {
        tcp.push_back(std::make_unique<zepa::testing::RawClient>(server.port()));
        ASSERT_EQ(tcp.back()->recv_message().size(), 5u) << i;
    }
    // The hang-up answers the accept (channel 0): the client reads no
    // greeting, rather than waiting for an answer that never comes.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(q7netConnect(server.name().c_str()), -168);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    tcp.pop_back();
    for (int i = 0; i < 300; ++i) {
        const int h = q7netConnect(server.name().c_str());
        if (h >= 0) {
            EXPECT_EQ(first_client_name(server.name()).substr(0, 9), "7f000001:");
            q7netDisConnect(h);
            break;
        }
        ASSERT_LT(i, 299) << "a freed slot takes the local client";
        ::usleep(10000);
    }
}

TEST_F(NetTransportTest, ALocalClientOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as a second user";
    ServerProcess server(dir_.dir(), "PIPE=1\n");
    start(server);
    const struct passwd* nobody = ::getpwnam("nobody");
    const uid_t other = nobody != nullptr ? nobody->pw_uid : 65534;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(other) != 0 || ::setuid(other) != 0) _exit(3);
        RawLocal c(server.name());
        if (c.fd < 0) _exit(4);
        // The server drops the connection without a token.
        _exit(c.ask(zepa::wire::LOCAL_SLOT, 0, 0) == INT32_MIN ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Our own user is still served.
    const int h = q7netConnect(server.name().c_str());
    EXPECT_GE(h, 0);
    q7netDisConnect(h);
}

TEST_F(NetTransportTest, AServerNameHeldByAnotherUserIsNotTrusted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hold a name as a second user";
    const struct passwd* nobody = ::getpwnam("nobody");
    const uid_t other = nobody != nullptr ? nobody->pw_uid : 65534;
    const std::string name = "POSER" + std::to_string(::getpid());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A process of another user that binds the name and answers every
        // notice with a token, as a server would.
        if (::setgid(other) != 0 || ::setuid(other) != 0) _exit(3);
        int s = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        struct sockaddr_un sa {};
        const socklen_t len = zepa::wire::local_server_address(name, &sa);
        if (::bind(s, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(s, 4) != 0) _exit(4);
        if (::write(ready[1], "x", 1) != 1) _exit(5);
        for (;;) {
            int c = ::accept(s, nullptr, nullptr);
            uint8_t b[12];
            while (c >= 0 && ::recv(c, b, sizeof b, 0) == 12) zepa::wire::send_local_answer(c, 1);
            if (c >= 0) ::close(c);
        }
    }
    char x;
    ASSERT_EQ(::read(ready[0], &x, 1), 1);
    LocalLink link;
    EXPECT_FALSE(zepa::local_connect(name.c_str(), link, 2000));
    EXPECT_LT(link.ctl, 0);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
