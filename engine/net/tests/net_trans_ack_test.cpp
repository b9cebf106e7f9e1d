// The acknowledgement of a two-phase commit from the client against a real
// server: recorded on one connection, found again from a new connection
// (a new TCP port, as after a crash of the client) and after a restart of
// the server.
#include <gtest/gtest.h>

#include "net_conn.h"
#include "q7zepa32.h"
#include "rmt_trans.h"
#include "scratch_dir.h"
#include "server_fixture.h"

namespace {

using zepa::testing::ScratchDir;
using zepa::testing::ServerProcess;

TEST(NetTransAck, RecordedAcknowledgementIsFoundFromANewConnection) {
    ScratchDir dir;
    ASSERT_TRUE(dir.enter("netack"));
    q7daPrm(DAPRM_SET_NETBIOS, 0);
    q7daPrm(DAPRM_SET_LOCAL, 0);
    ServerProcess server(dir.dir());
    ASSERT_TRUE(server.start()) << server.log();
    q7daPrm(DAPRM_SET_TCP_PORT, server.port());

    const int h = zepa::net_connect("127.0.0.1");
    ASSERT_GE(h, 0);
    EXPECT_EQ(zepa::rmt_trans_acknowledge(h, 77), 0);
    EXPECT_EQ(q7netDisConnect(-17), 0);

    EXPECT_EQ(zepa::rmt_trans_ack("127.0.0.1", 77), 1);
    EXPECT_EQ(zepa::rmt_trans_ack("127.0.0.1", 78), 0);
    EXPECT_EQ(server.stop(), 0);
    ASSERT_TRUE(server.start({}, true, server.port())) << server.log();
    EXPECT_EQ(zepa::rmt_trans_ack("127.0.0.1", 77), 1);
    EXPECT_EQ(server.stop(), 0);

    // No server: the transport's error, never a false answer.
    EXPECT_LT(zepa::rmt_trans_ack("127.0.0.1", 77), 0);
    q7netDisConnect(-17);
    q7daPrm(DAPRM_SET_TCP_PORT, 17770);
    dir.leave();
}

}  // namespace
