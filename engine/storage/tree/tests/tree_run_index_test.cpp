// Key searches and backward steps bisect a run through a directory of its
// vertex offsets kept with the cache buffer. Whatever changes the block's
// bytes (an insert or delete through another handle, the undo of a failed
// op, eviction and a read back) must leave no directory behind that a later
// search trusts: each search and backward walk here is checked against the
// keys that are there. (Debug builds also compare every directory they use
// with a walk of the block.)
#include <functional>
#include <set>

#include "fault_fs.h"
#include "tree_fixture.h"

namespace tree_test {
namespace {

class TreeRunIndex : public TreeTest {
protected:
    // Every key of level 1, walked backwards from its end.
    static std::vector<int32_t> backwards(TREECB* h) {
        std::vector<int32_t> out;
        TreeSGLVL(h, 0);
        int32_t k = 0;
        int rc = TreeSK(h, Dn_Last, Rd_Key, TREE_T_INT, &k);
        while (rc == 0) {
            out.push_back(k);
            rc = TreeSK(h, Lvl_Pvs, Rd_Key, TREE_T_INT, &k);
        }
        return out;
    }

    // Searches every key of `keys` and a miss beside each.
    static void expect_searches(TREECB* h, const std::set<int32_t>& keys) {
        for (int32_t k : keys) {
            int32_t key = k;
            TreeSGLVL(h, 0);
            EXPECT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_INT, &key), 0) << k;
            key = k + 1;
            EXPECT_EQ(TreeSK(h, Lvl_Key, 24, TREE_T_INT, &key), keys.count(k + 1) != 0 ? 0 : -CURSOR_G_A) << k + 1;
        }
        const std::vector<int32_t> back = backwards(h);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), keys.rbegin(), keys.rend()));
    }
};

TEST_F(TreeRunIndex, SearchesStayRightAfterEveryKindOfChange) {
    zepa::eng().cache_buffers.store(6);  // the last case evicts and reads back
    TREECB* h = open("r.tre", 's');
    ASSERT_NE(h, nullptr);
    std::set<int32_t> keys;
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    for (int32_t k = 0; k < 3000; k += 3) {
        int32_t key = k;
        ASSERT_EQ(TreeSKD(h, k == 0 ? 21 : Lvl_Key, Upd_Vrt, TREE_T_INT, &key, TREE_T_INT, &key), 0);
        keys.insert(k);
    }
    ASSERT_EQ(TreeCP(h), 0);
    TREECB* other = nullptr;
    ASSERT_EQ(TreeDUP(h, &other), 0);
    expect_searches(h, keys);  // builds the directories

    struct Change {
        const char* what;
        std::function<void()> run;
    };
    const Change changes[] = {
        {"insert through another handle",
         [&] {
             for (int32_t k = 1; k < 3000; k += 30) {
                 int32_t key = k;
                 TreeSGLVL(other, 0);
                 ASSERT_EQ(TreeSKD(other, Dn_Key, Upd_Vrt, TREE_T_INT, &key, TREE_T_INT, &key), 0);
                 keys.insert(k);
             }
         }},
        {"delete through another handle",
         [&] {
             for (int32_t k = 6; k < 3000; k += 60) {
                 int32_t key = k;
                 TreeSGLVL(other, 0);
                 const int rc = TreeSK(other, Dn_Key, Del_Vrt, TREE_T_INT, &key);
                 ASSERT_TRUE(rc <= 0 && rc >= -8) << rc;
                 keys.erase(k);
             }
         }},
        {"an insert that fails and is undone",
         [&] {
             zepa::testing::FaultFs fs;
             fs.fail_from(zepa::testing::FaultOp::Write, 1, ENOSPC);
             std::vector<uint8_t> big(20000, 1);
             TREE_BYTES in{static_cast<int32_t>(big.size()), big.data()};
             int32_t key = 1502;
             TreeSGLVL(other, 0);
             EXPECT_LT(TreeSKD(other, Dn_Key, Upd_Vrt, TREE_T_INT, &key, TREE_T_BYTES, &in), -8);
         }},
        {"a commit, evictions and reads back",
         [&] {
             ASSERT_EQ(TreeCP(h), 0);
             const std::vector<int32_t> ignored = backwards(other);
             EXPECT_EQ(ignored.size(), keys.size());
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.run();
        expect_searches(h, keys);
    }
    TreeDLT(h, &other);
    TreeClose(h);
}

}  // namespace
}  // namespace tree_test
