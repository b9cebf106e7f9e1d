// Editing actions through the exported Tree functions: inserts, rewrites,
// reads and deletes of vertices, keys and data; block splits at every
// position on every block size; several cursors on one file across splits
// and deletes; long data; saved cursors; the capture hook.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dafile.h"
#include "tree_edit.h"
#include "tree_edit_bodies.h"
#include "tree_edit_check.h"
#include "tree_fixture.h"

namespace tree_test {
namespace {

class TreeEdit : public TreeTest {
protected:
    void TearDown() override {
        TreeTest::TearDown();
        zepa::eng().block_size.store(saved_block_size_);
    }
    const int saved_block_size_ = zepa::eng().block_size.load();
    TREECB* create(const std::string& name, int block_size) {
        zepa::eng().block_size.store(block_size);
        int err = 0;
        TREECB* h = open(name, 'c', &err);
        EXPECT_NE(h, nullptr) << err;
        return h;
    }
    static int put(TREECB* h, int32_t key, int32_t data) { return put_int(h, key, data); }
    // Walks level 1 from its first vertex: the keys and data in order.
    static std::vector<std::pair<int32_t, int32_t>> level(TREECB* h) { return int_level(h); }
};


// A file with keys in a std::map model: checks the level against the model
// and the file's structure after a close.
class TreeEditModel : public TreeEdit {
protected:
    // The level walked backward from its last vertex.
    static void expect_level_backward(TREECB* h, const std::map<int32_t, int32_t>& model) {
        ASSERT_EQ(TreeSGLVL(h, 0), 0);
        int rc = TreeS(h, Dn_Last, 24);
        auto it = model.rbegin();
        for (; rc == 0; rc = TreeS(h, Lvl_Pvs, 24), ++it) {
            ASSERT_NE(it, model.rend());
            int32_t k = 0;
            ASSERT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_INT, &k), 0);
            ASSERT_EQ(k, it->first);
        }
        EXPECT_TRUE(rc == -CURSOR_G_B || (rc == -CURSOR_LVL && model.empty())) << rc;
        EXPECT_EQ(it, model.rend());
    }
    void expect_level(TREECB* h, const std::map<int32_t, int32_t>& model) { expect_int_level(h, model); }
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

class TreeEditSplit : public TreeEditModel, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(TreeEditSplit, FillsAndSplitsBlocksKeepingTheLevelInOrder) { split_fill_body(local_place(dir_), GetParam()); }

INSTANTIATE_TEST_SUITE_P(TreeEditPositions, TreeEditSplit, ::testing::ValuesIn(split_cases()), split_case_name);


// Long text keys with long text data make few vertices per block and many
// references, so the references themselves split into further levels.
TEST_F(TreeEditModel, LongTextKeysBuildReferencesOfReferences) {
    for (int bs : {1024, 2048, 8192}) {
        SCOPED_TRACE(bs);
        const std::string name = "t" + std::to_string(bs) + ".tre";
        TREECB* h = create(name, bs);
        ASSERT_NE(h, nullptr);
        std::map<std::string, std::string> model;
        std::mt19937 rng(11);
        ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
        const int n = bs == 8192 ? 1500 : 600;
        for (int i = 0; i < n; ++i) {
            char key[200], data[200];
            std::snprintf(key, sizeof key, "%08u%0150d", static_cast<unsigned>(rng()), i);
            std::snprintf(data, sizeof data, "data-%d-%0120d", i, i);
            const int rc = i == 0 ? TreeSKD(h, 21, Upd_Vrt, TREE_T_TEXT, key, TREE_T_TEXT, data)
                                  : TreeSKD(h, Lvl_Key, Upd_Vrt, TREE_T_TEXT, key, TREE_T_TEXT, data);
            ASSERT_EQ(rc, 0) << i;
            model[key] = data;
        }
        ASSERT_EQ(TreeClose(h), 0);
        check(name);
        h = open(name, 'r');
        ASSERT_NE(h, nullptr);
        auto it = model.begin();
        int rc = TreeS(h, Dn_Frst, 24);
        for (; rc == 0; rc = TreeS(h, Lvl_Nxt, 24), ++it) {
            char key[256], data[256];
            ASSERT_NE(it, model.end());
            ASSERT_EQ(TreeSKD(h, 21, Rd_Vrt, TREE_T_TEXT, key, TREE_T_TEXT, data), 0);
            EXPECT_EQ(key, it->first);
            EXPECT_EQ(data, it->second);
        }
        EXPECT_EQ(rc, -CURSOR_G_E);
        EXPECT_EQ(it, model.end());
        EXPECT_EQ(TreeClose(h), 0);
    }
}

// Deleting every vertex in random order empties the blocks one by one and
// gives them back: at the end only block 1 is in use.
TEST_F(TreeEditModel, DeletesEmptyAndFreeBlocks) {
    for (int bs : {1024, 2048}) {
        SCOPED_TRACE(bs);
        const std::string name = "d" + std::to_string(bs) + ".tre";
        TREECB* h = create(name, bs);
        ASSERT_NE(h, nullptr);
        std::map<int32_t, int32_t> model;
        std::vector<int32_t> keys = ordered_keys("random", 3000);
        ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
        bool first = true;
        for (int32_t k : keys) {
            int32_t d = k + 1;
            ASSERT_EQ(first ? TreeSKD(h, 21, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d)
                            : TreeSKD(h, Lvl_Key, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d),
                      0);
            first = false;
            model[k] = d;
        }
        // The first half in key order, so that blocks empty one by one, the
        // rest in random order.
        std::sort(keys.begin(), keys.end());
        std::shuffle(keys.begin() + static_cast<long>(keys.size() / 2), keys.end(), std::mt19937(3));
        for (size_t i = 0; i < keys.size(); ++i) {
            int32_t k = keys[i];
            ASSERT_EQ(TreeSGLVL(h, 0), 0);
            const int rc = TreeSK(h, Dn_Key, Del_Vrt, TREE_T_INT, &k);
            model.erase(k);
            ASSERT_TRUE(rc == -CURSOR_G_A || rc == -CURSOR_G_E || (rc == -CURSOR_LVL && model.empty())) << k << " " << rc;
            if (i % 500 == 0 || model.size() < 5) {
                expect_level(h, model);
                expect_level_backward(h, model);
            }
            if (i == keys.size() / 2) {
                ASSERT_EQ(TreeClose(h), 0);
                EXPECT_GT(check(name).blocks_free, 0);  // emptied blocks went back
                h = open(name, 'o');
                ASSERT_NE(h, nullptr);
            }
        }
        EXPECT_EQ(TreeSGLVL(h, 0), 0);
        EXPECT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);  // the root has no subtree left
        ASSERT_EQ(TreeClose(h), 0);
        const TreeFileCheck fc = check(name);
        EXPECT_EQ(fc.blocks_in_use, 1);
        EXPECT_EQ(fc.blocks_free + 1, fc.notused - 1);
    }
}


