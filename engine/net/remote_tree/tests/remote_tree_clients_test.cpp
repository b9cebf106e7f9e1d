// Two clients of one server on one Tree file (one process, two connections:
// "127.0.0.1" and "127.0.0.2" are two names of the same server). The cursor
// that one client left on the server is corrected by the other client's
// changes: a split of its block, and a delete that takes its block out of
// the level (the replaced path). The corrected cursor comes back with the
// next transaction's grant.
#include "remote_tree_fixture.h"

#include "dafile.h"

namespace remote_tree_test {
namespace {

class RemoteTreeClients : public RemoteTreeTest {
protected:
    TREECB* open_as(const char* server, const char* mode_name, int mode) {
        int err = 0;
        TREECB* h = TreeOpen(&err, (std::string(server) + ":" + mode_name).c_str(), mode);
        EXPECT_NE(h, nullptr) << err;
        return h;
    }
    static int put(TREECB* h, int32_t k, int32_t d) {
        EXPECT_EQ(TreeSGLVL(h, 0), 0);
        return TreeSKD(h, Dn_Key, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d);
    }
    // Parks h on key k inside a read transaction; the end hands the cursor
    // to the server.
    static void park(TREECB* h, int32_t k) {
        ASSERT_EQ(q7TransBegin('r', 0, h, nullptr), 0);
        ASSERT_EQ(TreeSGLVL(h, 0), 0);
        ASSERT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_INT, &k), 0);
        ASSERT_EQ(q7TransEnd(h), 0);
    }
    // The key under h's cursor as the next grant gives it.
    static int32_t key_at(TREECB* h, int* rc) {
        int32_t k = -1;
        EXPECT_EQ(q7TransBegin('r', 0, h, nullptr), 0);
        *rc = TreeSK(h, 21, Rd_Key, TREE_T_INT, &k);
        EXPECT_EQ(q7TransEnd(h), 0);
        return k;
    }
};

TEST_F(RemoteTreeClients, ASplitByOneClientMovesTheOthersCursorWithItsVertex) {
    q7daPrm(DAPRM_SET_BLOCK, 1024);
    TREECB* a = open_as("127.0.0.1", "split.tre", 'c');
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(q7TransBegin('w', 0, a, nullptr), 0);
    for (int32_t k = 0; k < 100000; k += 1000) ASSERT_EQ(put(a, k, k), 0);
    ASSERT_EQ(q7TransEnd(a), 0);

    TREECB* b = open_as("127.0.0.2", "split.tre", 'o');
    ASSERT_NE(b, nullptr);
    for (const int32_t parked : {50000, 99000, 1000}) {
        SCOPED_TRACE(parked);
        park(b, parked);
        // Keys right in front of the parked vertex move it along its block
        // and split the block again and again; their corrections fill the
        // batch more than once before the end.
        ASSERT_EQ(q7TransBegin('w', 0, a, nullptr), 0);
        for (int32_t k = parked - 1; k > parked - 1000; --k) ASSERT_EQ(put(a, k, k), 0);
        ASSERT_EQ(q7TransEnd(a), 0);
        int rc = 0;
        EXPECT_EQ(key_at(b, &rc), parked);
        EXPECT_EQ(rc, 0);
    }
    EXPECT_EQ(TreeClose(b), 0);
    EXPECT_EQ(TreeClose(a), 0);
}

// Deleting the vertex the other client stands on: inside a block it leaves
// a gap before the next vertex; as the last vertex of its block the block
// leaves the level, and the other client's path becomes the deleting
// cursor's new one. Either way its next step reaches the next vertex.
TEST_F(RemoteTreeClients, ACursorOnAVertexDeletedByAnotherClientGoesOnAtTheNextOne) {
    q7daPrm(DAPRM_SET_BLOCK, 1024);
    TREECB* a = open_as("127.0.0.1", "del.tre", 'c');
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(q7TransBegin('w', 0, a, nullptr), 0);
    for (int32_t k = 0; k < 600; ++k) ASSERT_EQ(put(a, k, k), 0);
    ASSERT_EQ(q7TransEnd(a), 0);
    TREECB* b = open_as("127.0.0.2", "del.tre", 'o');
    ASSERT_NE(b, nullptr);
    for (int32_t x = 100; x < 400; ++x) {
        park(b, x);
        ASSERT_EQ(q7TransBegin('w', 0, a, nullptr), 0);
        ASSERT_EQ(TreeSGLVL(a, 0), 0);
        int32_t k = x;
        ASSERT_EQ(TreeSK(a, Dn_Key, Del_Vrt, TREE_T_INT, &k), -CURSOR_G_A) << x;
        ASSERT_EQ(q7TransEnd(a), 0);
        ASSERT_EQ(q7TransBegin('r', 0, b, nullptr), 0);
        ASSERT_EQ(TreeS(b, Lvl_Nxt, 24), 0) << x;
        ASSERT_EQ(TreeSK(b, 21, Rd_Key, TREE_T_INT, &k), 0) << x;
        EXPECT_EQ(k, x + 1);
        ASSERT_EQ(q7TransEnd(b), 0);
    }
    EXPECT_NE(static_cast<const zepa::DAFILE*>(a->file)->hdr.freelist, 0) << "blocks left the level";
    EXPECT_EQ(TreeClose(b), 0);
    EXPECT_EQ(TreeClose(a), 0);
}

}  // namespace
}  // namespace remote_tree_test
