// Connections, server information and the administrator's login through the
// exported functions, against a real q7servnt on a loopback port.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "q7zepa32.h"
#include "scratch_dir.h"
#include "server_fixture.h"
#include "wire_codec.h"

namespace {

using zepa::testing::ScratchDir;
using zepa::testing::ServerProcess;

// Drives the client's exported functions against real server processes, with the NetBIOS and local
// transports switched off so that TCP is used. A test constructs a server, calls start(), which
// also gives the client its port, and only then connects. Connection slots and the port belong to
// the whole client process, so TearDown disconnects everything with -17 and restores port 17770;
// expected handles such as 4 | 0x4000 rely on that empty start. The last test needs no server and
// does without the fixture.
class NetServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.enter("net"));
        q7daPrm(DAPRM_SET_NETBIOS, 0);
        q7daPrm(DAPRM_SET_LOCAL, 0);
    }
    void TearDown() override {
        q7netDisConnect(-17);
        q7daPrm(DAPRM_SET_TCP_PORT, 17770);
        dir_.leave();
    }
    // Starts a server and points the client's TCP port at it.
    void start(ServerProcess& s, std::vector<std::string> args = {}) {
        ASSERT_TRUE(s.start(std::move(args))) << s.log();
        q7daPrm(DAPRM_SET_TCP_PORT, s.port());
    }
    zepa::wire::SrvStatus status(const char* server) {
        uint8_t buf[64] = {};
        // EXPECT_EQ is used because this function returns a value; gtest's ASSERT macros work only
        // in void functions.
        EXPECT_EQ(q7netAdmServerInfo(server, 2, buf), 0);
        // The data starts at the reply's offset 8; the decoder reads it there.
        uint8_t reply[64] = {};
        std::memcpy(reply + 8, buf, 30);
        return zepa::wire::decode_status(reply, sizeof reply);
    }
    ScratchDir dir_;
};

TEST_F(NetServerTest, ConnectionsAreSharedByNameAndTakeTheHighestFreeSlot) {
    ServerProcess server(dir_.dir());
    start(server);
    const int first = q7netConnect("127.0.0.1");
    // 0x4000 marks a connection made by this very call. The next call with the same name returns
    // the bare slot number 4, since it only adds a reference.
    EXPECT_EQ(first, 4 | 0x4000);
    EXPECT_EQ(q7netConnect("127.0.0.1"), 4);
    EXPECT_EQ(q7netConnect("127.0.0.1   "), 4);  // trailing blanks name the same server
    EXPECT_EQ(q7netConnect("localhost"), 3 | 0x4000);
    EXPECT_EQ(q7netConnect(nullptr), 4);  // the connected slot of the highest index
    // Four connects share slot 4 and one holds slot 3, so the server counts two clients, not five.
    EXPECT_EQ(status("127.0.0.1").connected, 2);

    // The handle is accepted with its 0x4000 flag still set. Slot 4 holds four references (the
    // first connect, the repeat, the blank-padded name and the null name), so the results run 3,
    // 2, 1, 0, and a fifth call finds nothing and gives -169.
    EXPECT_EQ(q7netDisConnect(first), 3);
    EXPECT_EQ(q7netDisConnect(4), 2);
    EXPECT_EQ(q7netDisConnect(4), 1);
    EXPECT_EQ(q7netDisConnect(4), 0);
    EXPECT_EQ(q7netDisConnect(4), -169);
    EXPECT_EQ(q7netDisConnect(3), 0);
    EXPECT_NE(server.log().find(" disconnect 7f000001:"), std::string::npos);
}

