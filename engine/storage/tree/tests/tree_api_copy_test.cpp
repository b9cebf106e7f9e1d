// Copies and moves between handles (TreeCPY with both target forms) and the
// merges Add_Tre, Sub_Tre and Crs_Tre, on files laid out by the test
// builder: subtrees over several blocks, long data, nested levels.
#include <numeric>
#include <string>

#include "tree_twotree.h"
#include "tree_edit_check.h"
#include "tree_dump.h"
#include "tree_fixture.h"

namespace tree_test {
namespace {

Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

// Root children: "L" with 3000 bytes of long data over blocks, "N" with a
// nested subtree, "S" with integer children 1..count over several blocks
// (each with text data), and "T" without data.
void build_sample(TreeImage& img, int count) {
    const int bs = img.block_size();
    Bytes s_children;
    const int per_block = 40;
    for (int k = 1, run = 0; k <= count; k += per_block, ++run) {
        const int end = std::min(count, k + per_block - 1);
        const int32_t block = img.reserve();
        Bytes vertices;
        if (run == 0) vertices.push_back(0x07);
        for (int i = k; i <= end; ++i) append(vertices, vertex(kint(i), dtext("v" + std::to_string(i))));
        img.set_run(block, vertices, end == count ? 0xB1 : 0xB9);
        append(s_children, ref(run == 0 ? kmin() : kint(k), block, bs));
    }
    Bytes level = img.spread_byte_data(ktext("L"), pattern(3000), 4);
    append(level, subtree(ktext("N"), subtree(kint(5), vertex(kint(50), dint(-7)))));
    append(level, subtree(ktext("S"), s_children));
    append(level, vertex(ktext("T"), dnone()));
    img.set_root(level);
}

class TreeApiCopy : public TreeTest {
protected:
    TREECB* sample(const std::string& name, int block_size = 2048, int count = 300) {
        TreeImage img(block_size);
        build_sample(img, count);
        img.write(path(name));
        int err = 0;
        TREECB* h = open(name, 'o', &err);
        EXPECT_NE(h, nullptr) << err;
        return h;
    }
    // An empty tree; the handle stands at its first level (state LVL).
    TREECB* empty(const std::string& name) {
        int err = 0;
        TREECB* h = open(name, 'c', &err);
        EXPECT_NE(h, nullptr) << err;
        if (h != nullptr) {
            EXPECT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
        }
        return h;
    }
    static void go(TREECB* h, const char* key) {
        ASSERT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>(key)), 0) << key;
    }
};

TEST_F(TreeApiCopy, SubtreeToAnotherFileBothTargetForms) {
    TREECB* s = sample("src.tre");
    ASSERT_NE(s, nullptr);
    TREECB* t1 = empty("t1.tre");
    TREECB* t2 = empty("t2.tre");
    ASSERT_TRUE(t1 != nullptr && t2 != nullptr);
    TREECB* s_root = nullptr;
    ASSERT_EQ(TreeDUP(s, &s_root), 0);
    const std::string before = dump(s_root);
    go(s, "S");
    const int rc = TreeCPY(Cpy_Vrt, s, t1);
    ASSERT_EQ(rc, 0);
    TREECB* held = t2;
    ASSERT_EQ(TreeCPY(Cpy_Vrt, s, &held), 0);
    // Long data and a nested level the same way.
    for (const char* key : {"L", "N"}) {
        ASSERT_EQ(TreeSGLVL(s, 0), 0);
        go(s, key);
        ASSERT_EQ(TreeCPY(Cpy_Vrt, s, t1), 0) << key;
        ASSERT_EQ(TreeCPY(Cpy_Vrt, s, &held), 0) << key;
    }
    // The source is unchanged; each target holds the same three vertices.
    EXPECT_EQ(dump(s_root), before);
    ASSERT_EQ(TreeSGLVL(t1, 0), 0);
    ASSERT_EQ(TreeSGLVL(t2, 0), 0);
    const std::string copied = dump(t1);
    EXPECT_EQ(copied, dump(t2));
    const std::string expected = before.substr(0, before.find(" T"));
    EXPECT_EQ(copied, expected);
    // Committed and reopened, the copy reads the same from its own blocks.
    ASSERT_EQ(TreeClose(t1), 0);
    TREECB* again = open("t1.tre", 'r');
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(dump(again), expected);
    TreeClose(again);
    TreeClose(t2);
    TreeClose(s);
    for (const char* name : {"t1.tre", "t2.tre", "src.tre"}) {
        EXPECT_EQ(TreeChecker(path(name)).result().error, "") << name;
    }
}

