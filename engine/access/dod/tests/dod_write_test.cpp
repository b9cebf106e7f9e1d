// Writes of a description: the create rules, the counter, rename, delete
// with the subtree, and copies into another description, each checked in
// the Dod file's sections afterwards.
#include <cstring>
#include <string>

#include "dod_test.h"

namespace dod_test {
namespace {

// Reads the Dod file's sections through a read-only tree handle (it shares
// the block cache with the description that writes).
class Sections {
public:
    explicit Sections(const std::string& file) {
        int err = 0;
        t_ = TreeOpen(&err, file.c_str(), 'r');
    }
    ~Sections() {
        if (t_ != nullptr) TreeClose(t_);
    }
    bool ok() const { return t_ != nullptr; }
    int counter() {
        int32_t one = 1, c = 0;
        enter();
        return TreeSKD(t_, Dn_Key, Rd_Dat, TREE_T_INT, &one, TREE_T_INT, &c) == 0 ? c : -1;
    }
    bool has_record(int32_t v) { return at({2, v}); }
    bool has_attributes(int32_t v) { return at({4, v}); }
    // The vertex number that the name index gives for name under parent, or 0.
    int indexed(const char* name, int32_t parent) {
        int32_t three = 3, n = 0;
        enter();
        if (TreeSK(t_, Dn_Key, 24, TREE_T_INT, &three) != 0) return -1;
        if (TreeSK(t_, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>(name)) != 0) return 0;
        return TreeSKD(t_, Dn_Key, Rd_Dat, TREE_T_INT, &parent, TREE_T_INT, &n) == 0 ? n : 0;
    }

private:
    void enter() {
        TreeSGLVL(t_, 0);
        TreeSK(t_, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("DDT"));
    }
    bool at(std::initializer_list<int32_t> keys) {
        enter();
        for (int32_t k : keys) {
            if (TreeSK(t_, Dn_Key, 24, TREE_T_INT, &k) != 0) return false;
        }
        return true;
    }
    TREECB* t_ = nullptr;
};

class Writes : public DodTest {
protected:
    int create_below(DDTCB* d, int parent, const char* name, int type, int flags = 0, int target = 0) {
        EXPECT_EQ(go(d, parent), 0);
        return create(d, Dn_Key, name, type, flags, target);
    }
    static uint8_t flags_of(DDTCB* d, int v) {
        go(d, v);
        return desc(d).flags;
    }
};

constexpr const char* kRules = R"(
KL a          # an empty key level
KL2 a
  ENT s
    KEY i K
KL3 a
  LK i K      # the key level's key is its entry itself
S s
  LEAF t
REF p ->LEAF
)";

TEST_F(Writes, CreateRulesRefuseAndChangeNothing) {
    DDTCB* d = build(kRules);
    ASSERT_NE(d, nullptr);
    Sections sec(fx_.dod_path);
    ASSERT_TRUE(sec.ok());
    struct Case {
        const char* what;
        const char* parent;
        const char* name;
        int type, flags;
        const char* target;
        int result;
    };
    const Case cases[] = {
        {"second vertex below a key level", "KL2", "X", DDT_T_INNER, 0, nullptr, -67},
        {"key level as a key level's entry", "KL", "X", DDT_T_KEY_LEVEL, 0, nullptr, -68},
        {"second key of an entry", "ENT", "X", DDT_T_LONG, DDT_F_K, nullptr, -69},
        {"K on an inner vertex", "ENT", "X", DDT_T_INNER, DDT_F_K, nullptr, -61},
        {"index on a reference", "S", "X", DDT_T_REF, DDT_F_INDEX_REQ, "LEAF", -61},
        {"K outside a key level", "S", "X", DDT_T_LONG, DDT_F_K, nullptr, -72},
        {"reference to a reference", "S", "X", DDT_T_REF, 0, "REF", -73},
        {"type not allowed", "S", "X", 99, 0, nullptr, -63},
        {"name exists", "S", "LEAF", DDT_T_TEXT, 0, nullptr, -64},
        {"below a leaf", "LEAF", "X", DDT_T_TEXT, 0, nullptr, -60},
    };
    const int before = sec.counter();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int target = c.target != nullptr ? num(c.target) : 0;
        EXPECT_EQ(create_below(d, num(c.parent), c.name, c.type, c.flags, target), c.result);
        EXPECT_EQ(sec.counter(), before);
    }
    EXPECT_EQ(sec.indexed("X", num("S")), 0);
    // The data letter must be 'a' and the key a text.
    go(d, num("S"));
    DDT_DESC x{};
    x.type = DDT_T_TEXT;
    EXPECT_EQ(DodSWKD(d, Dn_Key, Wrt_Vrt, TREE_T_TEXT, const_cast<char*>("X"), 'x', &x), -63);
    int32_t k = 5;
    go(d, num("S"));
    EXPECT_EQ(DodSWKD(d, Dn_Frst, Wrt_Vrt, TREE_T_INT, &k, 'a', &x), -64);
    go(d, num("S"));
    EXPECT_EQ(DodSWKD(d, Dn_Key, Wrt_Vrt, TREE_T_INT, &k, 'a', &x), -61);
    EXPECT_EQ(sec.counter(), before);
    EXPECT_EQ(DodClose(d), 0);
}