// Several cursors on one file: duplicates and a second handle stand on
// vertices while a third handle inserts and deletes around them.
TEST_F(TreeEditModel, CursorsOfEveryHandleStayOnTheirVertices) {
    for (int bs : {1024, 8192}) {
        SCOPED_TRACE(bs);
        const std::string name = "m" + std::to_string(bs) + ".tre";
        TREECB* h = create(name, bs);
        ASSERT_NE(h, nullptr);
        std::map<int32_t, int32_t> model;
        ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
        int32_t k0 = 0, d0 = 0;
        ASSERT_EQ(TreeSKD(h, 21, Upd_Vrt, TREE_T_INT, &k0, TREE_T_INT, &d0), 0);
        model[0] = 0;
        for (int32_t k = 1000; k <= 5000; k += 1000) {
            ASSERT_EQ(put(h, k, k), 0);
            model[k] = k;
        }
        TREECB* h2 = open(name, 'o');
        ASSERT_NE(h2, nullptr);
        TREECB* d1 = nullptr;
        TREECB* d2 = nullptr;
        const int32_t watched[3] = {1000, 3000, 5000};
        TREECB* watchers[3] = {nullptr, nullptr, h2};
        ASSERT_EQ(TreeDUP(h, &d1), 0);
        ASSERT_EQ(TreeDUP(h, &d2), 0);
        watchers[0] = d1;
        watchers[1] = d2;
        for (int i = 0; i < 3; ++i) {
            int32_t k = watched[i];
            ASSERT_EQ(TreeSGLVL(watchers[i], 0), 0);
            ASSERT_EQ(TreeSK(watchers[i], Dn_Key, 24, TREE_T_INT, &k), 0);
        }
        auto expect_watchers = [&] {
            for (int i = 0; i < 3; ++i) {
                int32_t k = -1, d = -1;
                ASSERT_EQ(TreeSKD(watchers[i], 21, Rd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0) << i;
                EXPECT_EQ(k, watched[i]);
                EXPECT_EQ(d, watched[i]);
                // The cursor's path is right too: its neighbours are the
                // model's.
                auto it = model.find(watched[i]);
                ASSERT_NE(it, model.end());
                if (std::next(it) != model.end()) {
                    ASSERT_EQ(TreeS(watchers[i], Lvl_Nxt, 24), 0);
                    ASSERT_EQ(TreeSK(watchers[i], 21, Rd_Key, TREE_T_INT, &k), 0);
                    EXPECT_EQ(k, std::next(it)->first);
                    ASSERT_EQ(TreeS(watchers[i], Lvl_Pvs, 24), 0);
                }
            }
        };
        std::mt19937 rng(5);
        for (int round = 0; round < 6; ++round) {
            for (int i = 0; i < 1500; ++i) {
                const int32_t k = static_cast<int32_t>(rng() % 6000);
                if (k % 1000 == 0) continue;
                ASSERT_EQ(TreeSGLVL(h, 0), 0);
                int32_t kk = k, d = k;
                ASSERT_GE(TreeSKD(h, Dn_Key, Upd_Vrt, TREE_T_INT, &kk, TREE_T_INT, &d), -8);
                model[k] = k;
            }
            expect_watchers();
            for (int i = 0; i < 1200; ++i) {
                const int32_t k = static_cast<int32_t>(rng() % 6000);
                if (k % 1000 == 0) continue;
                ASSERT_EQ(TreeSGLVL(h, 0), 0);
                int32_t kk = k;
                ASSERT_GE(TreeSK(h, Dn_Key, Del_Vrt, TREE_T_INT, &kk), -8);
                model.erase(k);
            }
            expect_watchers();
        }
        expect_level(h, model);
        // The vertex under a watcher goes: the watcher goes on at the vertex
        // that followed, or is repaired at its next request.
        int32_t k = 3000;
        ASSERT_EQ(TreeSGLVL(h, 0), 0);
        ASSERT_GE(TreeSK(h, Dn_Key, Del_Vrt, TREE_T_INT, &k), -8);
        model.erase(3000);
        const int rc = TreeSK(d2, 21, Rd_Key, TREE_T_INT, &k);
        EXPECT_GE(rc, -8);
        if (rc == 0) {
            EXPECT_NE(k, 3000);
        }
        ASSERT_GE(TreeDLT(h, &d1), -8);
        ASSERT_GE(TreeDLT(h, &d2), -8);
        ASSERT_EQ(TreeClose(h2), 0);
        ASSERT_EQ(TreeClose(h), 0);
        check(name);
    }
}

// Byte data of every interesting length, written, read back with length 0
// (the stored length), in full and in part, and again after a reopen.
TEST_F(TreeEditModel, LongDataOfEveryLength) {
    for (const LongDataCase& c : long_data_cases()) {
        SCOPED_TRACE(std::to_string(c.block_size) + " " + std::to_string(c.len));
        long_data_body(local_place(dir_), c);
    }
}

TEST_F(TreeEditModel, SavedCursorComesBackAcrossMovesAndFrames) {
    TREECB* h = create("v.tre", 2048);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    int32_t k = 1, d = 1;
    ASSERT_EQ(TreeSKD(h, 21, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0);
    for (int i = 2; i <= 9; ++i) ASSERT_EQ(put(h, i, i), 0);
    k = 4;
    ASSERT_EQ(TreeSK(h, Lvl_Key, 24, TREE_T_INT, &k), 0);
    const int16_t local = h->local_level, global = h->global_level;
    // Without a saved cursor Rst_Prc gives -20, even above a Dn_Root frame,
    // and the cursor stays.
    EXPECT_EQ(TreeRST(h), -20);
    ASSERT_EQ(TreeS(h, Dn_Root, 24), 0);
    EXPECT_EQ(TreeRST(h), -20);
    EXPECT_EQ(h->local_level, 0);
    ASSERT_EQ(TreeS(h, Up_Stk, 24), 0);
    ASSERT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_INT, &k), 0);
    EXPECT_EQ(k, 4);

    EXPECT_EQ(TreeSAV(h), 0);
    EXPECT_EQ(h->local_level, local);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(TreeS(h, Lvl_Nxt, 24), 0);
    ASSERT_EQ(TreeS(h, Dn_Root, 24), 0);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    ASSERT_EQ(TreeS(h, Lvl_Nxt, 24), 0);
    EXPECT_EQ(TreeRST(h), 0);
    EXPECT_EQ(h->local_level, local);
    EXPECT_EQ(h->global_level, global);
    ASSERT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_INT, &k), 0);
    EXPECT_EQ(k, 4);
    EXPECT_EQ(TreeRST(h), -20);
    EXPECT_EQ(TreeClose(h), 0);
}

