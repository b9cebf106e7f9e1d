// The client against a small fake server on loopback that sends chosen
// greetings and replies: refusals, other versions, small quotas, hostile
// frames.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "attach.h"
#include "net_conn.h"
#include "q7zepa32.h"

namespace {

// Accepts one connection, sends `greeting` (framed), then answers the first
// request with the raw bytes `reply` (framed or not, as given) and closes;
// without a reply it waits for the peer to close.
class FakeServer {
public:
    FakeServer(std::string greeting, std::string reply) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(listener_, 4);
        socklen_t len = sizeof sa;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this, greeting, reply] {
            int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0) return;
            std::string g = frame(greeting);
            ::send(c, g.data(), g.size(), MSG_NOSIGNAL);
            char buf[512];
            if (::recv(c, buf, sizeof buf, 0) > 0 && !reply.empty()) {
                ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            } else {
                while (::recv(c, buf, sizeof buf, 0) > 0) {
                }
            }
            ::close(c);
        });
    }
    ~FakeServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    static std::string frame(const std::string& m) {
        std::string f(2, '\0');
        f[0] = static_cast<char>((m.size() + 2) >> 8);
        f[1] = static_cast<char>(m.size() + 2);
        return f + m;
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

class NetFakeServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        q7daPrm(DAPRM_SET_NETBIOS, 0);
        q7daPrm(DAPRM_SET_LOCAL, 0);
    }
    void TearDown() override {
        q7netDisConnect(-17);
        q7daPrm(DAPRM_SET_TCP_PORT, 17770);
    }
};

TEST_F(NetFakeServerTest, GreetingsDecideTheConnection) {
    struct Case {
        std::string greeting;
        int rc;       // of the connect: a handle when >= 0
        int quota;    // kept from the greeting
    } cases[] = {
        {std::string("\x17\x42\x05\x40\x01", 5), 4 | 0x4000, 320},
        {std::string("\x17\x42\x05\x0A\x00", 5), 4 | 0x4000, 50},  // raised to 50
        {std::string("\x17\x42\x05\xFF\xFF", 5), 4 | 0x4000, 65535},
        {std::string("\x16\x42\x00", 3), -168, 0},               // refused
        {std::string("\x18\x42\x05\x40\x01", 5), -168, 0},
        {std::string("\x17\x42\x04\x40\x01", 5), -171, 0},       // another protocol version
    };
    for (const Case& c : cases) {
        FakeServer fake(c.greeting, "");
        q7daPrm(DAPRM_SET_TCP_PORT, fake.port());
        const int h = q7netConnect("127.0.0.1");
        EXPECT_EQ(h, c.rc);
        if (h >= 0) {
            zepa::ApiLock lock;
            EXPECT_EQ(zepa::net_quota(h), c.quota);
        }
        EXPECT_EQ(q7netDisConnect(-17), 0);
    }
}

TEST_F(NetFakeServerTest, HostileRepliesGiveErrorsAndFreeTheSlot) {
    const std::string greeting("\x17\x42\x05\x40\x01", 5);
    struct Case {
        std::string reply;
        int rc;
        bool slot_kept;
    } cases[] = {
        {FakeServer::frame(std::string("\xFF\x43", 2)), -176, true},        // not 0x17 0x42
        {FakeServer::frame(std::string("\x17\x42\x26", 3)), -176, true},    // ends before the result
        {std::string("\x00\x01", 2), -160, false},                          // prefix below 2
        {std::string("\xFF\xFF", 2), -160, false},                          // longer than the read size
        {std::string("\x00\x30\x17\x42", 4), -160, false},                  // closed in the middle
    };
    for (const Case& c : cases) {
        FakeServer fake(greeting, c.reply);
        q7daPrm(DAPRM_SET_TCP_PORT, fake.port());
        const int h = q7netConnect("127.0.0.1");
        ASSERT_GE(h, 0);
        unsigned char buf[64];
        EXPECT_EQ(q7netAdmServerInfo("127.0.0.1", 2, buf), c.rc);
        EXPECT_EQ(q7netDisConnect(h) == -169, !c.slot_kept);
        q7netDisConnect(-17);
    }
}

}  // namespace
