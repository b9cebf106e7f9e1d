// Start-up and end of q7servnt: the log's line format, the duplicate
// checks, usage errors, the wiped /P value and the stop signals.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "scratch_dir.h"
#include "server_fixture.h"
#include "srv_config.h"

namespace {

using zepa::testing::ScratchDir;
using zepa::testing::ServerProcess;

// Most tests here start a real server process in a scratch directory and judge it from outside, by
// its exit status, log, port and /proc entry. The fixture enters a new directory before each test
// and leaves it afterwards, so logs and configurations of different tests do not mix. A process
// has to be waited for or stopped before its exit code or its last log lines can be checked. The
// last test needs no process: it calls the configuration functions directly and resets the shared
// cfg() object between cases, because each read fills that same object.
class ServerStartTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.enter("srvstart")); }
    void TearDown() override { dir_.leave(); }
    ScratchDir dir_;
};

// A death by signal must not pass for an exit code, so it is moved far below zero: a raw status of
// 15, killed by SIGTERM, gives -1015.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status; }

TEST_F(ServerStartTest, LogLinesHaveTheirFormatFromStartToStop) {
    // Both stop signals have to end in the same orderly way. The log is read once, after the two
    // runs in the same directory.
    for (int sig : {SIGTERM, SIGINT}) {
        ServerProcess server(dir_.dir());
        ASSERT_TRUE(server.start()) << server.log();
        {
            // This client sends 0x17 0x40 and goes away inside its own scope, which is the
            // ordinary end that the disconnect line records.
            zepa::testing::RawClient c(server.port());
            EXPECT_EQ(c.recv_message().size(), 5u);
            c.send_message(std::string("\x17\x40", 2));
        }
        // Declared in the loop body so that it is still connected when the signal arrives; the
        // abort-stop line is expected for such a client.
        zepa::testing::RawClient held(server.port());
        EXPECT_EQ(held.recv_message().size(), 5u);
        ::kill(server.pid(), sig);
        EXPECT_EQ(exit_code(server.wait_exit()), 0);
    }
    const std::string log = zepa::testing::read_file(dir_.dir() + "/q7servnt.log");
    const std::regex line(R"(^\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{4} \d\d:\d\d:\d\d \d+\t.+$)");
    std::istringstream in(log);
    std::string l;
    std::vector<std::string> lines;
    while (std::getline(in, l, '\n')) {
        // getline cuts at LF alone, so even a blank log line still holds its CR. An empty string
        // would mean a bare LF, and back() must not be called on it.
        ASSERT_FALSE(l.empty());
        ASSERT_EQ(l.back(), '\r') << "lines end with CRLF";
        // The CR has to go before the match, because a dot in an ECMAScript regex does not match
        // it.
        lines.push_back(l.substr(0, l.size() - 1));
    }
    // The minimum also guards the indexing of lines[0] and lines[1] below.
    ASSERT_GE(lines.size(), 12u);
    for (const std::string& s : lines) {
        if (s.empty()) continue;
        EXPECT_TRUE(std::regex_match(s, line)) << s;
    }
    // Each run: an empty line, then the start line.
    EXPECT_EQ(lines[0], "");
    EXPECT_NE(lines[1].find("\tStart Server"), std::string::npos);
    EXPECT_NE(lines.back().find("\tStop Server"), std::string::npos);
    EXPECT_NE(log.find("    connect 7f000001:"), std::string::npos);
    EXPECT_NE(log.find(" disconnect 7f000001:"), std::string::npos);
    EXPECT_NE(log.find(" abort-stop 7f000001:"), std::string::npos);
}

