// Moves and reads of a description: the level and down moves with their
// results and positions, saved paths, type moves, the vertex description
// and the cache under more vertices than it has slots.
#include <string>
#include <vector>

#include "dod_test.h"

namespace dod_test {
namespace {

using Moves = DodTest;

constexpr const char* kShape = R"(
A s
  A1 t
  A2 i
  A3 f
E s          # an inner vertex without children
L t
R p ->A2
)";

TEST_F(Moves, TableOfMovesWithResultsAndPositions) {
    DDTCB* d = build(kShape);
    ASSERT_NE(d, nullptr);
    struct Step {
        int nav;
        const char* key;  // Lvl_Key / Dn_Key by name
        int result;
        const char* at;   // the name at the path top afterwards
    };
    const Step steps[] = {
        {Lvl_Nxt, nullptr, -57, "ZEPA_ROOT"},   // the root has no siblings
        {Up_Stk, nullptr, -57, "ZEPA_ROOT"},
        {Dn_Frst, nullptr, 0, "A"},
        {Dn_Frst, nullptr, 0, "A1"},
        {Lvl_Nxt, nullptr, 0, "A2"},
        {Lvl_Nxt, nullptr, 0, "A3"},
        {Lvl_Nxt, nullptr, -12, "A3"},          // after the last: state 4
        {Lvl_Nxt, nullptr, -12, "A3"},
        {Lvl_Pvs, nullptr, 0, "A3"},            // back onto the last
        {Lvl_Frs, nullptr, 0, "A1"},
        {Lvl_Pvs, nullptr, -11, "A1"},          // before the first: state 3
        {Lvl_Pvs, nullptr, -11, "A1"},
        {Lvl_Nxt, nullptr, 0, "A1"},            // onto the node's vertex
        {Lvl_Lst, nullptr, 0, "A3"},
        {Lvl_Pvs, nullptr, 0, "A2"},
        {Lvl_Key, "NOPE", -10, "A2"},           // not found: the vertex stays
        {Lvl_Nxt, nullptr, 0, "A2"},
        {Up_Stk, nullptr, 0, "A"},
        {Dn_Last, nullptr, 0, "A3"},
        {Up_Stk, nullptr, 0, "A"},
        {Lvl_Key, "E", 0, "E"},
        {Dn_Frst, nullptr, -9, "E"},            // empty level below E
        {Dn_Frst, nullptr, -14, "E"},           // below a position that is no vertex
        {Up_Stk, nullptr, -9, "E"},
        {Up_Stk, nullptr, 0, "E"},
        {Dn_Key, "X", -9, "E"},
        {Up_Stk, nullptr, 0, "E"},
        {Lvl_Key, "L", 0, "L"},
        {Dn_Frst, nullptr, -60, "L"},           // a leaf has no children
        {Dn_Key, "X", -60, "L"},
        {Up_Stk, nullptr, 0, "ZEPA_ROOT"},
        {Dn_Key, "A", 0, "A"},
        {Dn_Key, "A2", 0, "A2"},
        {Dn_Key, "A9", -60, "A2"},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(i++));
        const int rc = s.key != nullptr ? DodSRK(d, s.nav, 24, TREE_T_TEXT, const_cast<char*>(s.key))
                                        : DodSR(d, s.nav, 24);
        EXPECT_EQ(rc, s.result);
        EXPECT_EQ(top_vertex(d), num(s.at));
    }
    EXPECT_EQ(DodClose(d), 0);
}

}  // namespace
}  // namespace dod_test

namespace dod_test {
namespace {

TEST_F(Moves, NestedSaveAndRestoreGiveBackEachPath) {
    DDTCB* d = build(kShape);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("A")), 0);
    ASSERT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("A2")), 0);
    EXPECT_EQ(DodSAV(d), 0);
    EXPECT_EQ(DodSR(d, Up_Stk, 24), 0);
    EXPECT_EQ(DodSRK(d, Lvl_Key, 24, TREE_T_TEXT, const_cast<char*>("E")), 0);
    EXPECT_EQ(DodSR(d, Dn_Frst, 24), -9);
    EXPECT_EQ(DodSAV(d), -9);  // a saved empty level
    EXPECT_EQ(DodSR(d, Up_Stk, 24), 0);
    EXPECT_EQ(DodSRK(d, Lvl_Key, 24, TREE_T_TEXT, const_cast<char*>("L")), 0);
    EXPECT_EQ(DodRST(d), -9);
    EXPECT_EQ(top_vertex(d), num("E"));
    EXPECT_EQ(DodSR(d, Up_Stk, 24), 0);
    EXPECT_EQ(name(d), "E");
    EXPECT_EQ(DodRST(d), 0);
    EXPECT_EQ(name(d), "A2");
    EXPECT_EQ(DodSR(d, Up_Stk, 24), 0);
    EXPECT_EQ(name(d), "A");
    // No save point left: refused, and the path stays.
    EXPECT_EQ(DodRST(d), -57);
    EXPECT_EQ(name(d), "A");
    EXPECT_EQ(DodSR(d, Up_Stk, 24), 0);
    EXPECT_EQ(name(d), "ZEPA_ROOT");
    EXPECT_EQ(DodClose(d), 0);
}