TEST_F(Writes, CreateBesideAVertexReachedByATypeMoveTakesItsRealParent) {
    DDTCB* d = build("S s\n  T s\n    A t\n");
    ASSERT_NE(d, nullptr);
    Sections sec(fx_.dod_path);
    go(d, num("A"));  // the path is root, A: A's parent T is not on it
    ASSERT_EQ(create(d, Lvl_Key, "B", DDT_T_TEXT), 0);
    const int b = number(d);
    EXPECT_EQ(int{desc(d).parent}, num("T"));
    EXPECT_EQ(sec.indexed("B", num("T")), b);
    EXPECT_EQ(sec.indexed("B", 17), 0);
    go(d, num("T"));
    EXPECT_EQ(DodSR(d, Dn_Last, 24), 0);
    EXPECT_EQ(number(d), b);
    EXPECT_EQ(DodClose(d), 0);
}

TEST_F(Writes, KeyLevelsGetTheirKeyAndCountersGrowByOne) {
    DDTCB* d = build(kRules);
    ASSERT_NE(d, nullptr);
    Sections sec(fx_.dod_path);
    const int before = sec.counter();
    // The first vertex of an empty key level, then its key.
    ASSERT_EQ(create_below(d, num("KL"), "E1", DDT_T_INNER), 0);
    const int e1 = number(d);
    EXPECT_EQ(e1, before + 1);
    EXPECT_EQ(sec.counter(), before + 1);
    EXPECT_EQ(sec.indexed("E1", num("KL")), e1);
    EXPECT_EQ(create_below(d, e1, "K1", DDT_T_DATE, DDT_F_K | DDT_F_INDEX_REQ), 0);
    const int k1 = number(d);
    EXPECT_EQ(sec.counter(), before + 2);
    EXPECT_EQ(create_below(d, e1, "K2", DDT_T_LONG, DDT_F_K), -69);
    EXPECT_EQ(flags_of(d, num("KL")) & DDT_F_KEY_DECLARED, DDT_F_KEY_DECLARED);
    go(d, e1);
    DDT_DESC e = desc(d);
    EXPECT_EQ(e.flags & (DDT_F_KL | DDT_F_INDEX), DDT_F_KL | DDT_F_INDEX);
    EXPECT_EQ(e.key_type, DDT_T_DATE);
    // The key directly below its key level: K, KL and its own type as key type.
    go(d, num("LK"));
    DDT_DESC lk = desc(d);
    EXPECT_EQ(lk.flags & (DDT_F_K | DDT_F_KL), DDT_F_K | DDT_F_KL);
    EXPECT_EQ(lk.key_type, DDT_T_LONG);
    // Deleting the key vertex declares the key level keyless again.
    go(d, k1);
    EXPECT_EQ(DodSW(d, 21, Del_Vrt), -10);
    EXPECT_EQ(flags_of(d, num("KL")) & DDT_F_KEY_DECLARED, 0);
    EXPECT_EQ(flags_of(d, e1) & DDT_F_KL, 0);
    EXPECT_EQ(create_below(d, e1, "K2", DDT_T_LONG, DDT_F_K), 0);
    EXPECT_EQ(DodClose(d), 0);
}

TEST_F(Writes, DeleteLeavesTheTopBesideTheDeletedVertex) {
    struct Case {
        const char* deleted;
        const char* top;  // the vertex the top holds afterwards (state 2)
    };
    const Case cases[] = {{"M2", "M3"}, {"M3", "M2"}, {"O1", "O"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deleted);
        DDTCB* d = build("M s\n  M1 t\n  M2 t\n  M3 t\nO s\n  O1 t\n");
        ASSERT_NE(d, nullptr);
        go(d, num(c.deleted));
        EXPECT_EQ(DodSW(d, 21, Del_Vrt), -10);
        EXPECT_EQ(top_vertex(d), num(c.top));
        EXPECT_EQ(top_state(d), 2);
        EXPECT_EQ(DodSR(d, Lvl_Nxt, 24), 0);
        EXPECT_EQ(number(d), num(c.top));
        EXPECT_EQ(DodClose(d), 0);
    }
}