TEST_F(ServerStartTest, SecondServerOfTheSameNameOrPortIsRefused) {
    ServerProcess first(dir_.dir());
    ASSERT_TRUE(first.start());
    ScratchDir other;
    ASSERT_TRUE(other.enter("srvstart2"));
    // On the first one's port too: the name is checked before any port.
    ServerProcess same_name(other.dir(), "PIPE=1\n", first.name());
    // start() succeeds although the server refuses to run, so the refusal is read from the exit
    // code and the log.
    ASSERT_TRUE(same_name.start({}, false, first.port()));
    EXPECT_EQ(exit_code(same_name.wait_exit()), 1);
    EXPECT_NE(same_name.log().find("ERR: Server - " + first.name() + " already started on this computer"),
              std::string::npos);
    // This server clashes on both name and port. That the port's message is absent shows which
    // check came first.
    EXPECT_EQ(same_name.log().find("Bad network name"), std::string::npos);

    // Only the port is taken from the first server now, so the refusal has to come from opening
    // it.
    ServerProcess same_port(other.dir());
    ASSERT_TRUE(same_port.start({}, false, first.port()));
    EXPECT_EQ(exit_code(same_port.wait_exit()), 1);
    EXPECT_NE(same_port.log().find("Bad network name (Probably Server already started)"), std::string::npos);
    // Two refused rivals must leave the running server reachable and able to stop normally.
    EXPECT_TRUE(first.can_connect());
    EXPECT_EQ(exit_code(first.stop()), 0);
    other.leave();
}

TEST_F(ServerStartTest, UsageErrorsStartNoServer) {
    struct Case {
        std::vector<std::string> args;
        // Malformed options, a repeated /L and a second plain file name end with 2, while the two
        // help forms end with 0.
        int code;
    } cases[] = {
        {{"/N"}, 2},          {{"/N:x"}, 2},         {{"-Q=1"}, 2},
        {{"/L=a", "/L=b"}, 2}, {{"a.cfg", "b.cfg"}, 2}, {{"/?"}, 0}, {{"-h"}, 0},
    };
    for (const Case& c : cases) {
        ServerProcess server(dir_.dir());
        ASSERT_TRUE(server.start(c.args, false));
        // The exit is awaited first, so the failed connect below is final and not just an attempt
        // made too early.
        EXPECT_EQ(exit_code(server.wait_exit()), c.code) << c.args[0];
        EXPECT_FALSE(server.can_connect());
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.dir() + "/q7servnt.log"));
}

TEST_F(ServerStartTest, PasswordOptionIsWipedFromTheArguments) {
    ServerProcess server(dir_.dir());
    ASSERT_TRUE(server.start({"/P=TopSecret1"}));
    // Linux shows the argument memory as it is now, so a value overwritten in place disappears
    // from here too.
    const std::string cmdline = zepa::testing::read_file("/proc/" + std::to_string(server.pid()) + "/cmdline");
    EXPECT_EQ(cmdline.find("TopSecret1"), std::string::npos);
    // The option itself must still be there; otherwise the check above would pass simply because
    // the argument was missing.
    EXPECT_NE(cmdline.find("/P="), std::string::npos);
    EXPECT_EQ(exit_code(server.stop()), 0);
    // Read after the stop, so lines written during shutdown are covered as well.
    EXPECT_EQ(server.log().find("TopSecret1"), std::string::npos);
}

TEST_F(ServerStartTest, WithoutNetworkThePipesQuestionIsAnsweredInTheLog) {
    struct Case {
        const char* cfg;
        bool asked;
    } cases[] = {{"TCP=0\nPIPE=1\n", true}, {"TCP=0\n", false}};
    for (const Case& c : cases) {
        ServerProcess server(dir_.dir(), c.cfg);
        ASSERT_TRUE(server.start({}, false));
        std::string log;
        // Without a port there is no connection to wait for, so the log is polled for up to 500
        // times 10 ms, about 5 seconds.
        for (int i = 0; i < 500 && log.find("netbios=0 pipe=") == std::string::npos; ++i) {
            usleep(10000);
            log = server.log();
        }
        EXPECT_NE(log.find(" tcp=0"), std::string::npos) << log;
        // Comparing two booleans tests both ways: the line must appear with PIPE=1 and must be
        // absent without it.
        EXPECT_EQ(log.find("Go for one machine ? Yes") != std::string::npos, c.asked) << c.cfg;
        EXPECT_FALSE(server.can_connect());
        EXPECT_EQ(exit_code(server.stop()), 0);
        // Otherwise the next case would find this run's text and end its polling at once.
        std::filesystem::remove(dir_.dir() + "/q7servnt.log");
    }
}

