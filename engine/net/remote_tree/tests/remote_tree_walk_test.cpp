// A Tree file on a server through the Tree functions: create, change inside
// write transactions, commit, close, reopen and read back.
#include "remote_tree_fixture.h"

#include <cstdlib>
#include <string>

#include "dafile.h"
#include "tree_check.h"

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

// Deleted vertices free blocks; after a close and a reopen the next inserts
// take them from the free chain again, whose links are read through the
// server (they were once read from a local handle of the same number).
TEST_F(RemoteTreeTest, FreedBlocksAreTakenAgainAfterAReopen) {
    q7daPrm(DAPRM_SET_BLOCK, 1024);
    int err = 0;
    auto put = [](TREECB* h, int32_t k) {
        const int32_t data = k * 10;
        EXPECT_EQ(TreeSGLVL(h, 0), 0);
        return TreeSKD(h, Dn_Key, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, const_cast<int32_t*>(&data));
    };
    for (int cycle = 0; cycle < 3; ++cycle) {
        TREECB* h = TreeOpen(&err, remote("free.tre").c_str(), 'u');
        ASSERT_NE(h, nullptr) << err;
        ASSERT_EQ(q7TransBegin('w', 0, h, nullptr), 0);
        const auto* f = static_cast<const zepa::DAFILE*>(h->file);
        if (cycle > 0) {
            EXPECT_NE(f->hdr.freelist, 0) << "blocks freed in the cycle before";
        }
        for (int32_t k = cycle * 3000; k < cycle * 3000 + 3000; ++k) ASSERT_EQ(put(h, k), 0) << cycle << " " << k;
        for (int32_t k = cycle * 3000 + 100; k < cycle * 3000 + 2500; ++k) {
            ASSERT_EQ(TreeSGLVL(h, 0), 0);
            ASSERT_GE(TreeSK(h, Dn_Key, Del_Vrt, TREE_T_INT, &k), -8) << k;
        }
        ASSERT_EQ(q7TransEnd(h), 0);
        ASSERT_EQ(TreeClose(h), 0);
    }
    TREECB* h = TreeOpen(&err, remote("free.tre").c_str(), 'r');
    ASSERT_NE(h, nullptr) << err;
    ASSERT_EQ(q7TransBegin('r', 0, h, nullptr), 0);
    int n = 0;
    for (int rc = TreeS(h, Dn_Frst, 24); rc == 0; rc = TreeS(h, Lvl_Nxt, 24)) ++n;
    EXPECT_EQ(n, 3 * 600);
    ASSERT_EQ(q7TransEnd(h), 0);
    EXPECT_EQ(TreeClose(h), 0);
    const zepa::testing::TreeCheck check = zepa::testing::tree_check_file(on_disk("free.tre"));
    EXPECT_TRUE(check.ok()) << check.text();
}

INSTANTIATE_TEST_SUITE_P(Transports, RemoteTreeBoth, ::testing::Values(Transport::Tcp, Transport::Local),
                         transport_name);

// A traced transaction over a server's tree shows the server's transaction
// serial, which every client of that server advances.
TEST_F(RemoteTreeTest, TracedTransactionsShowTheServersSerial) {
    int err = 0;
    TREECB* a = TreeOpen(&err, remote("tr.tre").c_str(), 'c');
    ASSERT_NE(a, nullptr) << err;
    TREECB* b = TreeOpen(&err, "127.0.0.2:tr.tre", 'o');
    ASSERT_NE(b, nullptr) << err;
    a->trace = 0x10;
    b->trace = 0x10;
    for (TREECB* h : {a, b, a}) {
        ASSERT_EQ(q7TransBegin('r', 0, h, nullptr), 0);
        ASSERT_EQ(q7TransEnd(h), 0);
    }
    const std::string t = trace();
    const size_t first = t.find("#:");
    ASSERT_NE(first, std::string::npos) << t;
    const long serial = std::atol(t.c_str() + first + 2);
    EXPECT_NE(t.find("#:" + std::to_string(serial + 1) + "\n"), std::string::npos) << t;
    EXPECT_NE(t.find("#:" + std::to_string(serial + 2) + "\n"), std::string::npos) << t;
    EXPECT_NE(t.find("Tr_Beg"), std::string::npos) << t;
    EXPECT_EQ(TreeClose(b), 0);
    EXPECT_EQ(TreeClose(a), 0);
}

}  // namespace
}  // namespace remote_tree_test