TEST_F(NetServerTest, SixthServerNameFindsNoSlot) {
    ServerProcess server(dir_.dir());
    start(server);
    const char* names[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    // All five names reach the same server, yet each takes a slot of its own, from 4 down to 0,
    // because sharing goes by name and not by the machine reached.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(q7netConnect(names[i]), (4 - i) | 0x4000) << names[i];
    EXPECT_EQ(q7netConnect("localhost"), -167);
    EXPECT_EQ(q7netDisConnect(-17), 0);
    EXPECT_EQ(q7netConnect("localhost"), 4 | 0x4000);
}

TEST_F(NetServerTest, StatusAndClientNamesThroughInfo) {
    ServerProcess server(dir_.dir());
    start(server);
    const int h = q7netConnect("127.0.0.1");
    ASSERT_GE(h, 0);
    const auto s = status("127.0.0.1");
    EXPECT_EQ(s.version, 0x0548);
    EXPECT_EQ(s.flags, 0x09);  // new connections allowed, bit 0x08 always
    EXPECT_EQ(s.max_clients, 240);
    EXPECT_EQ(s.connected, 1);
    EXPECT_EQ(s.resources, 1024);
    EXPECT_EQ(s.trans_wait, 1092);
    EXPECT_EQ(s.trans_idle, 546);
    EXPECT_EQ(s.da_block_size, 2048);

    // Each name takes 16 bytes, and 240 is the client limit checked above, so even a full server's
    // list fits.
    char names[16 * 240] = {};
    EXPECT_EQ(q7netAdmServerInfo("127.0.0.1", 3, names), 1);
    EXPECT_EQ(std::string(names, 9), "7f000001:");
    EXPECT_EQ(names[14], ' ');  // blank-padded to 15 characters

    uint8_t drives[168] = {};
    // The buffer carries the request too: its first two bytes hold -3 as a little-endian 16-bit
    // number (0xFFFD). The reply puts 26 there, followed by a 32-bit free-space value for each
    // drive, with C: at offset 2 and D: at offset 6.
    drives[0] = static_cast<uint8_t>(-3);  // drives 3..26
    drives[1] = 0xFF;
    EXPECT_EQ(q7netAdmServerInfo("127.0.0.1", 1, drives), 0);
    EXPECT_EQ(drives[0] | (drives[1] << 8), 26);
    int32_t c_free = 0, d_free = 0;
    std::memcpy(&c_free, drives + 2, 4);
    std::memcpy(&d_free, drives + 6, 4);
    EXPECT_GT(c_free, 0);   // C: is the data root
    EXPECT_EQ(d_free, -1);  // no other drive

    int32_t budget = 0;
    EXPECT_EQ(q7netAdmServerInfo("127.0.0.1", 0, &budget), 0);
    EXPECT_GT(budget, 0);
    char none[64];
    EXPECT_EQ(q7netAdmServerInfo("127.0.0.1", 5, none), 0);
    EXPECT_EQ(q7netAdmServerInfo("127.0.0.1", 6, none), -1);
}

TEST_F(NetServerTest, ConfigurationTableSeenThroughInfo) {
    struct Case {
        const char* cfg;
        // The two times are expected as seconds times 18.2: a setting of 5 gives 91 and 300 gives
        // 5460. The defaults 1092 and 546 are therefore 60 and 30 seconds, and they stay when a
        // setting is out of range, as with 4 for the wait or 301 for the idle time.
        int max_clients, trans_wait, trans_idle, block;
    } cases[] = {
        // below 10 gives 10; 4 s and 3000 bytes are out of range; keys in any case
        {"MAXCLIENTS=3\nTRANSACTIONWAIT=4\nDABLKSIZE=3000\ntransactionidle=5\n", 10, 1092, 91, 2048},
        // above 240 is ignored; a line that begins with a blank is no setting
        {"MAXCLIENTS=300\n DABLKSIZE=4096\nTRANSACTIONWAIT = 300\n", 240, 5460, 546, 2048},
        {"maxclients\t17\nDABLKSIZE=8192\nTRANSACTIONIDLE=301\n", 17, 1092, 546, 8192},
    };
    for (const Case& c : cases) {
        ServerProcess server(dir_.dir(), c.cfg);
        start(server);
        // No q7netConnect comes first: the info call reaches the server by name on its own.
        const auto s = status("127.0.0.1");
        EXPECT_EQ(s.max_clients, c.max_clients) << c.cfg;
        EXPECT_EQ(s.trans_wait, c.trans_wait) << c.cfg;
        EXPECT_EQ(s.trans_idle, c.trans_idle) << c.cfg;
        EXPECT_EQ(s.da_block_size, c.block) << c.cfg;
        EXPECT_EQ(server.stop(), 0);
    }
}

TEST_F(NetServerTest, AdministratorLoginIsOneConnectionAtATime) {
    ServerProcess server(dir_.dir());
    start(server);
    EXPECT_EQ(q7_login("127.0.0.1", "wrong"), -303);
    EXPECT_EQ(q7netDisConnect(4), -169);  // the failed login dropped its reference

    const int other = q7netConnect("localhost");
    // Slot 4 is handed out again, which confirms that the failed login left nothing behind.
    ASSERT_EQ(other, 4 | 0x4000);
    EXPECT_EQ(q7_setstat(other, 0), -301);  // no rights

    const int admin = q7_login("127.0.0.1", server.password().c_str());
    ASSERT_EQ(admin, 3 | 0x4000);
    EXPECT_EQ(q7_login("127.0.0.1", server.password().c_str()), 3);  // again on the same connection
    // The password is right, but the other connection holds the administrator's rights, so the
    // answer is -302 until q7_logout gives them up.
    EXPECT_EQ(q7_login("localhost", server.password().c_str()), -302);
    EXPECT_EQ(q7_setstat(admin, 0x10), 0);
    EXPECT_EQ(q7_logout(admin), 0);
    // This name has been connected since before the logins, so the result is its slot 4 without
    // 0x4000.
    EXPECT_EQ(q7_login("localhost", server.password().c_str()), 4);

    const std::string log = server.log();
    EXPECT_NE(log.find("login-failed"), std::string::npos);
    // Neither the mistyped password nor the real one may appear in the log.
    EXPECT_EQ(log.find("wrong"), std::string::npos);
    EXPECT_EQ(log.find(server.password()), std::string::npos);
}

TEST_F(NetServerTest, PasswordsAreCutTo32Characters) {
    const std::string pw32 = "0123456789abcdefghijklmnopqrstuv";
    ServerProcess server(dir_.dir());
    ASSERT_TRUE(server.start({"/P=" + pw32.substr(0, 31)}));
    q7daPrm(DAPRM_SET_TCP_PORT, server.port());
    // /P takes 31 characters; the login field carries 32.
    EXPECT_EQ(q7_login("127.0.0.1", (pw32.substr(0, 31) + "").c_str()), 4 | 0x4000);
    // Empties the slots so that the login to the second server can expect 4 | 0x4000 again.
    q7netDisConnect(-17);
    server.stop();

    // The environment sets a password of all 32; 40 typed characters log in.
    setenv("Q7SERV_PASSWORD", pw32.c_str(), 1);
    ServerProcess env_server(dir_.dir());
    ASSERT_TRUE(env_server.start());
    // Removed once the server runs, so that servers started by later tests do not inherit this
    // password.
    unsetenv("Q7SERV_PASSWORD");
    q7daPrm(DAPRM_SET_TCP_PORT, env_server.port());
    EXPECT_EQ(q7_login("127.0.0.1", (pw32 + "EXTRA!!!").c_str()), 4 | 0x4000);
    // One character short must fail, which shows that the 32nd character is compared and not cut
    // off.
    EXPECT_EQ(q7_login("127.0.0.1", pw32.substr(0, 31).c_str()), -303);
}

TEST_F(NetServerTest, SetStatusStopsTheServerAfterItsReply) {
    ServerProcess server(dir_.dir());
    start(server);
    const int bystander = q7netConnect("localhost");
    ASSERT_GE(bystander, 0);
    const int admin = q7_login("127.0.0.1", server.password().c_str());
    ASSERT_GE(admin, 0);
    EXPECT_EQ(q7_setstat(admin, 0x4F), 0);
    // The log is read only after the process has ended, so the lines written while it stops are in
    // it.
    const int status = server.wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = server.log();
    EXPECT_NE(log.find(" abort-stop "), std::string::npos);
    EXPECT_NE(log.find("Stop Server"), std::string::npos);
    char buf[64];
    // The bystander's connection was open when the server went away, so its next request reports
    // the loss as -160.
    EXPECT_EQ(q7netAdmServerInfo("localhost", 2, buf), -160);
}

TEST_F(NetServerTest, ServerKilledUnderTheClient) {
    ServerProcess server(dir_.dir());
    start(server);
    const int h = q7netConnect("127.0.0.1");
    ASSERT_GE(h, 0);
    server.kill_hard();
    char buf[64];
    EXPECT_EQ(q7netAdmServerInfo("127.0.0.1", 2, buf), -160);
    EXPECT_EQ(q7netDisConnect(h), -169);  // the slot is free again
    // With the slot freed, this is a new connect to a port where nobody listens: -170, not the
    // -160 of a lost connection.
    EXPECT_EQ(q7netConnect("127.0.0.1"), -170);
}

TEST(NetClient, TransportsSwitchedOffAndStationIdentity) {
    q7daPrm(DAPRM_SET_NETBIOS, 0);
    q7daPrm(DAPRM_SET_LOCAL, 0);
    // Port 0 switches TCP off as well, which leaves no transport: the environment check gives -161
    // and a connect -170.
    q7daPrm(DAPRM_SET_TCP_PORT, 0);
    EXPECT_EQ(q7netEnvironment(), -161);
    EXPECT_EQ(q7netConnect("127.0.0.1"), -170);
    q7daPrm(DAPRM_SET_TCP_PORT, 17770);
    EXPECT_EQ(q7netEnvironment(), 0);

    // Text form needs 8 and 12 hex digits, each with an ending zero; the 'B' form below fills 4
    // and 6 raw bytes without one.
    char id[9], address[13];
    EXPECT_EQ(q7netGetAddr('x', id, address), 0);
    EXPECT_STREQ(id, "FFFFFFFF");
    EXPECT_EQ(std::strlen(address), 12u);
    char bin_id[4], bin_addr[6];
    EXPECT_EQ(q7netGetAddr('B', bin_id, bin_addr), 0);
    EXPECT_EQ(static_cast<unsigned char>(bin_id[0]), 0xFF);
    char hex[13];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X%02X%02X", static_cast<unsigned char>(bin_addr[0]),
                  static_cast<unsigned char>(bin_addr[1]), static_cast<unsigned char>(bin_addr[2]),
                  static_cast<unsigned char>(bin_addr[3]), static_cast<unsigned char>(bin_addr[4]),
                  static_cast<unsigned char>(bin_addr[5]));
    // Both forms must describe the same address. This holds on a machine without an adapter too,
    // where both are all zeros.
    EXPECT_STREQ(hex, address);
    // 9 lies outside the slots 0 to 4 and gets the same -169 as an empty slot.
    EXPECT_EQ(q7netDisConnect(9), -169);
}

}  // namespace
