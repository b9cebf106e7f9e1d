// Navigation through the exported Tree functions over files laid out by the
// test builder: walks across blocks, references and MinKEY, the ends of a
// level, key search and level changes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "tree_fixture.h"

namespace tree_test {
namespace {

// A level of keys 2, 4, ..., 2 * count (data key * 10) over many blocks.
class TreeNav : public TreeTest {
protected:
    static constexpr int kCount = 5000;

    TREECB* open_level(int count = kCount, int per_block = 50) {
        TreeImage img(2048);
        build_int_level(img, 1, count, per_block);
        img.write(path("level.tre"));
        int err = 0;
        TREECB* h = open("level.tre", 'r', &err);
        EXPECT_NE(h, nullptr) << err;
        return h;
    }

    // Key and data of the vertex at the cursor; the types read back are
    // checked to be plain integers (no reference or placeholder shows).
    static std::pair<int32_t, int32_t> read(TREECB* h) {
        int32_t key = -1, data = -1;
        EXPECT_EQ(TreeSKD(h, 21, Rd_Vrt, TREE_T_INT, &key, TREE_T_INT, &data), 0);
        EXPECT_EQ(h->req.key_type, TREE_T_INT);
        EXPECT_EQ(h->req.data_type, TREE_T_INT);
        return {key, data};
    }
};

TEST_F(TreeNav, WalksForwardAndBackwardInKeyOrder) {
    TREECB* h = open_level();
    ASSERT_NE(h, nullptr);
    std::vector<int32_t> forward;
    int rc = TreeS(h, Dn_Frst, 24);
    while (rc == 0) {
        const auto [key, data] = read(h);
        EXPECT_EQ(data, key * 10);
        forward.push_back(key);
        rc = TreeS(h, Lvl_Nxt, 24);
    }
    EXPECT_EQ(rc, -CURSOR_G_E);
    std::vector<int32_t> backward;
    rc = TreeS(h, Lvl_Pvs, 24);
    while (rc == 0) {
        backward.push_back(read(h).first);
        rc = TreeS(h, Lvl_Pvs, 24);
    }
    EXPECT_EQ(rc, -CURSOR_G_B);
    std::vector<int32_t> expected(kCount);
    for (int i = 0; i < kCount; ++i) expected[static_cast<size_t>(i)] = i + 1;
    EXPECT_EQ(forward, expected);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, expected);
    EXPECT_EQ(h->local_level, 1);
    TreeClose(h);
}

// One byte that looks like the end of the level, in undamaged company: a
// walk reports the damage (-47) and never ends early as if the level had no
// more keys.
TEST_F(TreeNav, EndMarkerOutOfPlaceIsDamageNotTheLevelsEnd) {
    TreeImage img(2048);
    build_int_level(img, 1, 500, 50);
    const Bytes good = img.file();
    // Block 1: the version vertex (34 bytes with its length) and then the
    // root level's REFs: MinKEY (5 bytes), then one with a CHAR key at 65.
    // Block 5 holds the plain run 101..150, closed by END_L.
    const size_t run5 = 5 * 2048 + 26;
    const size_t used5 = good[5 * 2048 + 18] | good[5 * 2048 + 19] << 8;
    ASSERT_EQ(good[run5 + used5], 0xB9);
    const struct {
        const char* what;
        size_t at;
    } cases[] = {
        {"a run's END_L turned into END_G", run5 + used5},
        {"a vertex code in a run turned into END_G", run5},
        {"a reference of the root level turned into END_G", 2048 + 26 + 39},
    };
    for (const auto& c : cases) {
        Bytes bad = good;
        bad[c.at] = 0xB1;
        std::ofstream(path("bad.tre"), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));
        int err = 0;
        TREECB* h = open("bad.tre", 'r', &err);
        ASSERT_NE(h, nullptr) << c.what << " " << err;
        int keys = 0;
        int rc = TreeS(h, Dn_Frst, 24);
        while (rc == 0) {
            ++keys;
            rc = TreeS(h, Lvl_Nxt, 24);
        }
        EXPECT_EQ(rc, -47) << c.what << " after " << keys << " keys";
        EXPECT_LT(keys, 500) << c.what;
        // The last key of the level is not taken from before the damage.
        ASSERT_EQ(TreeS(h, Up_Stk, 24), 0) << c.what;
        rc = TreeS(h, Dn_Last, 24);
        if (rc == 0) {
            EXPECT_EQ(read(h).first, 500) << c.what;
        } else {
            EXPECT_EQ(rc, -47) << c.what;
        }
        TreeClose(h);
    }
}

