// The status screen on a real terminal: q7servnt in an 80 x 25 tmux pane on
// a loopback port with two connected clients, driven with keys.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "../../console/tests/tmux_pane.h"
#include "scratch_dir.h"
#include "server_fixture.h"

namespace {

using zepa::testing::RawClient;
using zepa::testing::ScratchDir;
using zepa::testing::TmuxPane;

// Starts the server in the pane with a configuration of its own.
void start_server(TmuxPane& pane, const ScratchDir& dir, const std::string& name, int port) {
    std::ofstream(dir.dir() + "/zpnet.cfg") << "NAME=" << name << "\nTCP=" << port << "\nPASSWORD=pw\n";
    ASSERT_TRUE(pane.start("cd " + dir.dir() + " && " + zepa::testing::q7servnt_path(), 80, 25));
    ASSERT_TRUE(pane.wait_for("Zepa Server: 5.72+")) << pane.screen();
}

TEST(ServerScreenTmux, GridPanelsAndTheStopQuestion) {
    if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed";
    ScratchDir dir;
    ASSERT_TRUE(dir.enter("srvscreen"));
    const std::string name = "SCR" + std::to_string(::getpid() % 100000);
    const int port = zepa::testing::free_tcp_port();
    TmuxPane pane;
    start_server(pane, dir, name, port);
    EXPECT_NE(pane.row(0).find("Name: " + name), std::string::npos) << pane.row(0);
    EXPECT_EQ(pane.query("#{alternate_on}"), "1");

    // Two clients take the first two slots of the grid.
    bool ready = false;
    for (int i = 0; i < 200 && !ready; ++i) {
        ready = zepa::testing::read_file(dir.dir() + "/q7servnt.log").find("netbios=") != std::string::npos;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(ready);
    RawClient a(port), b(port);
    ASSERT_EQ(a.recv_message().size(), 5u);
    ASSERT_EQ(b.recv_message().size(), 5u);
    ASSERT_TRUE(pane.wait_for("Clients: 2/240")) << pane.screen();
    for (int r : {5, 6}) {
        const std::string row = pane.row(r);
        EXPECT_NE(row.find(':'), std::string::npos) << row;  // "address:port" names
    }
    EXPECT_EQ(pane.row(7).find(':'), std::string::npos) << pane.row(7);

    // A panel opens and closes again.
    pane.keys("F1");
    ASSERT_TRUE(pane.wait_for("This Help")) << pane.screen();
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_gone("This Help")) << pane.screen();

    // Closing with Esc counted one: a key starts the count afresh, then
    // Esc Esc Esc asks, and Enter on Yes stops the server.
    pane.keys("Down");
    for (int i = 0; i < 3; ++i) {
        pane.keys("Escape");
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    ASSERT_TRUE(pane.wait_for("Do you want to stop the ZEPA Server")) << pane.screen();
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for("EXITED rc=0", 10)) << pane.screen();
    EXPECT_EQ(pane.screen().find("Zepa Server"), std::string::npos);
    EXPECT_EQ(pane.query("#{alternate_on}"), "0");
    EXPECT_EQ(pane.query("#{mouse_any_flag}"), "0");
    EXPECT_NE(zepa::testing::read_file(dir.dir() + "/q7servnt.log").find("Stop Server"), std::string::npos);
    dir.leave();
}

TEST(ServerScreenTmux, StopSignalGivesTheTerminalBack) {
    if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed";
    ScratchDir dir;
    ASSERT_TRUE(dir.enter("srvscreen"));
    TmuxPane pane;
    start_server(pane, dir, "SIG" + std::to_string(::getpid() % 100000), zepa::testing::free_tcp_port());
    ASSERT_EQ(::kill(pane.program_pid(), SIGTERM), 0);
    ASSERT_TRUE(pane.wait_for("EXITED rc=0", 10)) << pane.screen();
    EXPECT_EQ(pane.query("#{alternate_on}"), "0");
    EXPECT_EQ(pane.query("#{mouse_any_flag}"), "0");
    EXPECT_NE(zepa::testing::read_file(dir.dir() + "/q7servnt.log").find("Stop Server"), std::string::npos);
    dir.leave();
}

}  // namespace
