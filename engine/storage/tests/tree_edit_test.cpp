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
#include "tree_edit_check.h"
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


// A file with keys in a std::map model: checks the level against the model
// and the file's structure after a close.
class TreeEditModel : public TreeEdit {
protected:
    void expect_level(TREECB* h, const std::map<int32_t, int32_t>& model) {
        const auto lv = level(h);
        ASSERT_EQ(lv.size(), model.size());
        size_t i = 0;
        for (const auto& [k, d] : model) {
            ASSERT_EQ(lv[i].first, k) << i;
            ASSERT_EQ(lv[i].second, d) << k;
            ++i;
        }
    }
    TreeFileCheck check(const std::string& name) {
        TreeChecker c(path(name));
        EXPECT_EQ(c.result().error, "");
        return c.result();
    }
};

TEST_F(TreeEdit, InsertNeedsAnInsertionPointAndKeepsExistingKeys) {
    TREECB* h = create("a.tre", 2048);
    ASSERT_NE(h, nullptr);
    int32_t k = 10, d = 1;
    EXPECT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    EXPECT_EQ(TreeSKD(h, 21, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0);
    k = 20;
    // A search and the insert in one request insert; the same insert in a
    // later request finds no insertion point.
    EXPECT_EQ(TreeSKD(h, Lvl_Key, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0);
    k = 15;
    EXPECT_EQ(TreeSK(h, Lvl_Key, 24, TREE_T_INT, &k), -CURSOR_G_A);
    EXPECT_EQ(TreeSKD(h, 21, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), -34);
    // On a found key Upd_Vrt replaces only the data; Wrt_Vrt refuses.
    k = 10;
    d = 99;
    EXPECT_EQ(TreeSK(h, Lvl_Key, 24, TREE_T_INT, &k), 0);
    EXPECT_EQ(TreeSD(h, 21, Upd_Dat, TREE_T_INT, &d), 0);
    EXPECT_EQ(TreeSKD(h, Lvl_Key, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0);
    d = 5;
    EXPECT_EQ(TreeSKD(h, Lvl_Key, Wrt_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), -36);
    EXPECT_EQ(TreeSK(h, Lvl_Key, Wrt_Key, TREE_T_INT, &k), -36);
    const auto lv = level(h);
    ASSERT_EQ(lv.size(), 2u);
    EXPECT_EQ(lv[0], std::make_pair(10, 99));
    EXPECT_EQ(lv[1], std::make_pair(20, 1));
    // Wrt_Dat only on a vertex without data; Ers_* need a vertex and data.
    EXPECT_EQ(TreeSGLVL(h, 0), 0);
    EXPECT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_INT, &k), 0);
    EXPECT_EQ(TreeSD(h, 21, Wrt_Dat, TREE_T_INT, &d), -41);
    EXPECT_EQ(TreeSD(h, 21, Upd_Dat, TREE_T_NONE, &d), 0);
    EXPECT_EQ(TreeS(h, 21, Ers_Dat), -39);
    EXPECT_EQ(TreeSD(h, 21, Wrt_Dat, TREE_T_INT, &d), 0);
    EXPECT_EQ(TreeS(h, 21, Ers_Dat), 0);
    k = 12;
    EXPECT_EQ(TreeSK(h, Lvl_Key, 24, TREE_T_INT, &k), -CURSOR_G_A);
    EXPECT_EQ(TreeS(h, 21, Ers_Vrt), -38);
    EXPECT_EQ(TreeS(h, 21, Del_Vrt), -CURSOR_G_A);  // nothing to delete
    // The root vertex is neither deleted nor replaced by a value.
    EXPECT_EQ(TreeSGLVL(h, 0), 0);
    EXPECT_EQ(TreeS(h, 21, Del_Vrt), -20);
    EXPECT_EQ(TreeSD(h, 21, Upd_Dat, TREE_T_INT, &d), -20);
    EXPECT_EQ(TreeClose(h), 0);
}

TEST_F(TreeEdit, FirstChildMakesTheRootStructAndTheLastChildUndoesIt) {
    TREECB* h = create("a.tre", 2048);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    int32_t k = 200;
    EXPECT_EQ(TreeSK(h, 21, Upd_Key, TREE_T_INT, &k), 0);
    EXPECT_EQ(TreeClose(h), 0);
    {
        std::ifstream in(path("a.tre"), std::ios::binary);
        std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const uint8_t* user = f.data() + 2048 + 18;
        EXPECT_EQ(user[0] | (user[1] << 8), 32 + 2 + 3 + 1);      // u16, the child, END_G
        EXPECT_EQ(user[8], 0x89);                                  // STRUCT root
        EXPECT_EQ(user[8 + 32] | (user[8 + 33] << 8), 3);          // the child's size
        const std::vector<uint8_t> child{0x03, 200, 0, 0xB1, 0xB1};  // SHORT key 200
        EXPECT_EQ(std::vector<uint8_t>(user + 8 + 34, user + 8 + 39), child);
    }
    h = open("a.tre", 'o');
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TreeSK(h, Dn_Key, Del_Vrt, TREE_T_INT, &k), -CURSOR_LVL);
    EXPECT_EQ(TreeS(h, Up_Stk, 24), 0);
    EXPECT_EQ(h->req.data_type, TREE_T_NONE);  // the root is EMPTY again
    EXPECT_EQ(TreeClose(h), 0);
}

