// Random inserts and deletes of text keys with byte data of every size on
// two levels, through a handle and its duplicates, checked against a model
// and by the structural check after each batch (with a close and reopen).
// It found the split of a long-data writer's last chunk running with the
// cursor already back above the block.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tree_edit_check.h"
#include "tree_fixture.h"

namespace tree_test {
namespace {

// The parameter is the block size that a test stores in the engine before it creates its file.
class TreeEditRandom : public TreeTest, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override {
        TreeTest::TearDown();
        zepa::eng().block_size.store(saved_block_size_);
    }
    // Read while the fixture is constructed, thus before the test body stores its own block size.
    // TearDown puts this value back for the tests that follow.
    const int saved_block_size_ = zepa::eng().block_size.load();
};

using Model = std::map<int32_t, std::map<std::string, std::vector<uint8_t>>>;

// Walks both levels in step with the model. The maps are sorted by integer and by text bytes, so
// this checks the stored order as well as the content. A surplus vertex fails at the iterator
// check inside a loop, a lost one at the end check after it.
void expect_tree(TREECB* h, const Model& model) {
    ASSERT_EQ(TreeSGLVL(h, 0), 0);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    auto it = model.begin();
    for (int rc = 0; rc == 0; rc = TreeS(h, Lvl_Nxt, 24), ++it) {
        ASSERT_NE(it, model.end());
        int32_t key = -1;
        ASSERT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_INT, &key), 0);
        ASSERT_EQ(key, it->first);
        auto ci = it->second.begin();
        // A parent without children makes Dn_Frst fail, the loop runs zero times and the model's
        // child map must be empty too. The Up_Stk below is still needed in that case.
        for (int r = TreeS(h, Dn_Frst, 24); r == 0; r = TreeS(h, Lvl_Nxt, 24), ++ci) {
            ASSERT_NE(ci, it->second.end());
            char child[256];
            // Larger than the longest data the test writes, 1999 bytes, so the length read back is
            // the full stored one.
            std::vector<uint8_t> out(4000);
            TREE_BYTES pair{4000, out.data()};
            ASSERT_EQ(TreeSKD(h, 21, Rd_Vrt, TREE_T_TEXT, child, TREE_T_BYTES, &pair), 0);
            ASSERT_EQ(std::string(child), ci->first);
            ASSERT_EQ(pair.len, static_cast<int32_t>(ci->second.size()));
            ASSERT_TRUE(std::equal(ci->second.begin(), ci->second.end(), out.begin()));
        }
        ASSERT_EQ(ci, it->second.end()) << it->first;
        ASSERT_GE(TreeS(h, Up_Stk, 24), -8);
    }
    ASSERT_EQ(it, model.end());
}