TEST(ServerConfig, FileNamesAndKeys) {
    using zepa::srv::srv_config_file_name;
    // A dot counts as an extension in the last path part alone, and both slashes separate parts:
    // the dots in ..\srv and dir.d do not stop .cfg from being added.
    EXPECT_EQ(srv_config_file_name("srv"), "srv.cfg");
    EXPECT_EQ(srv_config_file_name("..\\srv"), "..\\srv.cfg");
    EXPECT_EQ(srv_config_file_name("../srv"), "../srv.cfg");
    EXPECT_EQ(srv_config_file_name("srv.ini"), "srv.ini");
    EXPECT_EQ(srv_config_file_name("./dir.d/srv"), "./dir.d/srv.cfg");
    // There are 18.2 ticks to a second: 5 * 18.2 = 91 and 300 * 18.2 = 5460.
    EXPECT_EQ(zepa::srv::srv_seconds_to_ticks(5), 91);
    EXPECT_EQ(zepa::srv::srv_seconds_to_ticks(300), 5460);

    ScratchDir dir;
    ASSERT_TRUE(dir.enter("srvcfg"));
    struct Case {
        const char* text;
        std::string name;
        int tcp;
        int rc;
    } cases[] = {
        {"NAMES=SRV1\n", "S=SRV1", 17770, 0},          // a longer word that begins with the key
        {"name = Srv2\r\nTCP=1\n", "Srv2", 17770, 0},  // 1 means the default port
        {"NAME=A\nTCP=0\n", "A", 0, 0},
        {"NAME=A\nTCP=70000\n", "A", 17770, 0},       // out of range: ignored
        {"TCP=5\n\n", "", 5, -3},                     // no NAME
        {"NAME\n", "", 17770, -2},                    // shorter than 6 bytes
    };
    for (const Case& c : cases) {
        // A value left by the case before would hide a failure: the 70000 case expects 17770 right
        // after a case that set 0.
        zepa::srv::cfg() = zepa::srv::SRV_CONFIG{};
        // The temporary stream is destroyed at the end of the statement, so the data is flushed
        // and the file closed before it is read.
        std::ofstream("t.cfg", std::ios::binary) << c.text;
        EXPECT_EQ(zepa::srv::srv_config_read("t.cfg"), c.rc) << c.text;
        // After -2 just the port is compared, and it must still be the default. With -3 the keys
        // already read stay set, as TCP=5 shows.
        if (c.rc != -2) {
            EXPECT_EQ(zepa::srv::cfg().server_name, c.name) << c.text;
        }
        EXPECT_EQ(zepa::srv::cfg().tcp_port, c.tcp) << c.text;
    }
    // The password: NAME builds it, a later PASSWORD replaces it, an earlier one is lost.
    zepa::srv::cfg() = zepa::srv::SRV_CONFIG{};
    std::ofstream("p.cfg", std::ios::binary) << "PASSWORD=early\nNAME=Srv\n";
    zepa::srv::srv_config_read("p.cfg");
    EXPECT_EQ(std::string(zepa::srv::cfg().password), "Srv#7");
    zepa::srv::cfg() = zepa::srv::SRV_CONFIG{};
    std::ofstream("p.cfg", std::ios::binary) << "NAME=Srv\nPASSWORD=late\n";
    zepa::srv::srv_config_read("p.cfg");
    EXPECT_EQ(std::string(zepa::srv::cfg().password), "late");
    zepa::srv::cfg() = zepa::srv::SRV_CONFIG{};
    zepa::srv::cfg().server_name = "MY SERVER";
    zepa::srv::srv_password_default();
    // The default takes the name up to the first blank and adds #7.
    EXPECT_EQ(std::string(zepa::srv::cfg().password), "MY#7");
    // The object outlives the test, so later tests in the same process get it back with default
    // values.
    zepa::srv::cfg() = zepa::srv::SRV_CONFIG{};
    dir.leave();
}

}  // namespace