TEST_F(TreeApiCopy, RefusedCopiesChangeNothing) {
    TREECB* s = sample("src.tre");
    TREECB* small = empty("small.tre");
    ASSERT_TRUE(s != nullptr && small != nullptr);
    {
        // A 1024-byte file: no subtree, but plain data is copied.
        TreeImage img(1024);
        img.set_root(vertex(kint(100), dnone()));
        img.write(path("k1.tre"));
    }
    TREECB* k1 = open("k1.tre", 'o');
    ASSERT_NE(k1, nullptr);
    ASSERT_EQ(TreeS(k1, Dn_Frst, 24), 0);
    go(s, "S");
    ASSERT_EQ(TreeS(s, Dn_Frst, 24), 0);  // 1 = "v1"
    int rc = TreeCPY(Cpy_Vrt, s, k1);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(TreeSGLVL(s, 1), 0);
    EXPECT_EQ(TreeCPY(Cpy_Vrt, s, k1), -43);
    ASSERT_EQ(TreeSGLVL(k1, 0), 0);
    EXPECT_EQ(dump(k1), "1=tv1 100");

    // Into its own subtree (same file): -44; an existing key: -36; Cpy_Dat
    // with the target off a vertex: -44.
    TREECB* inner = nullptr;
    ASSERT_EQ(TreeSGLVL(s, 0), 0);
    go(s, "N");
    ASSERT_EQ(TreeDUP(s, &inner), 0);
    ASSERT_EQ(TreeS(inner, Dn_Frst, 24), 0);
    ASSERT_EQ(TreeS(inner, Dn_Frst, 24), 0);
    EXPECT_EQ(TreeCPY(Cpy_Vrt, s, inner), -44);
    EXPECT_EQ(TreeCPY(Cpy_Dat, inner, small), -44);
    EXPECT_EQ(TreeCPY(Cpy_Vrt, inner, small), 0);
    EXPECT_EQ(TreeCPY(Cpy_Vrt, inner, small), -36);
    ASSERT_EQ(TreeSGLVL(small, 0), 0);
    EXPECT_EQ(dump(small), "50=i-7");
    TreeClose(small);
    TreeClose(k1);
    TreeClose(s);
}

TEST_F(TreeApiCopy, MovesWithinAFileAndToAnother) {
    TREECB* s = sample("src.tre", 2048, 120);
    TREECB* t = empty("t.tre");
    ASSERT_TRUE(s != nullptr && t != nullptr);
    TREECB* other = nullptr;
    ASSERT_EQ(TreeDUP(s, &other), 0);
    go(s, "N");
    go(other, "T");
    // A third handle stands inside the subtree that moves.
    TREECB* inside = nullptr;
    ASSERT_EQ(TreeDUP(s, &inside), 0);
    ASSERT_EQ(TreeS(inside, Dn_Frst, 24), 0);
    ASSERT_EQ(TreeS(inside, Dn_Frst, 24), 0);
    // Mov_Dat onto "T" of the same file: "N" keeps its key, "T" gets the subtree.
    int rc = TreeCPY(Mov_Dat, s, other);
    EXPECT_EQ(rc, 0);
    // Its position is gone: the handle is still usable and never reads
    // another vertex's bytes as its own.
    rc = TreeS(inside, 21, 24);
    EXPECT_GE(rc, -8);
    EXPECT_EQ(TreeSGLVL(inside, 0), 0);
    ASSERT_EQ(TreeSGLVL(s, 0), 0);
    std::string all = dump(s);
    EXPECT_NE(all.find(" N S("), std::string::npos) << all;
    EXPECT_NE(all.find(" T(5(50=i-7))"), std::string::npos) << all;
    // Mov_Vrt of "S" (several blocks) to another file.
    go(s, "S");
    EXPECT_EQ(TreeCPY(Mov_Vrt, s, t), -CURSOR_G_A);
    ASSERT_EQ(TreeSGLVL(s, 0), 0);
    all = dump(s);
    EXPECT_EQ(all.find("S("), std::string::npos) << all;
    ASSERT_EQ(TreeSGLVL(t, 0), 0);
    const std::string moved = dump(t);
    EXPECT_EQ(moved.substr(0, 13), "S(1=tv1 2=tv2");
    EXPECT_NE(moved.find("120=tv120)"), std::string::npos);
    TreeClose(t);
    TreeClose(s);
    for (const char* name : {"t.tre", "src.tre"}) {
        EXPECT_EQ(TreeChecker(path(name)).result().error, "") << name;
    }
}

