// A real server on a free loopback port whose data root is "root" in a
// scratch directory (with "outside.txt" beside it and the symbolic link
// "root/out" pointing out), and raw requests on a connection.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "attach.h"
#include "byte_io.h"
#include "net_conn.h"
#include "q7zepa32.h"
#include "scratch_dir.h"
#include "server_fixture.h"
#include "wire_codec.h"

namespace zepa::testing {

struct RawReply {
    int result = 0;
    std::vector<uint8_t> msg;
    size_t size = 0;
    int i16(size_t at) const { return ByteReader(msg.data(), size).i16(at); }
    int i32(size_t at) const { return ByteReader(msg.data(), size).i32(at); }
};

class ServedRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.enter("srvroot"));
        std::filesystem::create_directory(root());
        std::ofstream(dir_.dir() + "/outside.txt") << "secret";
        std::filesystem::create_directory_symlink(dir_.dir(), root() + "/out");
        server_ = std::make_unique<ServerProcess>(dir_.dir(), "ROOT=" + root() + "\n");
        ASSERT_TRUE(server_->start()) << server_->log();
        q7daPrm(DAPRM_SET_NETBIOS, 0);
        q7daPrm(DAPRM_SET_LOCAL, 0);
        q7daPrm(DAPRM_SET_TCP_PORT, server_->port());
    }
    void TearDown() override {
        q7_close(-17);
        q7ResourceClose(-17);
        q7netDisConnect(-17);
        {
            // The first remote call registered the client name from the
            // scratch directory's "zpnet.cfg": the next test starts afresh.
            ApiLock lock;
            if (net_name_registered()) net_drop_name(net_client_name());
            net_transports_release();
        }
        q7daPrm(DAPRM_SET_TCP_PORT, 17770);
        if (server_) {
            EXPECT_EQ(server_->stop(), 0);
        }
        dir_.leave();
    }
    std::string root() const { return dir_.dir() + "/root"; }
    // "127.0.0.1:" + path: a name on the server.
    static std::string remote(const std::string& path) { return "127.0.0.1:" + path; }
    int login(const char* server = "127.0.0.1") { return q7_login(server, server_->password().c_str()); }

    // One request of `length` bytes built by `fill` on connection `conn`.
    template <typename F>
    static RawReply raw(int conn, int code, size_t length, F&& fill) {
        RawReply r;
        r.msg.assign(8212, 0);
        ByteWriter w(r.msg.data(), r.msg.size());
        w.u8(0, wire::kMarker);
        w.u8(1, static_cast<uint8_t>(code));
        w.i16(2, static_cast<int16_t>(length));
        fill(w, r.msg.data());
        ApiLock lock;
        r.result = net_exchange(conn, r.msg.data(), length, r.msg.size(), &r.size);
        return r;
    }
    ScratchDir dir_;
    std::unique_ptr<ServerProcess> server_;
};

}  // namespace zepa::testing