TEST_P(TreeEditRandom, TwoLevelsOfByteDataMatchTheModel) {
    const int bs = GetParam();
    zepa::eng().block_size.store(bs);
    TREECB* h = open("r.tre", 'c');
    ASSERT_NE(h, nullptr);
    Model model;
    std::mt19937 rng(static_cast<unsigned>(bs));
    // The new file has no level 1 yet, so the descent reports -CURSOR_LVL, but the cursor is then
    // placed for the key write below to create the first vertex.
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    int32_t k = 0;
    ASSERT_EQ(TreeSK(h, 21, Upd_Key, TREE_T_INT, &k), 0);
    // Creates an empty entry for parent 0. This test deletes only children, so level 1 never
    // becomes empty and each later Dn_Frst has a vertex to land on.
    model[0];
    TREECB* dups[3] = {};
    for (int batch = 0; batch < 4; ++batch) {
        // The duplicates belong to the handle of this batch: they are released before it is closed
        // and made anew from the reopened one.
        for (auto& d : dups) ASSERT_GE(TreeDUP(h, &d), -8);
        for (int i = 0; i < 1500; ++i) {
            int32_t parent = static_cast<int32_t>(rng() % 30);
            char child[64];
            // The random width pads the number with zeros, so 42 gives "c42" at width 2 but
            // "c00042" at width 5. Keys therefore vary in length up to 40 characters.
            std::snprintf(child, sizeof child, "c%0*u", static_cast<int>(rng() % 40),
                          static_cast<unsigned>(rng() % 500));
            // About a quarter of the operations go through a duplicate, so each cursor meets
            // blocks that another one has changed. Every operation starts again from the top and
            // does not rely on where its cursor was left.
            TREECB* hh = rng() % 4 == 0 ? dups[rng() % 3] : h;
            ASSERT_GE(TreeSGLVL(hh, 0), -8);
            ASSERT_GE(TreeS(hh, Dn_Frst, 24), -8);
            if (rng() % 10 < 6) {
                // A third of the sizes range up to 1999 bytes, the rest stay below 40. This mixes
                // data kept in one vertex with data cut into chunks, which starts above 249 bytes
                // on 1024-byte blocks.
                std::vector<uint8_t> data(rng() % 3 == 0 ? rng() % 2000 : rng() % 40);
                for (auto& b : data) b = static_cast<uint8_t>(rng());
                // Upd_Key creates a missing parent and keeps the children of an existing one, just
                // as model[parent] does below.
                ASSERT_GE(TreeSK(hh, Lvl_Key, Upd_Key, TREE_T_INT, &parent), -8);
                TREE_BYTES pair{static_cast<int32_t>(data.size()), data.data()};
                ASSERT_GE(TreeSKD(hh, Dn_Key, Upd_Vrt, TREE_T_TEXT, child, TREE_T_BYTES, &pair), -8) << i;
                model[parent][child] = data;
            } else {
                const int rc = TreeSK(hh, Lvl_Key, 24, TREE_T_INT, &parent);
                ASSERT_GE(rc, -8);
                // The parent was never written, so there is nothing to delete and the model must
                // not gain an entry for it.
                if (rc != 0) continue;
                ASSERT_GE(TreeSK(hh, Dn_Key, Del_Vrt, TREE_T_TEXT, child), -8) << i;
                // The parent's entry stays even when its last child goes, because the tree is
                // expected to keep the childless key. Erasing an absent child changes nothing on
                // either side.
                model[parent].erase(child);
            }
        }
        for (auto& d : dups) ASSERT_GE(TreeDLT(h, &d), -8);
        ASSERT_EQ(TreeClose(h), 0);
        // The checker reads the file's bytes from disk, so it can run only after the close has
        // succeeded.
        TreeChecker c(path("r.tre"));
        ASSERT_EQ(c.result().error, "") << batch;
        h = open("r.tre", 'o');
        ASSERT_NE(h, nullptr);
        expect_tree(h, model);
    }
    ASSERT_EQ(TreeClose(h), 0);
}

// Covers the whole suite, including the tests defined further down, so each of them runs once per
// block size.
INSTANTIATE_TEST_SUITE_P(TreeEditBlockSizes, TreeEditRandom, ::testing::Values(1024, 2048, 8192));


// Long text keys make references of references several levels deep; after
// random inserts and deletes the level reads the same both ways, every key
// is found, and a duplicate cursor walking it sees what the model holds. It
// found placeholders in the middle of a level, where a walk back stopped.
TEST_P(TreeEditRandom, DeepLevelsWalkBothWaysAfterInsertsAndDeletes) {
    const int bs = GetParam();
    zepa::eng().block_size.store(bs);
    TREECB* h = open("d.tre", 'c');
    ASSERT_NE(h, nullptr);
    TREECB* w = nullptr;
    // This duplicate only reads. It stays open through all rounds while h edits the tree, so its
    // walks also test a cursor that outlives many splits and deletes.
    ASSERT_GE(TreeDUP(h, &w), -8);
    std::map<std::string, std::string> model;
    std::mt19937 rng(static_cast<unsigned>(bs) + 1);
    auto make_key = [](unsigned v) {
        char b[200];
        // Six digits, then v % 150 zeros but at least one: 7 gives "000007" and seven zeros, 150
        // gives "0001500". The digits keep keys unique and in the order of v; the longest has 155
        // characters.
        std::snprintf(b, sizeof b, "%06u%0*d", v, static_cast<int>(v % 150), 0);
        return std::string(b);
    };
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 800; ++i) {
            std::string key = make_key(rng() % 3000);
            std::string data(rng() % 100, 'd');
            ASSERT_EQ(TreeSGLVL(h, 0), 0);
            ASSERT_GE(TreeSKD(h, Dn_Key, Upd_Vrt, TREE_T_TEXT, key.data(), TREE_T_TEXT, data.data()), -8);
            model[key] = data;
        }
        for (int i = 0; i < 700; ++i) {
            // Random keys, and the level's first key, so that runs at the
            // level's start empty too.
            std::string key = rng() % 2 != 0 || model.empty() ? make_key(rng() % 3000) : model.begin()->first;
            ASSERT_EQ(TreeSGLVL(h, 0), 0);
            ASSERT_GE(TreeSK(h, Dn_Key, Del_Vrt, TREE_T_TEXT, key.data()), -8);
            model.erase(key);
        }
        ASSERT_EQ(TreeSGLVL(w, 0), 0);
        auto it = model.begin();
        for (int rc = TreeS(w, Dn_Frst, 24); rc == 0; rc = TreeS(w, Lvl_Nxt, 24), ++it) {
            ASSERT_NE(it, model.end());
            char k[256];
            ASSERT_EQ(TreeSK(w, 21, Rd_Key, TREE_T_TEXT, k), 0);
            ASSERT_EQ(std::string(k), it->first);
        }
        ASSERT_EQ(it, model.end());
        ASSERT_EQ(TreeSGLVL(w, 0), 0);
        auto back = model.rbegin();
        // Declared outside the loop so that the code ending the walk can be checked: it must be
        // -CURSOR_G_B, the step before the first vertex, and not another failure.
        int rc = TreeS(w, Dn_Last, 24);
        for (; rc == 0; rc = TreeS(w, Lvl_Pvs, 24), ++back) {
            ASSERT_NE(back, model.rend());
            char k[256];
            ASSERT_EQ(TreeSK(w, 21, Rd_Key, TREE_T_TEXT, k), 0);
            ASSERT_EQ(std::string(k), back->first);
        }
        ASSERT_EQ(back, model.rend()) << round;
        EXPECT_EQ(rc, -CURSOR_G_B);
        // A walk can succeed where a search through the references goes wrong, so each key is also
        // looked up from the top, and here only 0 is accepted.
        for (const auto& entry : model) {
            std::string key = entry.first;
            ASSERT_EQ(TreeSGLVL(h, 0), 0);
            ASSERT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_TEXT, key.data()), 0) << key;
        }
    }
    ASSERT_GE(TreeDLT(h, &w), -8);
    ASSERT_EQ(TreeClose(h), 0);
    TreeChecker c(path("d.tre"));
    EXPECT_EQ(c.result().error, "");
}