TEST_F(TreeEditModel, CaptureHandsOverTheOldValueOnce) {
    TREECB* h = create("c.tre", 2048);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    int32_t k = 1, d = 11;
    ASSERT_EQ(TreeSKD(h, 21, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0);
    ASSERT_EQ(put(h, 2, 22), 0);
    uint8_t buffer[256] = {};
    zepa::TreeCapture& cap = zepa::tree_capture();
    cap.buffer = buffer;
    cap.kind = 'v';
    h->capture = 1;
    d = 33;
    ASSERT_EQ(TreeSKD(h, Lvl_Key, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0);
    int32_t old = 0;
    std::memcpy(&old, buffer, 4);
    EXPECT_EQ(cap.op, Upd_Vrt);
    EXPECT_EQ(cap.value_type, TREE_T_INT);
    EXPECT_EQ(old, 11);
    cap.kind = 'k';
    k = 2;
    // The last vertex goes: the cursor is at the gap where it stood.
    ASSERT_EQ(TreeSK(h, Lvl_Key, Del_Vrt, TREE_T_INT, &k), -CURSOR_G_A);
    std::memcpy(&old, buffer, 4);
    EXPECT_EQ(cap.op, Del_Vrt);
    EXPECT_EQ(old, 2);
    // Upd_Key on a key that exists: nothing to index.
    k = 1;
    ASSERT_EQ(TreeSK(h, Lvl_Key, Upd_Key, TREE_T_INT, &k), 0);
    EXPECT_EQ(cap.kind, 0);
    h->capture = 0;
    cap = zepa::TreeCapture{};
    EXPECT_EQ(TreeClose(h), 0);
}


// Two levels filled in random order: level-2 runs split inside the
// subtrees of level-1 vertices, which themselves move between blocks.
TEST_F(TreeEditModel, NestedLevelsSplitInsideSubtrees) {
    for (int bs : {1024, 2048}) {
        SCOPED_TRACE(bs);
        const std::string name = "n" + std::to_string(bs) + ".tre";
        TREECB* h = create(name, bs);
        ASSERT_NE(h, nullptr);
        std::map<int32_t, std::map<int32_t, int32_t>> model;
        std::mt19937 rng(17);
        ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
        int32_t k = 0;
        ASSERT_EQ(TreeSK(h, 21, Upd_Key, TREE_T_INT, &k), 0);
        model[0];
        for (int i = 0; i < 6000; ++i) {
            int32_t parent = static_cast<int32_t>(rng() % 40), child = static_cast<int32_t>(rng() % 100000);
            int32_t d = child ^ parent;
            ASSERT_EQ(TreeSGLVL(h, 0), 0);
            ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
            ASSERT_GE(TreeSK(h, Lvl_Key, Upd_Key, TREE_T_INT, &parent), -8);
            ASSERT_GE(TreeSKD(h, Dn_Key, Upd_Vrt, TREE_T_INT, &child, TREE_T_INT, &d), -8) << i;
            model[parent][child] = d;
        }
        ASSERT_EQ(TreeClose(h), 0);
        check(name);
        h = open(name, 'o');
        ASSERT_NE(h, nullptr);
        // Some parents lose every child, and with them their subtree.
        for (int32_t parent = 0; parent < 40; parent += 7) {
            for (const auto& [child, d] : model[parent]) {
                int32_t p = parent, c = child;
                ASSERT_EQ(TreeSGLVL(h, 0), 0);
                ASSERT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_INT, &p), 0);
                ASSERT_GE(TreeSK(h, Dn_Key, Del_Vrt, TREE_T_INT, &c), -8);
            }
            model[parent].clear();
        }
        ASSERT_EQ(TreeClose(h), 0);
        check(name);
        h = open(name, 'r');
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
        auto it = model.begin();
        for (int rc = 0; rc == 0; rc = TreeS(h, Lvl_Nxt, 24), ++it) {
            ASSERT_NE(it, model.end());
            int32_t key = -1;
            ASSERT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_INT, &key), 0);
            ASSERT_EQ(key, it->first);
            const int down = TreeS(h, Dn_Frst, 24);
            if (it->second.empty()) {
                EXPECT_EQ(down, -CURSOR_LVL);  // no subtree left
            } else {
                EXPECT_EQ(down, 0);
            }
            auto ci = it->second.begin();
            for (int r = down; r == 0; r = TreeS(h, Lvl_Nxt, 24), ++ci) {
                ASSERT_NE(ci, it->second.end());
                int32_t ck = -1, cd = -1;
                ASSERT_EQ(TreeSKD(h, 21, Rd_Vrt, TREE_T_INT, &ck, TREE_T_INT, &cd), 0);
                ASSERT_EQ(ck, ci->first);
                ASSERT_EQ(cd, ci->second);
            }
            EXPECT_EQ(ci, it->second.end());
            ASSERT_EQ(TreeS(h, Up_Stk, 24), 0);
        }
        EXPECT_EQ(it, model.end());
        EXPECT_EQ(TreeClose(h), 0);
    }
}