TEST_F(Moves, TypeMovesFindAVertexAnywhere) {
    DDTCB* d = build(std::string(kShape) + "B s\n  A1 t\n");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("L")), 0);
    EXPECT_EQ(DodSRK(d, DDT_Lvl_Typ, 24, TREE_T_TEXT, const_cast<char*>("A3")), 0);
    EXPECT_EQ(name(d), "A3");
    EXPECT_EQ(DodSRK(d, DDT_Lvl_Typ, 24, TREE_T_TEXT, const_cast<char*>("A1")), -77);
    EXPECT_EQ(DodSRK(d, DDT_Lvl_Typ, 24, TREE_T_TEXT, const_cast<char*>("NONE")), -10);
    int32_t e = num("E");
    EXPECT_EQ(DodSRK(d, DDT_Lvl_Typ, 24, TREE_T_INT, &e), 0);
    EXPECT_EQ(name(d), "E");
    int32_t a2 = num("A2");
    EXPECT_EQ(DodSRK(d, DDT_Dn_Typ, 24, TREE_T_INT, &a2), 0);
    EXPECT_EQ(name(d), "A2");
    EXPECT_EQ(DodSR(d, Up_Stk, 24), 0);
    EXPECT_EQ(name(d), "E");
    // A missing key argument.
    EXPECT_EQ(DodSR(d, Lvl_Key, 24), -16);
    EXPECT_EQ(DodSR(d, 13, 24), -78);
    EXPECT_EQ(DodSR(d, 21, 60), -58);
    EXPECT_EQ(DodSR(d, 21, Wrt_Vrt), -16);
    EXPECT_EQ(DodClose(d), 0);
}

TEST_F(Moves, VertexDescriptionWithTexts) {
    DDTCB* d = build(kShape);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("R")), 0);
    DDT_DESC a{};
    EXPECT_EQ(DodSRD(d, 21, Rd_Dat, 'a', &a), 0);
    EXPECT_EQ(a.type, DDT_T_REF);
    EXPECT_EQ(int{a.child}, num("A2"));
    EXPECT_EQ(int{a.parent}, 17);
    EXPECT_EQ(int{a.next}, 0);
    EXPECT_EQ(int{a.number}, num("R"));
    ASSERT_NE(static_cast<LD_TEXT*>(a.name), nullptr);
    char buf[256];
    EXPECT_STREQ(q7ldtstr(a.name, buf, sizeof buf), "R");
    // A second read gives the texts of the first back and makes new ones.
    ASSERT_EQ(DodSRK(d, Lvl_Key, 24, TREE_T_TEXT, const_cast<char*>("A")), 0);
    EXPECT_EQ(DodSRD(d, 21, Rd_Dat, 'a', &a), 0);
    EXPECT_EQ(a.type, DDT_T_INNER);
    EXPECT_EQ(int{a.child}, num("A1"));
    EXPECT_EQ(int{a.next}, num("E"));
    EXPECT_STREQ(q7ldtstr(a.name, buf, sizeof buf), "A");
    EXPECT_EQ(static_cast<LD_TEXT*>(a.path), nullptr);
    q7ldtxtdl(a.name);
    // 'n' gives the name text alone; Rd_Vrt the key and the record.
    LD_TEXT* n = nullptr;
    EXPECT_EQ(DodSRD(d, 21, Rd_Dat, 'n', &n), 0);
    EXPECT_STREQ(q7ldtstr(n, buf, sizeof buf), "A");
    q7ldtxtdl(n);
    DDT_DESC x{};
    int32_t number = 0;
    EXPECT_EQ(DodSRKD(d, 21, Rd_Vrt, TREE_T_INT, &number, 'x', &x), 0);
    EXPECT_EQ(number, num("A"));
    EXPECT_EQ(int{x.number}, num("A"));
    EXPECT_EQ(DodSRK(d, 21, Rd_Key, TREE_T_DOUBLE, &number), -61);
    EXPECT_EQ(DodClose(d), 0);
}