// Data of every type rewritten in place (integer, text, none, byte data),
// data and whole subtrees deleted, through a handle and a duplicate; the
// tree is compared with the model after each batch and a reopen.
struct AnyValue {
    // Tells which of the fields below counts. The default, no data, is also what a vertex holds
    // after its data is deleted.
    int type = TREE_T_NONE;
    int32_t i = 0;
    std::string text;
    std::vector<uint8_t> bytes;
};
using MixedModel = std::map<int32_t, std::map<int32_t, AnyValue>>;

void expect_mixed(TREECB* h, const MixedModel& model) {
    ASSERT_EQ(TreeSGLVL(h, 0), 0);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    auto it = model.begin();
    for (int rc = 0; rc == 0; rc = TreeS(h, Lvl_Nxt, 24), ++it) {
        ASSERT_NE(it, model.end());
        int32_t key = -1;
        ASSERT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_INT, &key), 0);
        ASSERT_EQ(key, it->first);
        int r = TreeS(h, Dn_Frst, 24);
        // Stricter than expect_tree: a parent whose children are all gone must report exactly
        // -CURSOR_LVL.
        ASSERT_EQ(r, it->second.empty() ? -CURSOR_LVL : 0) << key;
        auto ci = it->second.begin();
        for (; r == 0; r = TreeS(h, Lvl_Nxt, 24), ++ci) {
            ASSERT_NE(ci, it->second.end());
            int32_t ck = -1;
            ASSERT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_INT, &ck), 0);
            ASSERT_EQ(ck, ci->first);
            const AnyValue& v = ci->second;
            // The type comes from the request as the key read left it, so it is compared before
            // the data is read with that type.
            ASSERT_EQ(h->req.data_type, v.type) << ck;
            if (v.type == TREE_T_INT) {
                int32_t x = 0;
                ASSERT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_INT, &x), 0);
                EXPECT_EQ(x, v.i);
            } else if (v.type == TREE_T_TEXT) {
                char x[256];
                ASSERT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_TEXT, x), 0);
                EXPECT_EQ(std::string(x), v.text);
            } else if (v.type == TREE_T_BYTES) {
                std::vector<uint8_t> out(2000);
                TREE_BYTES pair{2000, out.data()};
                ASSERT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &pair), 0);
                ASSERT_EQ(pair.len, static_cast<int32_t>(v.bytes.size()));
                EXPECT_TRUE(std::equal(v.bytes.begin(), v.bytes.end(), out.begin()));
            }
        }
        ASSERT_EQ(ci, it->second.end());
        ASSERT_GE(TreeS(h, Up_Stk, 24), -8);
    }
    ASSERT_EQ(it, model.end());
}