// The largest vertices a 1024-byte block takes (a 199-character key with
// 249 bytes of byte data, 451 bytes) leave no cut within the usual bounds:
// the split takes the nearest boundary at which both halves fit.
TEST_F(TreeEditModel, LargestVerticesStillSplit) {
    TREECB* h = create("x.tre", 1024);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> bytes(249, 0x5A);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    std::vector<std::string> keys;
    for (int i = 0; i < 12; ++i) {
        std::string key(199, static_cast<char>('a' + (i * 5) % 12));
        keys.push_back(key);
        TREE_BYTES in{249, bytes.data()};
        const int rc = i == 0 ? TreeSKD(h, 21, Upd_Vrt, TREE_T_TEXT, key.data(), TREE_T_BYTES, &in)
                              : TreeSKD(h, Lvl_Key, Upd_Vrt, TREE_T_TEXT, key.data(), TREE_T_BYTES, &in);
        ASSERT_EQ(rc, 0) << i;
    }
    EXPECT_EQ(debug().find("deadlock"), std::string::npos);
    ASSERT_EQ(TreeClose(h), 0);
    check("x.tre");
    h = open("x.tre", 'r');
    ASSERT_NE(h, nullptr);
    std::sort(keys.begin(), keys.end());
    size_t n = 0;
    for (int rc = TreeS(h, Dn_Frst, 24); rc == 0; rc = TreeS(h, Lvl_Nxt, 24), ++n) {
        char key[256];
        std::vector<uint8_t> out(300);
        TREE_BYTES pair{300, out.data()};
        ASSERT_EQ(TreeSKD(h, 21, Rd_Vrt, TREE_T_TEXT, key, TREE_T_BYTES, &pair), 0);
        ASSERT_LT(n, keys.size());
        EXPECT_EQ(key, keys[n]);
        EXPECT_EQ(pair.len, 249);
    }
    EXPECT_EQ(n, keys.size());
    EXPECT_EQ(TreeClose(h), 0);
}


