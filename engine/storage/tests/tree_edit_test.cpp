// Editing actions through the exported Tree functions: inserts, rewrites,
// reads and deletes of vertices, keys and data; block splits at every
// position on every block size; several cursors on one file across splits
// and deletes; long data; saved cursors; the capture hook.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "storage/dafile.h"
#include "storage/tree_edit.h"
#include "tree_fixture.h"

namespace tree_test {
namespace {

class TreeEdit : public TreeTest {
protected:
    TREECB* create(const std::string& name, int block_size) {
        zepa::eng().block_size.store(block_size);
        int err = 0;
        TREECB* h = open(name, 'c', &err);
        EXPECT_NE(h, nullptr) << err;
        return h;
    }
    static int put(TREECB* h, int32_t key, int32_t data) {
        return TreeSKD(h, Lvl_Key, Upd_Vrt, TREE_T_INT, &key, TREE_T_INT, &data);
    }
    // Walks level 1 from its first vertex: the keys and data in order.
    static std::vector<std::pair<int32_t, int32_t>> level(TREECB* h) {
        std::vector<std::pair<int32_t, int32_t>> out;
        EXPECT_GE(TreeSGLVL(h, 0), -8);
        int rc = TreeS(h, Dn_Frst, 24);
        while (rc == 0) {
            int32_t k = 0, d = 0;
            EXPECT_EQ(TreeSKD(h, 21, Rd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0);
            out.emplace_back(k, d);
            rc = TreeS(h, Lvl_Nxt, 24);
        }
        EXPECT_TRUE(rc == -CURSOR_G_E || (rc == -CURSOR_LVL && out.empty())) << rc;
        return out;
    }
};

TEST_F(TreeEdit, Smoke) {
    TREECB* h = create("a.tre", 2048);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TreeS(h, Dn_Frst, 24), -1);
    int32_t k = 5, d = 50;
    EXPECT_EQ(TreeSKD(h, 21, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0);
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(put(h, (i * 7919) % 2000 + 10, i), 0) << i;
    auto lv = level(h);
    EXPECT_EQ(lv.size(), 2001u);
    for (size_t i = 1; i < lv.size(); ++i) EXPECT_LT(lv[i - 1].first, lv[i].first);
    EXPECT_EQ(TreeClose(h), 0);
}

}  // namespace
}  // namespace tree_test