TEST_F(Moves, FollowedReferenceDescribesItsTargetInItsOwnPlace) {
    DDTCB* d = build(R"(
T s
  T1 t
R p ->T
S t
)");
    ASSERT_NE(d, nullptr);
    reinterpret_cast<zepa::DDTCB*>(d)->follow_refs = 1;
    ASSERT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("R")), 0);
    DDT_DESC x = desc(d);
    EXPECT_EQ(x.type, DDT_T_INNER);          // the target's description
    EXPECT_EQ(int{x.child}, num("T1"));
    EXPECT_EQ(int{x.next}, num("S"));             // the reference's own sibling
    EXPECT_EQ(DodSR(d, Dn_Frst, 24), 0);     // the target's children
    EXPECT_EQ(name(d), "T1");
    EXPECT_EQ(DodSR(d, Up_Stk, 24), 0);
    EXPECT_EQ(DodSR(d, Lvl_Nxt, 24), 0);
    EXPECT_EQ(name(d), "S");
    // Without following, the same vertex is the reference itself.
    reinterpret_cast<zepa::DDTCB*>(d)->follow_refs = 0;
    EXPECT_EQ(DodSRK(d, Lvl_Key, 24, TREE_T_TEXT, const_cast<char*>("R")), 0);
    x = desc(d);
    EXPECT_EQ(x.type, DDT_T_REF);
    EXPECT_EQ(int{x.child}, num("T"));
    EXPECT_EQ(DodSR(d, Dn_Frst, 24), -60);
    EXPECT_EQ(DodClose(d), 0);
}

// More distinct vertices than the cache has slots: every walk stays right
// while slots are evicted and their names freed.
TEST_F(Moves, WalksStayRightWithMoreVerticesThanSlots) {
    std::string text = "W s\n";
    for (int i = 0; i < 130; ++i) text += "  V" + std::to_string(i) + " i\n";
    DDTCB* d = build(text);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("W")), 0);
    ASSERT_EQ(DodSR(d, Dn_Frst, 24), 0);
    for (int i = 1; i < 130; ++i) {
        ASSERT_EQ(DodSR(d, Lvl_Nxt, 24), 0);
        ASSERT_EQ(name(d), "V" + std::to_string(i));
    }
    EXPECT_EQ(DodSR(d, Lvl_Nxt, 24), -12);
    for (int i = 129; i >= 0; --i) {  // the first step only comes back onto V129
        ASSERT_EQ(DodSR(d, Lvl_Pvs, 24), 0);
        ASSERT_EQ(name(d), "V" + std::to_string(i));
    }
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 130; i += 7) {
            const std::string n = "V" + std::to_string(i);
            ASSERT_EQ(DodSRK(d, Lvl_Key, 24, TREE_T_TEXT, const_cast<char*>(n.c_str())), 0) << n;
            ASSERT_EQ(number(d), num(n));
        }
    }
    EXPECT_EQ(DodClose(d), 0);
}

}  // namespace
}  // namespace dod_test

namespace dod_test {
namespace {

TEST_F(Moves, FramesLevelsAndTheRebuiltPath) {
    DDTCB* d = build(kShape);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("A")), 0);
    ASSERT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("A2")), 0);
    // Dn_Root opens a frame at the root; Up_Stk from its root comes back.
    EXPECT_EQ(DodSR(d, Dn_Root, 24), 0);
    EXPECT_EQ(name(d), "ZEPA_ROOT");
    EXPECT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("L")), 0);
    int32_t level = 0;
    EXPECT_EQ(DodSRD(d, Up_Loc, 24, TREE_T_INT, &level), 0);
    EXPECT_EQ(name(d), "ZEPA_ROOT");
    EXPECT_EQ(DodSR(d, Up_Stk, 24), 0);
    EXPECT_EQ(name(d), "A2");
    level = 3;
    EXPECT_EQ(DodSRD(d, Up_Glob, 24, TREE_T_INT, &level), -59);
    level = -1;
    EXPECT_EQ(DodSRD(d, Up_Loc, 24, TREE_T_INT, &level), -59);
    level = 1;
    EXPECT_EQ(DodSRD(d, Up_Glob, 24, TREE_T_INT, &level), 0);
    EXPECT_EQ(name(d), "A");
    // A type move leaves a short path; the rebuild gives it its parents.
    level = 0;
    DodSRD(d, Up_Glob, 24, TREE_T_INT, &level);
    int32_t a3 = num("A3");
    ASSERT_EQ(DodSRK(d, DDT_Dn_Typ, 24, TREE_T_INT, &a3), 0);
    EXPECT_EQ(DodSR(d, 1, 24), 0);
    EXPECT_EQ(name(d), "A3");
    EXPECT_EQ(DodSR(d, Up_Stk, 24), 0);
    EXPECT_EQ(name(d), "A");
    EXPECT_EQ(DodSW(d, 1, 24), -78);  // the write side has no rebuild
    EXPECT_EQ(DodClose(d), 0);
}

}  // namespace
}  // namespace dod_test