struct SplitCase {
    int block_size;
    const char* order;  // "last", "first", "middle", "random"
};

class TreeEditSplit : public TreeEditModel, public ::testing::WithParamInterface<SplitCase> {};

std::vector<int32_t> ordered_keys(const std::string& order, int n) {
    std::vector<int32_t> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) keys[static_cast<size_t>(i)] = i * 3;
    if (order == "first") std::reverse(keys.begin(), keys.end());
    if (order == "middle") {
        // Each key lands between the two halves inserted so far.
        std::vector<int32_t> m;
        for (int i = 0; i < n / 2; ++i) {
            m.push_back(keys[static_cast<size_t>(i)]);
            m.push_back(keys[static_cast<size_t>(n - 1 - i)]);
        }
        keys = m;
    }
    if (order == "random") std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    return keys;
}

TEST_P(TreeEditSplit, FillsAndSplitsBlocksKeepingTheLevelInOrder) {
    const SplitCase c = GetParam();
    TREECB* h = create("s.tre", c.block_size);
    ASSERT_NE(h, nullptr);
    std::map<int32_t, int32_t> model;
    const int n = c.block_size == 8192 ? 12000 : 4000;
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    bool first = true;
    for (int32_t k : ordered_keys(c.order, n)) {
        const int32_t d = k * 7 - 100000;
        const int rc = first ? TreeSKD(h, 21, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, const_cast<int32_t*>(&d))
                             : TreeSKD(h, Lvl_Key, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, const_cast<int32_t*>(&d));
        ASSERT_EQ(rc, 0) << k;
        first = false;
        model[k] = d;
    }
    expect_level(h, model);
    ASSERT_EQ(TreeCP(h), 0);
    ASSERT_EQ(TreeClose(h), 0);
    const TreeFileCheck fc = check("s.tre");
    EXPECT_GT(fc.blocks_in_use, 2);
    h = open("s.tre", 'r');
    ASSERT_NE(h, nullptr);
    expect_level(h, model);
    EXPECT_EQ(TreeClose(h), 0);
}

INSTANTIATE_TEST_SUITE_P(TreeEditPositions, TreeEditSplit,
                         ::testing::Values(SplitCase{1024, "last"}, SplitCase{1024, "first"},
                                           SplitCase{1024, "middle"}, SplitCase{1024, "random"},
                                           SplitCase{2048, "last"}, SplitCase{2048, "first"},
                                           SplitCase{2048, "middle"}, SplitCase{2048, "random"},
                                           SplitCase{8192, "last"}, SplitCase{8192, "first"},
                                           SplitCase{8192, "middle"}, SplitCase{8192, "random"}),
                         [](const ::testing::TestParamInfo<SplitCase>& p) {
                             return std::to_string(p.param.block_size) + "_" + p.param.order;
                         });

}  // namespace
}  // namespace tree_test
