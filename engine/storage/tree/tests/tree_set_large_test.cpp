// Set operations, copies and moves on levels and data written by the engine
// itself: levels over many blocks (splits while the operation runs), byte
// data of every size class, and the trace lines of the two-handle ops.
#include <string>
#include <vector>

#include "tree_twotree.h"
#include "tree_edit_check.h"
#include "tree_fixture.h"

namespace tree_test {
namespace {

class TreeSetLarge : public TreeTest {
protected:
    void TearDown() override {
        zepa::eng().block_size.store(2048);
        TreeTest::TearDown();
    }
    TREECB* create(const std::string& name) {
        int err = 0;
        TREECB* h = open(name, 'c', &err);
        EXPECT_NE(h, nullptr) << err;
        return h;
    }
    // A new text key on the current level, and down into it.
    static void enter(TREECB* h, const char* key) {
        ASSERT_EQ(TreeSK(h, Lvl_Key, Wrt_Key, TREE_T_TEXT, const_cast<char*>(key)), 0) << key;
        ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    }
    static void add_keys(TREECB* h, int first, int last, int step) {
        for (int32_t k = first; k <= last; k += step) {
            ASSERT_EQ(TreeSK(h, Lvl_Key, Upd_Key, TREE_T_INT, &k), 0) << k;
        }
    }
    static std::vector<int32_t> keys_below(TREECB* h) {
        std::vector<int32_t> out;
        int rc = TreeS(h, Dn_Frst, 24);
        for (; rc == 0; rc = TreeS(h, Lvl_Nxt, 24)) {
            int32_t k = 0;
            EXPECT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_INT, &k), 0);
            out.push_back(k);
        }
        EXPECT_EQ(TreeS(h, Up_Stk, 24), 0);
        return out;
    }
    static std::vector<uint8_t> read_bytes(TREECB* h) {
        TREE_BYTES p{0, nullptr};
        EXPECT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &p), 0);
        std::vector<uint8_t> out(static_cast<size_t>(p.len));
        p.ptr = out.data();
        if (p.len > 0) {
            EXPECT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &p), 0);
        }
        out.resize(static_cast<size_t>(p.len));
        return out;
    }
};

// Multiples of 2 and of 3 up to 6000 on 1024-byte blocks: both levels and
// the result span hundreds of blocks, and the result level splits while the
// walk goes on.
TEST_F(TreeSetLarge, LevelsOverManyBlocks) {
    zepa::eng().block_size.store(1024);
    TREECB* a = create("big.tre");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(TreeS(a, Dn_Frst, 24), -CURSOR_LVL);
    enter(a, "A");
    add_keys(a, 2, 6000, 2);
    ASSERT_EQ(TreeS(a, Up_Stk, 24), 0);
    enter(a, "B");
    add_keys(a, 3, 6000, 3);
    ASSERT_EQ(TreeS(a, Up_Stk, 24), 0);
    enter(a, "C");
    ASSERT_EQ(TreeS(a, Up_Stk, 24), 0);
    TREECB* b = nullptr;
    TREECB* c = nullptr;
    ASSERT_EQ(TreeDUP(a, &b), 0);
    ASSERT_EQ(TreeDUP(a, &c), 0);
    char na[] = "A", nb[] = "B", nc[] = "C";
    ASSERT_EQ(TreeSK(a, Lvl_Key, 24, TREE_T_TEXT, na), 0);
    ASSERT_EQ(TreeSK(b, Lvl_Key, 24, TREE_T_TEXT, nb), 0);
    ASSERT_EQ(TreeSK(c, Lvl_Key, 24, TREE_T_TEXT, nc), 0);

    int n = 0;
    ASSERT_EQ(q7TreeCros(nullptr, a, b, c, &n), 0);
    EXPECT_EQ(n, 1000);
    std::vector<int32_t> sixes;
    for (int32_t k = 6; k <= 6000; k += 6) sixes.push_back(k);
    EXPECT_EQ(keys_below(c), sixes);
    // Without C: A keeps its multiples of 2 that are not multiples of 3.
    ASSERT_EQ(q7TreeSub(nullptr, a, b, nullptr, &n), 0);
    EXPECT_EQ(n, 1000);
    std::vector<int32_t> rest;
    for (int32_t k = 2; k <= 6000; k += 2)
        if (k % 3 != 0) rest.push_back(k);
    EXPECT_EQ(keys_below(a), rest);
    // And the union back into A: every multiple of 2 or 3.
    ASSERT_EQ(q7TreeAdd(nullptr, a, b, nullptr, &n), 0);
    EXPECT_EQ(n, 2000);
    EXPECT_EQ(keys_below(a).size(), 4000u);
    char key[256] = {};
    EXPECT_EQ(TreeSK(c, 21, Rd_Key, TREE_T_TEXT, key), 0);
    EXPECT_STREQ(key, "C");
    EXPECT_EQ(TreeClose(a), 0);
    EXPECT_EQ(TreeChecker(path("big.tre")).result().error, "");
}

