// A Tree file on a server through the Tree functions: create, change inside
// write transactions, commit, close, reopen and read back.
#include "remote_tree_fixture.h"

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

// q7NetOff takes the remote table away under open trees: their requests
// answer -124, and they still close (inside a transaction too), leaving the
// server's file as it was committed.
TEST_F(RemoteTreeTest, AfterNetOffTreesRefuseAndStillClose) {
    int err = 0;
    int32_t k = 1;
    TREECB* h = TreeOpen(&err, remote("off.tre").c_str(), 'c');
    ASSERT_NE(h, nullptr) << err;
    ASSERT_EQ(TreeV(h, 235, 246 | (TREE_T_INT << 8), &k, 0), 0);
    TREECB* w = TreeOpen(&err, remote("off2.tre").c_str(), 'c');
    ASSERT_NE(w, nullptr) << err;
    ASSERT_EQ(q7TransBegin('w', 0, w, nullptr), 0);
    k = 2;
    ASSERT_EQ(TreeSK(w, Dn_Key, Wrt_Key, TREE_T_INT, &k), 0);
    q7NetOff(0);
    EXPECT_LT(TreeClose(w), 0) << "its transaction cannot end";
    EXPECT_EQ(q7TransList(nullptr, nullptr), 0) << "the failed end is over";
    EXPECT_EQ(TreeClose(w), -124) << "closed now, outside the transaction";
    EXPECT_EQ(q7TransBegin('r', 0, h, nullptr), -124);
    EXPECT_EQ(TreeClose(h), -124);

    zepa::rmt_install();
    for (const char* name : {"off.tre", "off2.tre"}) {
        h = TreeOpen(&err, remote(name).c_str(), 'o');
        ASSERT_NE(h, nullptr) << name << ": " << err;
        ASSERT_EQ(q7TransBegin('r', 0, h, nullptr), 0);
        int32_t first = 0;
        EXPECT_EQ(TreeSK(h, Dn_Frst, Rd_Key, TREE_T_INT, &first), name[3] == '.' ? 0 : -CURSOR_LVL) << name;
        EXPECT_EQ(first, name[3] == '.' ? 1 : 0) << name;
        EXPECT_EQ(q7TransEnd(h), 0);
        EXPECT_EQ(TreeClose(h), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, RemoteTreeBoth, ::testing::Values(Transport::Tcp, Transport::Local),
                         transport_name);

}  // namespace
}  // namespace remote_tree_test