TEST_F(TreeApiCopy, MergesOfSubtrees) {
    TreeImage img(2048);
    // A: x(1=5 2(3)) y=9    B: x(2(4) 7=1)
    Bytes a = subtree(ktext("x"), [] {
        Bytes c = vertex(kint(1), dint(5));
        append(c, subtree(kint(2), vertex(kint(3), dnone())));
        return c;
    }());
    append(a, vertex(ktext("y"), dint(9)));
    Bytes b = subtree(ktext("x"), [] {
        Bytes c = subtree(kint(2), vertex(kint(4), dnone()));
        append(c, vertex(kint(7), dint(1)));
        return c;
    }());
    Bytes level = subtree(ktext("A"), a);
    append(level, subtree(ktext("B"), b));
    append(level, subtree(ktext("C"), [] {
        Bytes c = vertex(ktext("x"), dtext("plain"));
        return c;
    }()));
    img.set_root(level);
    img.write(path("m.tre"));
    TREECB* ha = open("m.tre", 'o');
    ASSERT_NE(ha, nullptr);
    TREECB* hb = nullptr;
    TREECB* hc = nullptr;
    ASSERT_EQ(TreeDUP(ha, &hb), 0);
    ASSERT_EQ(TreeDUP(ha, &hc), 0);
    go(ha, "A");
    go(hb, "B");
    go(hc, "C");
    int rc = TreeSD(ha, 21, Add_Tre, 0, hb);
    EXPECT_EQ(rc, 0);  // nothing copied onto a vertex B had
    EXPECT_EQ(dump(hb), "x(1=i5 2(3 4) 7=i1) y=i9");
    EXPECT_EQ(dump(ha), "x(1=i5 2(3)) y=i9");
    // Crs_Tre of B with A leaves what both have: x(1=5 2(3)) y=9.
    EXPECT_EQ(TreeSD(ha, 21, Crs_Tre, 0, hb), 1);
    EXPECT_EQ(dump(hb), "x(1=i5 2(3)) y=i9");
    // Sub_Tre takes it all away again.
    EXPECT_EQ(TreeSD(ha, 21, Sub_Tre, 0, hb), 0);
    EXPECT_EQ(dump(hb), "");
    // A subtree against plain data: -45, and C is unchanged.
    EXPECT_EQ(TreeSD(ha, 21, Add_Tre, 0, hc), -45);
    EXPECT_EQ(dump(hc), "x=tplain");
    EXPECT_EQ(ha->local_level, 1);
    // A subtree never merges with one inside it.
    ASSERT_EQ(TreeSGLVL(hc, 0), 0);
    go(hc, "A");
    go(hc, "x");
    EXPECT_EQ(TreeSD(ha, 21, Add_Tre, 0, hc), -44);
    EXPECT_EQ(TreeSD(hc, 21, Sub_Tre, 0, ha), -44);
    EXPECT_EQ(dump(ha), "x(1=i5 2(3)) y=i9");
    TreeClose(ha);
}

// The access layer's index upkeep: for the vertex P/Q/1 of a data tree the
// entry "val" -> 77 -> Q -> 1 under the index vertex IDX, and its erase.
TEST_F(TreeApiCopy, AttributeWalkWritesAndErasesAnIndexEntry) {
    TreeImage img(2048);
    Bytes level = vertex(ktext("IDX"), dnone());
    append(level, subtree(ktext("P"), subtree(ktext("Q"), vertex(kint(1), dint(5)))));
    img.set_root(level);
    img.write(path("idx.tre"));
    TREECB* s = open("idx.tre", 'o');
    ASSERT_NE(s, nullptr);
    TREECB* t = nullptr;
    ASSERT_EQ(TreeDUP(s, &t), 0);
    go(t, "IDX");
    go(s, "P");
    go(s, "Q");
    ASSERT_EQ(TreeS(s, Dn_Frst, 24), 0);
    char value[] = "val";
    int rc = zepa::mAttr(t, s, Upd_Vrt, 0, 77, value, TREE_T_TEXT);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(t->local_level, 1);
    EXPECT_EQ(dump(t), "val(77(Q(1)))");
    int32_t key = 0;
    EXPECT_EQ(TreeSK(s, 21, Rd_Key, TREE_T_INT, &key), 0);
    EXPECT_EQ(key, 1);
    EXPECT_EQ(s->local_level, 3);
    EXPECT_EQ(zepa::mAttr(t, s, Ers_Vrt, 0, 77, value, TREE_T_TEXT), 0);
    EXPECT_EQ(dump(t), "");
    EXPECT_EQ(zepa::mAttr(nullptr, s, Ers_Vrt, 0, 77, value, TREE_T_TEXT), -19);
    TreeClose(s);
}

}  // namespace
}  // namespace tree_test
