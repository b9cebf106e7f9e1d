// A block changed, written back by an eviction and changed again in one
// commit period keeps the one before-image of its first change: after the
// server is killed, the restart rolls the file back to the last commit.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "da_wire.h"
#include "scratch_dir.h"
#include "server_fixture.h"

namespace zepa::testing {
namespace {

TEST(ServerDaRewrite, ABlockChangedAgainAfterItsWriteBackRollsBackToTheCommit) {
    ScratchDir dir;
    ASSERT_TRUE(dir.enter("srvrewrite"));
    {
        // 512 buffers: the 513th block evicts the first one loaded.
        ::setenv("Q7SERV_MEMORY", "1048576", 1);
        ServerProcess server(dir.dir());
        ASSERT_TRUE(server.start()) << server.log();
        ::unsetenv("Q7SERV_MEMORY");
        {
            DaWire c(server.port());
            int h = c.create("r.tre", 2048);
            ASSERT_GE(h, 0);
            ASSERT_EQ(c.write(h, 2, tree_block(2048, 30, 'c')), 0);
            ASSERT_EQ(c.close(h), 0);
            h = c.open("r.tre");
            ASSERT_EQ(c.write(h, 2, tree_block(2048, 30, 'd')), 0);
            for (int b = 3; b < 3 + 520; ++b) ASSERT_EQ(c.write(h, b, tree_block(2048, 5, 'e')), 0);
            ASSERT_EQ(read_file(dir.dir() + "/r.tre")[2 * 2048 + 30], 'd') << "block 2 was written back";
            // Loaded again from the disk, where it holds this period's 'd'.
            ASSERT_EQ(c.write(h, 2, tree_block(2048, 30, 'f')), 0);
            server.kill_hard();
        }
        ASSERT_TRUE(server.start()) << server.log();
        DaWire c(server.port());
        const int h = c.open("r.tre", 'r');
        ASSERT_GE(h, 0);
        std::string b2;
        ASSERT_EQ(c.read(h, 2, 2048, &b2), 0);
        ASSERT_GT(b2.size(), 30u);
        EXPECT_EQ(b2[30], 'c');
        EXPECT_EQ(c.close(h), 0);
        EXPECT_EQ(server.stop(), 0);
    }
    dir.leave();
}

}  // namespace
}  // namespace zepa::testing