TEST_F(TreeNav, EndsOfALevel) {
    TREECB* h = open_level(200, 30);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TreeS(h, Dn_Last, 24), 0);
    EXPECT_EQ(read(h).first, 200);
    EXPECT_EQ(TreeS(h, Lvl_Nxt, 24), -CURSOR_G_E);
    EXPECT_EQ(TreeS(h, Lvl_Nxt, 24), -CURSOR_G_E);
    EXPECT_EQ(TreeS(h, Lvl_Pvs, 24), 0);
    EXPECT_EQ(read(h).first, 200);

    EXPECT_EQ(TreeS(h, Lvl_Frs, 24), 0);
    EXPECT_EQ(read(h).first, 1);
    EXPECT_EQ(TreeS(h, Lvl_Pvs, 24), -CURSOR_G_B);
    EXPECT_EQ(TreeS(h, Lvl_Nxt, 24), 0);
    EXPECT_EQ(read(h).first, 1);
    EXPECT_EQ(TreeS(h, Lvl_Lst, 24), 0);
    EXPECT_EQ(read(h).first, 200);
    TreeClose(h);
}

TEST_F(TreeNav, ChainOfMinKeyRunsAndRunsInsideRuns) {
    // root: REFmin -> A [07 REFmin -> B [07 1 2 END_L] 3 END_L] 4 REF(5) -> C [5 END_G]
    TreeImage img(1024);
    const int32_t a = img.reserve(), b = img.reserve(), c = img.reserve();
    Bytes run_b{0x07};
    append(run_b, vertex(kint(1), dint(1)));
    append(run_b, vertex(kint(2), dint(2)));
    img.set_run(b, run_b, 0xB9);
    Bytes run_a{0x07};
    append(run_a, ref(kmin(), b, 1024));
    append(run_a, vertex(kint(3), dint(3)));
    img.set_run(a, run_a, 0xB9);
    img.set_run(c, vertex(kint(5), dint(5)), 0xB1);
    Bytes root = ref(kmin(), a, 1024);
    append(root, vertex(kint(4), dint(4)));
    append(root, ref(kint(5), c, 1024));
    img.set_root(root);
    img.write(path("chain.tre"));
    TREECB* h = open("chain.tre", 'r');
    ASSERT_NE(h, nullptr);
    std::vector<int32_t> seen;
    for (int rc = TreeS(h, Dn_Frst, 24); rc == 0; rc = TreeS(h, Lvl_Nxt, 24)) seen.push_back(read(h).first);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    seen.clear();
    for (int rc = TreeS(h, Lvl_Pvs, 24); rc == 0; rc = TreeS(h, Lvl_Pvs, 24)) seen.push_back(read(h).first);
    EXPECT_EQ(seen, (std::vector<int32_t>{5, 4, 3, 2, 1}));
    EXPECT_EQ(TreeS(h, Lvl_Nxt, 24), 0);  // G_B left the cursor on the first vertex
    EXPECT_EQ(read(h).first, 1);
    for (int32_t k = 1; k <= 5; ++k) {
        int32_t key = k;
        ASSERT_EQ(TreeS(h, Up_Head, 24), 0);
        EXPECT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_INT, &key), 0) << k;
        EXPECT_EQ(read(h).first, k);
    }
    TreeClose(h);
}

TEST_F(TreeNav, NewTreeAndTheRootVertex) {
    TREECB* h = open("new.tre", 'c');
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TreeS(h, Lvl_Pvs, 24), -20);
    EXPECT_EQ(TreeS(h, Up_Stk, 24), -20);
    EXPECT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    EXPECT_EQ(TreeS(h, Lvl_Nxt, 24), -CURSOR_LVL);
    EXPECT_EQ(TreeS(h, Up_Stk, 24), 0);
    EXPECT_EQ(h->local_level, 0);
    EXPECT_EQ(TreeS(h, Lvl_Nxt, 24), -CURSOR_G_E);  // past the root's text
    TreeClose(h);
}

