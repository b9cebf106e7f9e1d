// The set operations on the keys of one level (q7TreeAdd, q7TreeSub,
// q7TreeCros) as a table of cases, and the merges Add_Tre, Sub_Tre and
// Crs_Tre between two subtrees.
#include <string>
#include <vector>

#include "tree_fixture.h"

namespace tree_test {
namespace {

using Keys = std::vector<int32_t>;

// Root children "A", "B", "C" with integer children (a vertex without data
// for an empty set); one handle on each, standing on its vertex.
class TreeSet : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
    }
    void TearDown() override {
        if (a_ != nullptr) TreeClose(a_);
        TreeTest::TearDown();
    }

    static Bytes set_vertex(const std::string& name, const Keys& keys) {
        if (keys.empty()) return vertex(ktext(name), dnone());
        Bytes children;
        for (int32_t k : keys) append(children, vertex(kint(k), dnone()));
        return subtree(ktext(name), children);
    }

    // False when the sets cannot be opened or saved.
    bool open_sets(const Keys& a, const Keys& b, const Keys& c, const Bytes& a_override = {}) {
        TreeImage img(2048);
        Bytes level = a_override.empty() ? set_vertex("A", a) : a_override;
        append(level, set_vertex("B", b));
        append(level, set_vertex("C", c));
        img.set_root(level);
        img.write(path("sets.tre"));
        int err = 0;
        a_ = open("sets.tre", 'o', &err);
        EXPECT_NE(a_, nullptr) << err;
        if (a_ == nullptr) return false;
        EXPECT_EQ(TreeDUP(a_, &b_), 0);
        EXPECT_EQ(TreeDUP(a_, &c_), 0);
        go(a_, "A");
        go(b_, "B");
        go(c_, "C");
        const int saved = TreeSAV(a_);
        EXPECT_EQ(saved, 0);
        EXPECT_EQ(TreeRST(a_), 0);
        return saved == 0;
    }
    static void go(TREECB* h, const char* name) {
        ASSERT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>(name)), 0) << name;
    }
    // The integer keys of the children of h's vertex; h stays where it is.
    static Keys keys_of(TREECB* h) {
        Keys out;
        int rc = TreeS(h, Dn_Frst, 24);
        for (; rc == 0; rc = TreeS(h, Lvl_Nxt, 24)) {
            int32_t k = 0;
            EXPECT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_INT, &k), 0);
            out.push_back(k);
        }
        EXPECT_TRUE(rc == -CURSOR_LVL || rc == -CURSOR_G_E) << rc;
        EXPECT_EQ(TreeS(h, Up_Stk, 24), 0);
        return out;
    }
    static std::string name_at(TREECB* h) {
        char key[256] = {};
        EXPECT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_TEXT, key), 0);
        return key;
    }

    TREECB* a_ = nullptr;
    TREECB* b_ = nullptr;
    TREECB* c_ = nullptr;
};

enum class Op { Add, Sub, Cros };

struct SetCase {
    const char* name;
    Op op;
    Keys a, b;
    bool with_c;
    Keys result;   // the keys of C with C, else of A
    int count;
};

const SetCase kSetCases[] = {
    {"add into A", Op::Add, {1, 3}, {2, 3}, false, {1, 2, 3}, 1},
    {"add into C", Op::Add, {1, 3}, {2, 3}, true, {1, 2, 3}, 3},
    {"add to an empty A", Op::Add, {}, {2, 4}, false, {2, 4}, 2},
    {"sub from A", Op::Sub, {1, 2, 3, 4}, {2, 4, 6}, false, {1, 3}, 2},
    {"sub into C", Op::Sub, {1, 2, 3, 4}, {2, 4, 6}, true, {1, 3}, 2},
    {"sub of an empty B", Op::Sub, {1, 2}, {}, true, {1, 2}, 2},
    {"cros into C", Op::Cros, {1, 2, 5}, {2, 3, 5}, true, {2, 5}, 2},
    {"cros in A", Op::Cros, {1, 2, 5}, {2, 3, 5}, false, {2, 5}, 2},
    {"cros with nothing in common", Op::Cros, {1, 3}, {2, 4}, false, {}, 0},
    {"both empty", Op::Cros, {}, {}, false, {}, 0},
};

TEST_F(TreeSet, SetOperationTable) {
    for (const SetCase& c : kSetCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open_sets(c.a, c.b, {}));
        int n = -1;
        TREECB* target = c.with_c ? c_ : nullptr;
        int rc = 0;
        switch (c.op) {
        case Op::Add: rc = q7TreeAdd(nullptr, a_, b_, target, &n); break;
        case Op::Sub: rc = q7TreeSub(nullptr, a_, b_, target, &n); break;
        case Op::Cros: rc = q7TreeCros(nullptr, a_, b_, target, &n); break;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(n, c.count);
        // Every cursor is back on its vertex.
        EXPECT_EQ(name_at(a_), "A");
        EXPECT_EQ(name_at(b_), "B");
        EXPECT_EQ(name_at(c_), "C");
        EXPECT_EQ(a_->local_level, 1);
        EXPECT_EQ(keys_of(c.with_c ? c_ : a_), c.result);
        EXPECT_EQ(keys_of(b_), c.b);
        TreeClose(a_);
        a_ = nullptr;
        b_ = c_ = nullptr;
    }
}

TEST_F(TreeSet, BadArgumentsAndMixedKeyClasses) {
    Bytes text_a = subtree(ktext("A"), vertex(ktext("x"), dnone()));
    ASSERT_TRUE(open_sets({}, {1, 2}, {}, text_a));
    int n = -1;
    EXPECT_EQ(q7TreeSub(nullptr, a_, b_, nullptr, &n), -29);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(name_at(a_), "A");
    EXPECT_EQ(q7TreeAdd(nullptr, a_, a_, nullptr, &n), -45);
    EXPECT_EQ(q7TreeCros(nullptr, a_, nullptr, nullptr, nullptr), -19);
}

}  // namespace
}  // namespace tree_test