TEST_F(Writes, DeleteTakesTheWholeSubtreeOfAnyType) {
    // A type-0 vertex with children, below an inner vertex.
    DDTCB* d = build(R"(
P s
  Z n
    Z1 t
    Z2 s
      Z21 i
  Q t
)");
    ASSERT_NE(d, nullptr);
    Sections sec(fx_.dod_path);
    go(d, num("P"));
    EXPECT_EQ(DodSW(d, 21, Del_Vrt), -10);
    for (const char* n : {"P", "Z", "Z1", "Z2", "Z21", "Q"}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(sec.has_record(num(n)));
        EXPECT_FALSE(sec.has_attributes(num(n)));
    }
    EXPECT_EQ(sec.indexed("Z21", num("Z2")), 0);
    EXPECT_EQ(sec.indexed("P", 17), 0);
    EXPECT_EQ(go(d, 17), 0);
    EXPECT_EQ(DodSR(d, Dn_Frst, 24), -9);
    // The root cannot go; a position that is no vertex cannot be deleted.
    EXPECT_EQ(DodSW(d, Up_Stk, Del_Vrt), -57);
    EXPECT_EQ(DodSW(d, Dn_Frst, Del_Vrt), -65);
    EXPECT_EQ(DodClose(d), 0);
}

TEST_F(Writes, RenameMovesTheIndexEntryAndRefusesASiblingsName) {
    DDTCB* d = build("S s\n  A t\n  B t\n");
    ASSERT_NE(d, nullptr);
    Sections sec(fx_.dod_path);
    go(d, num("A"));
    DDT_DESC x = desc(d);
    // The same name: only the record fields change.
    x.format[0] = 'Z';
    EXPECT_EQ(DodSWKD(d, 21, Upd_Vrt, TREE_T_TEXT, const_cast<char*>("A"), 'x', &x), 0);
    EXPECT_EQ(desc(d).format[0], 'Z');
    EXPECT_EQ(sec.indexed("A", num("S")), num("A"));
    // A sibling's name: refused, nothing changed.
    EXPECT_EQ(DodSWKD(d, 21, Upd_Vrt, TREE_T_TEXT, const_cast<char*>("B"), 'x', &x), -64);
    EXPECT_EQ(sec.indexed("A", num("S")), num("A"));
    EXPECT_EQ(sec.indexed("B", num("S")), num("B"));
    EXPECT_EQ(name(d), "A");
    // Another name: the old one is gone, the new one finds the vertex.
    EXPECT_EQ(DodSWKD(d, 21, Upd_Vrt, TREE_T_TEXT, const_cast<char*>("C"), 'x', &x), 0);
    EXPECT_EQ(sec.indexed("A", num("S")), 0);
    EXPECT_EQ(sec.indexed("C", num("S")), num("A"));
    go(d, num("S"));
    EXPECT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("A")), -10);
    EXPECT_EQ(DodSR(d, Up_Stk, 24), 0);
    EXPECT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("C")), 0);
    EXPECT_EQ(number(d), num("A"));
    // A type change of a vertex with children is refused.
    go(d, num("S"));
    x = desc(d);
    x.type = DDT_T_TEXT;
    EXPECT_EQ(DodSWKD(d, 21, Upd_Vrt, TREE_T_TEXT, const_cast<char*>("S"), 'x', &x), -66);
    EXPECT_EQ(DodClose(d), 0);
}

TEST_F(Writes, CopyIntoAnotherDescription) {
    DDTCB* d = build(R"(
SRC s
  T s
    T1 t
  R p ->T
DST s
)");
    ASSERT_NE(d, nullptr);
    DDTCB* o = nullptr;
    ASSERT_EQ(DodDUP(d, &o), 0);
    Sections sec(fx_.dod_path);
    const int before = sec.counter();
    // Into its own subtree: refused.
    go(d, num("SRC"));
    go(o, num("SRC"));
    ASSERT_EQ(DodSRK(o, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("T")), 0);
    EXPECT_EQ(DodCPY(Cpy_Vrt, d, &o), -75);
    // Below DST (an empty level) as its only child, with the subtree.
    go(o, num("DST"));
    EXPECT_EQ(DodSR(o, Dn_Frst, 24), -9);
    EXPECT_EQ(DodCPY(Mov_Vrt, d, &o), 0);
    EXPECT_EQ(sec.counter(), before + 4);
    EXPECT_TRUE(sec.has_record(num("SRC")));  // the source stays
    go(o, num("DST"));
    EXPECT_EQ(DodSRK(o, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("SRC")), 0);
    const int copy = number(o);
    EXPECT_NE(copy, num("SRC"));
    EXPECT_EQ(DodSRK(o, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("T")), 0);
    const int t_copy = number(o);
    EXPECT_EQ(DodSRK(o, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("T1")), 0);
    EXPECT_EQ(sec.indexed("T1", t_copy), number(o));
    // The copied reference points at the copied target.
    go(o, copy);
    EXPECT_EQ(DodSRK(o, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("R")), 0);
    EXPECT_EQ(int{desc(o).child}, t_copy);
    // The name exists there now: a second copy is refused.
    go(o, copy);
    EXPECT_EQ(DodCPY(Cpy_Vrt, d, &o), -64);
    // Cpy_Dat: the other's vertex takes the description and the subtree.
    go(d, num("T"));
    go(o, num("DST"));
    EXPECT_EQ(DodCPY(Cpy_Dat, d, &o), 0);
    EXPECT_EQ(name(o), "DST");
    EXPECT_EQ(DodSRK(o, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("T1")), 0);
    EXPECT_EQ(sec.indexed("SRC", num("DST")), 0);  // the old subtree went
    EXPECT_FALSE(sec.has_record(copy));
    EXPECT_EQ(DodDLT(d, &o), 0);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(DodClose(d), 0);
}

}  // namespace
}  // namespace dod_test