TEST_F(TreeNav, KeySearchHitsAndMisses) {
    // Keys 10, 20, ..., 3000 over blocks: a miss lands on the next greater key.
    TreeImage img(2048);
    Bytes root;
    for (int run = 0; run < 10; ++run) {
        Bytes vs;
        if (run == 0) vs.push_back(0x07);
        for (int k = run * 30 + 1; k <= run * 30 + 30; ++k) append(vs, vertex(kint(k * 10), dtext("v")));
        const int32_t b = img.reserve();
        img.set_run(b, vs, run == 9 ? 0xB1 : 0xB9);
        append(root, ref(run == 0 ? kmin() : kint((run * 30 + 1) * 10), b, 2048));
    }
    img.set_root(root);
    img.write(path("keys.tre"));
    TREECB* h = open("keys.tre", 'r');
    ASSERT_NE(h, nullptr);
    struct Case {
        int32_t key;
        int result;
        int32_t at;  // key at the cursor (after one Lvl_Nxt for a gap); 0: end
    };
    const Case cases[] = {
        {10, 0, 10},     {300, 0, 300},  {310, 0, 310},  {3000, 0, 3000}, {1550, 0, 1550},
        {5, -2, 10},     {15, -2, 20},   {305, -2, 310}, {3001, -2, 0},   {-7, -2, 10},
    };
    for (const Case& c : cases) {
        int32_t key = c.key;
        ASSERT_EQ(TreeS(h, Up_Head, 24), 0);
        EXPECT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_INT, &key), c.result) << c.key;
        if (c.result == -2) {
            const int rc = TreeS(h, Lvl_Nxt, 24);
            EXPECT_EQ(rc, c.at == 0 ? -CURSOR_G_E : 0) << c.key;
        }
        if (c.at != 0) {
            int32_t got = -1;
            EXPECT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_INT, &got), 0);
            EXPECT_EQ(got, c.at) << c.key;
        }
        // The same search along the level from where the cursor stands.
        key = c.key;
        const int again = TreeSK(h, Lvl_Key, 24, TREE_T_INT, &key);
        EXPECT_EQ(again, c.result) << "Lvl_Key " << c.key;
    }
    // Another key class on the level.
    ASSERT_EQ(TreeS(h, Up_Head, 24), 0);
    char text[] = "abc";
    EXPECT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_TEXT, text), -29);
    double d = 10;
    EXPECT_EQ(TreeSK(h, Lvl_Key, 24, TREE_T_DOUBLE, &d), -29);
    EXPECT_EQ(TreeSK(h, Lvl_Key, 24, 9, &d), -28);
    TreeClose(h);
}

TEST_F(TreeNav, LevelSearchFromTheEndAndBackwards) {
    TREECB* h = open_level(600, 40);
    ASSERT_NE(h, nullptr);
    int32_t key = 0;
    // From G_E at the level's end marker: the whole level is searched.
    ASSERT_EQ(TreeS(h, Dn_Last, 24), 0);
    ASSERT_EQ(TreeS(h, Lvl_Nxt, 24), -CURSOR_G_E);
    key = 2;
    EXPECT_EQ(TreeSK(h, Lvl_Key, 24, TREE_T_INT, &key), 0);
    EXPECT_EQ(read(h).first, 2);
    // From a vertex inside a nested block, forwards past its run and back.
    for (int32_t k : {45, 590, 44, 1, 600, 300}) {
        key = k;
        EXPECT_EQ(TreeSK(h, Lvl_Key, 24, TREE_T_INT, &key), 0) << k;
        EXPECT_EQ(read(h).first, k);
    }
    key = 601;
    EXPECT_EQ(TreeSK(h, Lvl_Key, 24, TREE_T_INT, &key), -CURSOR_G_A);
    EXPECT_EQ(TreeS(h, Lvl_Nxt, 24), -CURSOR_G_E);
    TreeClose(h);
}