// Byte data of 0 bytes, 1, one chunk, one chunk + 1 and 1 MB, copied to
// another file and moved within one; the pair trace lines name both handles.
TEST_F(TreeSetLarge, ByteDataOfEverySizeCopiedAndMoved) {
    TREECB* s = create("s.tre");
    TREECB* t = create("t.tre");
    ASSERT_TRUE(s != nullptr && t != nullptr);
    const int chunk = zepa::tree_chunk_size(s->usable);
    const int sizes[] = {0, 1, chunk, chunk + 1, 1 << 20};
    std::vector<std::vector<uint8_t>> values;
    ASSERT_EQ(TreeS(s, Dn_Frst, 24), -CURSOR_LVL);
    ASSERT_EQ(TreeS(t, Dn_Frst, 24), -CURSOR_LVL);
    for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> v(static_cast<size_t>(sizes[i]));
        for (size_t j = 0; j < v.size(); ++j) v[j] = static_cast<uint8_t>(j * 31 + static_cast<size_t>(i));
        TREE_BYTES p{sizes[i], v.data()};
        int32_t key = i;
        ASSERT_EQ(TreeSKD(s, Lvl_Key, Wrt_Vrt, TREE_T_INT, &key, TREE_T_BYTES, &p), 0) << sizes[i];
        values.push_back(std::move(v));
    }
    std::strcpy(s->trace_name, "SRC");
    std::strcpy(t->trace_name, "DST");
    for (int32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(TreeSK(s, Lvl_Key, 24, TREE_T_INT, &i), 0);
        s->trace = 1;
        ASSERT_EQ(TreeCPY(Cpy_Vrt, s, t), 0) << sizes[i];
        s->trace = 0;
        EXPECT_EQ(read_bytes(t), values[static_cast<size_t>(i)]) << sizes[i];
    }
    EXPECT_NE(trace().find("TREE: SRC         Cpy_Vrt  DST     \n"), std::string::npos) << trace();
    // Mov_Dat within the target file: key 4's megabyte goes onto key 0.
    TREECB* other = nullptr;
    ASSERT_EQ(TreeDUP(t, &other), 0);
    int32_t four = 4, zero = 0;
    ASSERT_EQ(TreeSK(t, Lvl_Key, 24, TREE_T_INT, &four), 0);
    ASSERT_EQ(TreeSK(other, Lvl_Key, 24, TREE_T_INT, &zero), 0);
    ASSERT_EQ(TreeCPY(Mov_Dat, t, &other), 0);
    EXPECT_EQ(read_bytes(other), values[4]);
    EXPECT_EQ(t->req.data_type, TREE_T_NONE);
    ASSERT_EQ(TreeCP(t), 0);
    TreeClose(t);
    TreeClose(s);
    for (const char* name : {"t.tre", "s.tre"}) {
        EXPECT_EQ(TreeChecker(path(name)).result().error, "") << name;
    }
}

// mAttr writes its trace line on the source handle.
TEST_F(TreeSetLarge, AttributeWalkTraceLine) {
    TREECB* s = create("m.tre");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(TreeS(s, Dn_Frst, 24), -CURSOR_LVL);
    enter(s, "IDX");
    ASSERT_EQ(TreeS(s, Up_Stk, 24), 0);
    enter(s, "P");
    int32_t one = 1;
    ASSERT_EQ(TreeSK(s, Lvl_Key, Wrt_Key, TREE_T_INT, &one), 0);
    TREECB* t = nullptr;
    ASSERT_EQ(TreeDUP(s, &t), 0);
    ASSERT_EQ(TreeSGLVL(t, 0), 0);
    char idx[] = "IDX";
    ASSERT_EQ(TreeSK(t, Dn_Key, 24, TREE_T_TEXT, idx), 0);
    std::strcpy(s->trace_name, "DATA");
    std::strcpy(t->trace_name, "INDEX");
    s->trace = 1;
    int32_t value = 42;
    EXPECT_EQ(zepa::mAttr(t, s, Upd_Vrt, 0, 7, &value, TREE_T_INT), 0);
    s->trace = 0;
    EXPECT_NE(trace().find("TREE: DATA        mAttr    INDEX     26 0 7 ki=42\n"), std::string::npos) << trace();
    EXPECT_EQ(keys_below(t), std::vector<int32_t>{42});
    TreeClose(s);
}

}  // namespace
}  // namespace tree_test