// After the first vertices of a level are deleted a REF leads the level;
// keys smaller than every key left go before it, and every key is found by
// a search from the level's start.
TEST_F(TreeEditModel, SmallerKeysAfterTheLevelStartWasDeleted) {
    TREECB* h = create("f.tre", 1024);
    ASSERT_NE(h, nullptr);
    std::map<int32_t, int32_t> model;
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    int32_t k = 0, d = 0;
    ASSERT_EQ(TreeSKD(h, 21, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0);
    for (int32_t i = 0; i < 3000; ++i) {
        ASSERT_EQ(put(h, i, i), 0);
        model[i] = i;
    }
    for (int32_t i = 0; i < 1500; ++i) {
        k = i;
        ASSERT_EQ(TreeSGLVL(h, 0), 0);
        ASSERT_GE(TreeSK(h, Dn_Key, Del_Vrt, TREE_T_INT, &k), -8);
        model.erase(i);
    }
    for (int32_t i = -1; i >= -700; --i) {
        k = i;
        d = i;
        ASSERT_EQ(TreeSGLVL(h, 0), 0);
        ASSERT_EQ(TreeSKD(h, Dn_Key, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0) << i;
        model[i] = i;
    }
    expect_level(h, model);
    for (const auto& [key, data] : model) {
        k = key;
        ASSERT_EQ(TreeSGLVL(h, 0), 0);
        ASSERT_EQ(TreeS(h, Dn_Last, 24), 0);
        ASSERT_EQ(TreeSK(h, Lvl_Key, 24, TREE_T_INT, &k), 0) << key;
    }
    ASSERT_EQ(TreeClose(h), 0);
    check("f.tre");
}


// Replacing a vertex's subtree by plain data frees every block of it; with
// the single-child switch an insert at a gap first drops the parent's data.
TEST_F(TreeEditModel, ReplacedSubtreesGiveTheirBlocksBack) {
    TREECB* h = create("r.tre", 1024);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    int32_t k = 1;
    ASSERT_EQ(TreeSK(h, 21, Upd_Key, TREE_T_INT, &k), 0);
    for (int32_t c = 0; c < 2000; ++c) {
        int32_t kk = c, d = c;
        ASSERT_EQ(TreeSGLVL(h, 0), 0);
        k = 1;
        ASSERT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_INT, &k), 0);
        ASSERT_GE(TreeSKD(h, Dn_Key, Upd_Vrt, TREE_T_INT, &kk, TREE_T_INT, &d), -8);
    }
    ASSERT_EQ(TreeCP(h), 0);
    ASSERT_EQ(TreeSGLVL(h, 0), 0);
    k = 1;
    int32_t d = 42;
    ASSERT_EQ(TreeSKD(h, Dn_Key, Upd_Dat, TREE_T_INT, &k, TREE_T_INT, &d), 0);
    EXPECT_EQ(h->req.data_type, TREE_T_INT);
    // The single-child switch: the parent keeps one child, the new one.
    ASSERT_EQ(TreeSD(h, 21, Upd_Dat, TREE_T_NONE, &d), 0);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    k = 10;
    ASSERT_EQ(TreeSK(h, 21, Upd_Key, TREE_T_INT, &k), 0);
    h->single_child = 1;
    ASSERT_EQ(TreeS(h, Up_Stk, 24), 0);
    k = 20;
    d = 7;
    ASSERT_EQ(TreeSKD(h, Dn_Key, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0);
    h->single_child = 0;
    ASSERT_EQ(TreeS(h, Up_Stk, 24), 0);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    ASSERT_EQ(TreeSKD(h, 21, Rd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0);
    EXPECT_EQ(k, 20);
    EXPECT_EQ(d, 7);
    EXPECT_EQ(TreeS(h, Lvl_Nxt, 24), -CURSOR_G_E);
    ASSERT_EQ(TreeClose(h), 0);
    EXPECT_EQ(check("r.tre").blocks_in_use, 1);
}


// A second cursor on the vertex that another handle deletes goes on at the
// vertex that followed, also when the vertex took its block with it.
TEST_F(TreeEditModel, ACursorOnADeletedVertexGoesOnAtTheNextOne) {
    TREECB* h = create("w.tre", 1024);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    int32_t k = 0, d = 0;
    ASSERT_EQ(TreeSKD(h, 21, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0);
    for (int32_t i = 1; i < 3000; ++i) ASSERT_EQ(put(h, i, i), 0);
    TREECB* w = nullptr;
    ASSERT_EQ(TreeDUP(h, &w), 0);
    const int free_before = [&] {
        EXPECT_EQ(TreeCP(h), 0);
        return static_cast<zepa::DAFILE*>(h->file)->hdr.notused;
    }();
    for (int32_t x = 1000; x < 2000; ++x) {
        k = x;
        ASSERT_EQ(TreeSGLVL(w, 0), 0);
        ASSERT_EQ(TreeSK(w, Dn_Key, 24, TREE_T_INT, &k), 0);
        ASSERT_EQ(TreeSGLVL(h, 0), 0);
        ASSERT_EQ(TreeSK(h, Dn_Key, Del_Vrt, TREE_T_INT, &k), -CURSOR_G_A);
        ASSERT_EQ(TreeS(w, Lvl_Nxt, 24), 0) << x;
        ASSERT_EQ(TreeSK(w, 21, Rd_Key, TREE_T_INT, &k), 0);
        ASSERT_EQ(k, x + 1 < 2000 ? x + 1 : 2000) << x;
    }
    ASSERT_GE(TreeDLT(h, &w), -8);
    ASSERT_EQ(TreeClose(h), 0);
    const TreeFileCheck fc = check("w.tre");
    EXPECT_GT(fc.blocks_free, 0);
    EXPECT_LE(fc.notused, free_before);
}


// Splits, new blocks and freed blocks are all journaled: a process that
// dies after writing blocks of an uncommitted period leaves a file that the
// next open rolls back to its last commit.
TEST_F(TreeEditModel, CrashAfterSplitsRollsBackToTheLastCommit) {
    TREECB* h = create("k.tre", 1024);
    ASSERT_NE(h, nullptr);
    std::map<int32_t, int32_t> model;
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    int32_t k = 0, d = 0;
    ASSERT_EQ(TreeSKD(h, 21, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0);
    model[0] = 0;
    for (int32_t i = 1; i < 1000; ++i) {
        ASSERT_EQ(put(h, i * 2, i), 0);
        model[i * 2] = i;
    }
    ASSERT_EQ(TreeClose(h), 0);
    auto file_bytes = [&] {
        std::ifstream in(path("k.tre"), std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::vector<uint8_t> committed = file_bytes();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        TREECB* c = open("k.tre", 'o');
        if (c == nullptr) _exit(2);
        std::mt19937 rng(9);
        for (int i = 0; i < 30000; ++i) {
            int32_t kk = static_cast<int32_t>(rng() % 200000), dd = i;
            if (TreeSGLVL(c, 0) < -8 || TreeSKD(c, Dn_Key, Upd_Vrt, TREE_T_INT, &kk, TREE_T_INT, &dd) < -8) _exit(3);
        }
        for (int32_t i = 0; i < 1000; i += 2) {
            int32_t kk = i * 2;
            if (TreeSGLVL(c, 0) < -8 || TreeSK(c, Dn_Key, Del_Vrt, TREE_T_INT, &kk) < -8) _exit(4);
        }
        _exit(0);  // no commit, no close
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_NE(file_bytes(), committed);  // evicted blocks reached the file
    zepa::eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB | Q7FLAG_RECOVER_NO_ASK);
    h = open("k.tre", 'o');
    ASSERT_NE(h, nullptr);
    expect_level(h, model);
    ASSERT_EQ(TreeClose(h), 0);
    check("k.tre");
}


// A block whose usual cut window holds no vertex boundary: the bytes from
// the big vertex on are above 7/10 of the block, those from the next one on
// below 3/10. The split takes the nearest boundary at which both halves fit
// instead of writing the overfull copy back.
TEST_F(TreeEditModel, NoCutInTheWindowTakesTheNearestBoundaryThatFits) {
    TreeImage img(1024);
    const int32_t run_block = img.reserve();
    Bytes run{0x07};
    append(run, byte_data(ktext(std::string(17, 'b')), Bytes(248, 1), img.usable()));   // 268 bytes
    append(run, byte_data(ktext(std::string(199, 'm')), Bytes(249, 2), img.usable()));  // 451 bytes
    img.set_run(run_block, run, 0xB1);
    img.set_root(ref(kmin(), run_block, 1024));
    img.write(path("w.tre"));
    TREECB* h = open("w.tre", 'o');
    ASSERT_NE(h, nullptr);
    std::string key(30, 'z');  // with 247 bytes: a vertex of 280 bytes
    std::vector<uint8_t> bytes(247, 3);
    TREE_BYTES in{247, bytes.data()};
    ASSERT_EQ(TreeSKD(h, Dn_Key, Upd_Vrt, TREE_T_TEXT, key.data(), TREE_T_BYTES, &in), 0);
    EXPECT_EQ(debug().find("deadlock"), std::string::npos);
    ASSERT_EQ(TreeClose(h), 0);
    EXPECT_EQ(check("w.tre").blocks_in_use, 3);
    h = open("w.tre", 'r');
    ASSERT_NE(h, nullptr);
    const char first[] = {'b', 'm', 'z'};
    int n = 0;
    for (int rc = TreeS(h, Dn_Frst, 24); rc == 0; rc = TreeS(h, Lvl_Nxt, 24), ++n) {
        char k[256];
        TREE_BYTES len{0, nullptr};
        ASSERT_EQ(TreeSKD(h, 21, Rd_Vrt, TREE_T_TEXT, k, TREE_T_BYTES, &len), 0);
        ASSERT_LT(n, 3);
        EXPECT_EQ(k[0], first[n]);
        EXPECT_EQ(len.len, n == 0 ? 248 : n == 1 ? 249 : 247);
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(TreeClose(h), 0);
}


// Append mode: ascending keys leave every full block nearly full, since each
// split moves only the last vertex; without it a block keeps about half.
TEST_F(TreeEditModel, AppendModeFillsBlocks) {
    int blocks[2] = {};
    for (int append = 0; append < 2; ++append) {
        const std::string name = "a" + std::to_string(append) + ".tre";
        TREECB* h = create(name, 1024);
        ASSERT_NE(h, nullptr);
        h->append = static_cast<uint8_t>(append);
        ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
        int32_t k = 100000, d = 100000;
        ASSERT_EQ(TreeSKD(h, 21, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0);
        for (int32_t i = 100001; i < 110000; ++i) ASSERT_EQ(put(h, i, i), 0);  // 9-byte vertices
        ASSERT_EQ(TreeClose(h), 0);
        blocks[append] = check(name).blocks_in_use;
    }
    const int ideal = 10000 * 9 / 998;
    EXPECT_LT(blocks[1], ideal * 115 / 100);
    EXPECT_GT(blocks[0], ideal * 150 / 100);
}

}  // namespace
}  // namespace tree_test