TEST_F(TreeNav, FloatKeysOrderNaNAboveNumbers) {
    TreeImage img(2048);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Bytes level;
    for (double k : {-1.5, 2.0, 7.25}) append(level, vertex(kdouble(k), dint(1)));
    append(level, vertex(kdouble(nan), dint(2)));
    img.set_root(level);
    img.write(path("f.tre"));
    TREECB* h = open("f.tre", 'r');
    ASSERT_NE(h, nullptr);
    double key = nan;
    EXPECT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_DOUBLE, &key), 0);
    int32_t data = 0;
    EXPECT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_INT, &data), 0);
    EXPECT_EQ(data, 2);
    for (double k : {2.0, 7.25, -1.5}) {
        key = k;
        EXPECT_EQ(TreeSK(h, Lvl_Key, 24, TREE_T_DOUBLE, &key), 0) << k;
    }
    key = 8;
    EXPECT_EQ(TreeSK(h, Lvl_Key, 24, TREE_T_DOUBLE, &key), -CURSOR_G_A);
    EXPECT_EQ(TreeS(h, Lvl_Nxt, 24), 0);  // the gap lies before NaN
    TreeClose(h);
}

// Nested subtrees: a(b(c(x)), d), with text data on d.
class TreeLevels : public TreeTest {
protected:
    TREECB* open_nested() {
        TreeImage img(2048);
        Bytes c = subtree(ktext("c"), vertex(ktext("x"), dint(9)));
        Bytes b = subtree(ktext("b"), c);
        Bytes level1 = subtree(ktext("a"), b);
        append(level1, vertex(ktext("d"), dtext("text")));
        img.set_root(level1);
        img.write(path("nested.tre"));
        return open("nested.tre", 'r');
    }
};

TEST_F(TreeLevels, GoingDownAndUp) {
    TREECB* h = open_nested();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    EXPECT_EQ(h->req.key_type, TREE_T_TEXT);
    EXPECT_EQ(h->req.data_type, TREE_T_TREE);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    EXPECT_EQ(h->global_level, 3);
    EXPECT_EQ(TreeSGLVL(h, -1), 0);
    EXPECT_EQ(h->global_level, 2);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    EXPECT_EQ(TreeSGLVL(h, -2), 0);
    EXPECT_EQ(h->global_level, 1);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    EXPECT_EQ(TreeSLVL(h, -1), 0);
    EXPECT_EQ(h->local_level, 2);
    EXPECT_EQ(TreeSLVL(h, 5), -22);
    int32_t level = 1;
    char key[256] = {};
    EXPECT_EQ(TreeSKD(h, 5, 24, TREE_T_TEXT, key, TREE_T_INT, &level), 0);
    EXPECT_STREQ(key, "a");
    EXPECT_EQ(h->local_level, 2);
    EXPECT_EQ(TreeSK(h, 5, 24, TREE_T_TEXT, key), -16);  // no level number

    // A new frame on the root keeps the old local level for the way back.
    EXPECT_EQ(TreeS(h, Dn_Root, 24), 0);
    EXPECT_EQ(h->local_level, 0);
    EXPECT_EQ(h->global_level, 3);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    EXPECT_EQ(TreeS(h, Up_Stk, 24), 0);
    EXPECT_EQ(TreeS(h, Up_Stk, 24), 0);
    EXPECT_EQ(h->local_level, 2);
    EXPECT_EQ(h->global_level, 2);
    EXPECT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_TEXT, key), 0);
    EXPECT_STREQ(key, "b");
    EXPECT_EQ(TreeS(h, Up_Head, 24), 0);
    EXPECT_EQ(h->global_level, 0);
    TreeClose(h);
}

TEST_F(TreeLevels, DownIntoDataIsRefusedAndRepaired) {
    TREECB* h = open_nested();
    ASSERT_NE(h, nullptr);
    char key[] = "d";
    ASSERT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_TEXT, key), 0);
    EXPECT_EQ(TreeS(h, Dn_Frst, 24), -26);
    EXPECT_EQ(h->top->state, CURSOR_G_S);
    // The next request repairs the cursor first; Up_Stk then leaves the
    // failed level for good.
    EXPECT_EQ(TreeS(h, Up_Stk, 24), 0);
    EXPECT_EQ(h->local_level, 1);
    char got[256] = {};
    EXPECT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_TEXT, got), 0);
    EXPECT_STREQ(got, "d");
    EXPECT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_TEXT, key), -26);
    EXPECT_EQ(TreeS(h, Lvl_Pvs, 24), -CURSOR_G_S);  // a stale top does not move
    TreeClose(h);
}

}  // namespace
}  // namespace tree_test