TEST_P(TreeEditRandom, RewritesOfEveryTypeAndSubtreeDeletes) {
    const int bs = GetParam();
    zepa::eng().block_size.store(bs);
    TREECB* h = open("x.tre", 'c');
    ASSERT_NE(h, nullptr);
    MixedModel model;
    std::mt19937 rng(static_cast<unsigned>(bs) + 2);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    int32_t k = 0;
    ASSERT_EQ(TreeSK(h, 21, Upd_Key, TREE_T_INT, &k), 0);
    model[0];
    TREECB* dup = nullptr;
    for (int batch = 0; batch < 4; ++batch) {
        ASSERT_GE(TreeDUP(h, &dup), -8);
        for (int i = 0; i < 2000; ++i) {
            TREECB* hh = rng() % 3 == 0 ? dup : h;
            int32_t p = static_cast<int32_t>(rng() % 50), c = static_cast<int32_t>(rng() % 300);
            ASSERT_GE(TreeSGLVL(hh, 0), -8);
            ASSERT_GE(TreeS(hh, Dn_Frst, 24), -8);
            // Of twelve values, 0 to 6 write a child, 7 and 8 delete it, 9 deletes its data, 10
            // empties the parent and 11 removes the parent.
            const unsigned op = rng() % 12;
            if (op == 11) {  // a whole parent with its subtree
                // Parent 0 is spared so that level 1 always keeps a vertex for Dn_Frst.
                if (p != 0 && TreeSK(hh, Lvl_Key, 24, TREE_T_INT, &p) == 0) {
                    ASSERT_GE(TreeS(hh, 21, Del_Vrt), -8);
                    model.erase(p);
                }
                continue;
            }
            ASSERT_GE(TreeSK(hh, Lvl_Key, Upd_Key, TREE_T_INT, &p), -8);
            // Adds the parent to the model as the call above does to the tree, even if the child
            // operation then finds nothing to delete.
            model[p];
            if (op == 10) {  // the parent's subtree
                ASSERT_GE(TreeS(hh, 21, Del_Dat), -8);
                // Del_Dat on a parent removes its children but leaves its key, hence clear and not
                // erase.
                model[p].clear();
                continue;
            }
            // The result decides what follows: on a hit the cursor stands on the child, ready for
            // an edit in place; on a miss the deletes are skipped.
            const int found = TreeSK(hh, Dn_Key, 24, TREE_T_INT, &c);
            ASSERT_GE(found, -8);
            if (op < 7) {
                AnyValue v;
                char text[200];
                TREE_BYTES pair{};
                // Points to the integer unless a case redirects it. The text buffer and the pair
                // are declared outside the switch because data must stay valid until the write.
                void* data = &v.i;
                switch (rng() % 5) {
                case 0: v.type = TREE_T_INT; v.i = static_cast<int32_t>(rng()); break;
                case 1:
                    v.type = TREE_T_TEXT;
                    v.text.assign(rng() % 150, static_cast<char>('a' + rng() % 26));
                    std::snprintf(text, sizeof text, "%s", v.text.c_str());
                    data = text;
                    break;
                case 2: v.type = TREE_T_NONE; break;
                default:
                    v.type = TREE_T_BYTES;
                    v.bytes.resize(rng() % 2 != 0 ? rng() % 30 : rng() % 1500);
                    for (auto& b : v.bytes) b = static_cast<uint8_t>(rng());
                    pair = {static_cast<int32_t>(v.bytes.size()), v.bytes.data()};
                    data = &pair;
                }
                // A hit rewrites only the data, often with another type and size, so the vertex
                // may grow or shrink in place. A miss inserts key and data together on the child
                // level.
                const int rc = found == 0 ? TreeSD(hh, 21, Upd_Dat, v.type, data)
                                          : TreeSKD(hh, Lvl_Key, Upd_Vrt, TREE_T_INT, &c, v.type, data);
                ASSERT_GE(rc, -8) << batch << " " << i;
                model[p][c] = v;
            } else if (found == 0 && op < 9) {
                ASSERT_GE(TreeS(hh, 21, Del_Vrt), -8);
                model[p].erase(c);
            } else if (found == 0) {
                ASSERT_GE(TreeS(hh, 21, Del_Dat), -8);
                // Only value 9 gets here: the child keeps its key and must read back with type
                // none.
                model[p][c] = AnyValue{};
            }
        }
        ASSERT_GE(TreeDLT(h, &dup), -8);
        ASSERT_EQ(TreeClose(h), 0);
        TreeChecker c(path("x.tre"));
        ASSERT_EQ(c.result().error, "") << batch;
        h = open("x.tre", 'o');
        ASSERT_NE(h, nullptr);
        expect_mixed(h, model);
    }
    ASSERT_EQ(TreeClose(h), 0);
}

}  // namespace
}  // namespace tree_test
