// Fixture of the remote tree tests: the tree tests' fixture (a scratch
// directory, the engine attached, the user interface captured) and a real
// q7servnt on loopback whose data root is the directory "srv" inside it. A
// Tree file on the server is named over TCP ("127.0.0.1:name") or over the
// local transport (the server's name), by the test's parameter.
#pragma once

#include <sys/stat.h>

#include <iostream>
#include <memory>
#include <string>

#include "rmt_da.h"
#include "server_fixture.h"
#include "tree_fixture.h"

namespace remote_tree_test {

enum class Transport { Tcp, Local };

inline std::string transport_name(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::Tcp ? "Tcp" : "Local";
}

class RemoteTreeTest : public tree_test::TreeTest {
protected:
    void SetUp() override { start(Transport::Tcp); }
    void TearDown() override {
        zepa::rmt_remove();
        q7netDisConnect(-17);
        q7daPrm(DAPRM_SET_TCP_PORT, 17770);
        q7daPrm(DAPRM_SET_LOCAL, 0);
        q7daPrm(DAPRM_SET_BLOCK, 2048);
        if (server_) {
            EXPECT_EQ(server_->stop(), 0) << server_->log();
            // What the server saw is the first clue to a failure here.
            if (HasFailure()) std::cerr << "server log:\n" << server_->log() << "\n";
        }
        server_.reset();
        TreeTest::TearDown();
    }

    void start(Transport t) {
        TreeTest::SetUp();
        if (HasFatalFailure()) return;
        transport_ = t;
        ASSERT_EQ(::mkdir(path("srv").c_str(), 0700), 0);
        server_ = std::make_unique<zepa::testing::ServerProcess>(path("srv"), t == Transport::Local ? "PIPE=1\n" : "");
        ASSERT_TRUE(server_->start()) << server_->log();
        q7daPrm(DAPRM_SET_NETBIOS, 0);
        q7daPrm(DAPRM_SET_LOCAL, t == Transport::Local ? 1 : 0);
        q7daPrm(DAPRM_SET_TCP_PORT, server_->port());
        zepa::rmt_install();
    }

    // The name of a Tree file on the server, and its path on the server's disk.
    std::string remote(const std::string& name) const {
        return (transport_ == Transport::Tcp ? std::string("127.0.0.1") : server_->name()) + ":" + name;
    }
    std::string on_disk(const std::string& name) const { return path("srv/" + name); }

    Transport transport_ = Transport::Tcp;
    std::unique_ptr<zepa::testing::ServerProcess> server_;
};

// The same tests over both transports.
class RemoteTreeBoth : public RemoteTreeTest, public ::testing::WithParamInterface<Transport> {
protected:
    void SetUp() override { start(GetParam()); }
};

}  // namespace remote_tree_test
