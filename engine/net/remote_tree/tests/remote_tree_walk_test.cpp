// A Tree file on a server through the Tree functions: create, change inside
// write transactions, commit, close, reopen and read back.
#include "remote_tree_fixture.h"

namespace remote_tree_test {
namespace {

TEST_P(RemoteTreeBoth, CreateChangeCommitReopenRead) {
    int err = 0;
    TREECB* h = TreeOpen(&err, remote("walk.tre").c_str(), 'c');
    ASSERT_NE(h, nullptr) << err;
    EXPECT_NE(h->server_cursor, 0);
    ASSERT_EQ(q7TransBegin('w', 0, h, nullptr), 0);
    for (int32_t k = 1; k <= 50; ++k) {
        const int32_t data = k * 10;
        ASSERT_EQ(TreeSKD(h, Dn_Key, Wrt_Vrt, TREE_T_INT, &k, TREE_T_INT, const_cast<int32_t*>(&data)), 0) << k;
        ASSERT_EQ(TreeS(h, Up_Stk, 24), 0);
    }
    ASSERT_EQ(q7TransEnd(h), 0);
    ASSERT_EQ(TreeClose(h), 0);

    h = TreeOpen(&err, remote("walk.tre").c_str(), 'o');
    ASSERT_NE(h, nullptr) << err;
    ASSERT_EQ(q7TransBegin('r', 0, h, nullptr), 0);
    int32_t k = 37, data = 0;
    ASSERT_EQ(TreeSKD(h, Dn_Key, Rd_Dat, TREE_T_INT, &k, TREE_T_INT, &data), 0);
    EXPECT_EQ(data, 370);
    ASSERT_EQ(q7TransEnd(h), 0);
    EXPECT_EQ(TreeClose(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, RemoteTreeBoth, ::testing::Values(Transport::Tcp, Transport::Local),
                         transport_name);

}  // namespace
}  // namespace remote_tree_test