namespace dod_test {
namespace {

TEST_F(Writes, DodAttrStopsAtItsFirstFailingStep) {
    // The index vertex's name is taken by a leaf below the root: the key
    // level cannot be made below it, and nothing after that step is written.
    DDTCB* d = build("PERS a\n  PER s\n    ID i K\n    CITY t X\nIDX t\n");
    ASSERT_NE(d, nullptr);
    Sections sec(fx_.dod_path);
    const int before = sec.counter();
    ASSERT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("PERS")), 0);
    ASSERT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("PER")), 0);
    ASSERT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("CITY")), 0);
    EXPECT_EQ(DodAttr(d, 0, "IDX", "BYCITY", 0), -60);
    EXPECT_EQ(sec.counter(), before);
    int32_t city = num("CITY");
    int err = 0;
    TREECB* c = DodUSet(&err, d, &city, 8);
    ASSERT_NE(c, nullptr);
    unsigned char buf[32];
    TREE_BYTES b{sizeof buf, buf};
    EXPECT_EQ(TreeSD(c, 21, Rd_Dat, TREE_T_BYTES, &b), 0);
    EXPECT_NE(c->req.data_type, TREE_T_BYTES);  // no index record
    EXPECT_EQ(DodURet(c, d), 0);
    EXPECT_EQ(name(d), "CITY");
    EXPECT_EQ(DodClose(d), 0);
}

TEST_F(Writes, NamesLongerThanTheTreeHoldsAreRefusedBeforeAnyWrite) {
    DDTCB* d = build("S s\n  A t\n");
    ASSERT_NE(d, nullptr);
    Sections sec(fx_.dod_path);
    const int before = sec.counter();
    go(d, num("S"));
    const std::string too_long(300, 'n');
    EXPECT_EQ(create(d, Dn_Key, too_long.c_str(), DDT_T_TEXT), -31);
    EXPECT_EQ(sec.counter(), before);
    EXPECT_FALSE(sec.has_record(before + 1));
    go(d, num("A"));
    DDT_DESC x = desc(d);
    EXPECT_EQ(DodSWKD(d, 21, Upd_Vrt, TREE_T_TEXT, const_cast<char*>(too_long.c_str()), 'x', &x), -31);
    EXPECT_EQ(name(d), "A");
    // A long name that fits is read back whole.
    const std::string fits(199, 'f');
    go(d, num("S"));
    ASSERT_EQ(create(d, Dn_Key, fits.c_str(), DDT_T_TEXT), 0);
    EXPECT_EQ(name(d), fits);
    EXPECT_EQ(DodClose(d), 0);
}

TEST_F(Writes, DamagedRecordIsRefusedWhenReached) {
    DDTCB* d = build("S s\n  A t\n");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(DodClose(d), 0);
    int err = 0;
    TREECB* t = TreeOpen(&err, fx_.dod_path.c_str(), 'o');
    ASSERT_NE(t, nullptr);
    int32_t two = 2, a = num("A");
    TreeSK(t, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("DDT"));
    TreeSK(t, Dn_Key, 24, TREE_T_INT, &two);
    char text[] = "not a record, and longer than the 26 bytes of one";
    ASSERT_EQ(TreeSKD(t, Dn_Key, Upd_Dat, TREE_T_INT, &a, TREE_T_TEXT, text), 0);
    ASSERT_EQ(TreeClose(t), 0);
    d = DodOpen(&err, fx_.dod_path.c_str(), 'r');
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("S")), 0);
    EXPECT_EQ(DodSR(d, Dn_Frst, 24), -51);
    EXPECT_EQ(name(d), "S");  // the path stays where it was
    EXPECT_EQ(DodClose(d), 0);
}

}  // namespace
}  // namespace dod_test
