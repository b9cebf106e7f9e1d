// Paths: list vertices and jumps followed through their attribute codes,
// the data tree kept in step with the description, and the cursor cache
// with its own data-tree duplicates.
#include <string>
#include <vector>

#include "acs.h"
#include "acs_test.h"
#include "tree_engine.h"

namespace acs_test {
namespace {

// Paths from the root (4), up by a count (5:n), through a key level by a
// key value (9=7, or a text), ending on a key vertex (ID) or on another list
// vertex (VIA), and paths that fail.
constexpr const char* kPaths = R"(
PERSON a
  ENTRY s
    ID i K
    NAME t
CLUB a
  MEMBER s
    NICK t K
    NOTE t
ADDR s @30 8=CITY
  CITY t
  ZIP i
  HOME r @7 5:1 8=CITY
BOB r @7 4 8=PERSON 9=7 10=NAME
BOBID r @7 4 8=PERSON 9=7 10=ID
TOWN r @7 4 8=ADDR 9=CITY
NEWBIE r @7 4 8=PERSON 9=99 10=NAME
VIA r @7 4 8=TOWN
NICKPATH r @7 4 8=CLUB 9=a_rather_long_nickname 10=NOTE
NOPE r @7 4 8=MISSING
BADKEY r @7 4 8=PERSON 9=abc 10=NAME
EMPTY r
%data
PERSON[7]/NAME = Bob
ADDR/CITY = Oslo
CLUB[a_rather_long_nickname]/NOTE = hi
)";

class AcsPath : public AcsTest {
protected:
    void SetUp() override {
        AcsTest::SetUp();
        fx_ = zepa::testing::build_dod_fixture(path("paths"), description());
        ASSERT_TRUE(fx_.ok()) << fx_.message;
    }
    virtual std::string description() const { return kPaths; }

    // The text at the end of a path of int keys, read through the Tree API.
    std::string tree_text(const std::vector<int32_t>& keys) {
        int e = 0;
        TREECB* t = TreeOpen(&e, fx_.data_path.c_str(), 'r');
        if (t == nullptr) return "open " + std::to_string(e);
        int rc = 0;
        for (size_t i = 0; i < keys.size() && rc == 0; ++i) rc = TreeSK(t, Dn_Key, 24, TREE_T_INT, const_cast<int32_t*>(&keys[i]));
        char buf[256] = {};
        if (rc == 0) rc = TreeSD(t, 21, Rd_Dat, TREE_T_TEXT, buf);
        TreeClose(t);
        return rc == 0 ? std::string(buf) : "rc=" + std::to_string(rc);
    }

    static int live_trees() {
        int n = 0;
        for (TREECB* t = zepa::tree_all_handles(); t != nullptr; t = t->next_all) ++n;
        return n;
    }
    static int slot_dups(const ACSCB* a) {
        int n = 0;
        for (int i = 1; i <= 9; ++i) n += a->slots[i].dup != nullptr ? 1 : 0;
        return n;
    }
    static bool has_slot(const ACSCB* a, int vertex) {
        for (int i = 1; i <= 9; ++i) {
            if (a->slots[i].vertex == vertex && a->slots[i].dup != nullptr) return true;
        }
        return false;
    }
};

TEST_F(AcsPath, ListVerticesLeadToTheVerticesOfTheirPaths) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    struct Row {
        const char* parent;  // null: from the root
        const char* list;
        std::string expected;  // text read at the path's end, or "rc=N"
        const char* end;       // the description vertex it ends on
    };
    const std::vector<Row> rows = {
        {nullptr, "TOWN", "Oslo", "CITY"},
        {nullptr, "BOB", "Bob", "NAME"},
        {nullptr, "BOBID", "7", "ID"},  // a key vertex reads its entry's key
        {"ADDR", "HOME", "Oslo", "CITY"},
        {nullptr, "VIA", "Oslo", "CITY"},  // a path to a list vertex goes on with its path
        {nullptr, "NICKPATH", "hi", "NOTE"},  // a text key longer than a field item
        {nullptr, "NOPE", "rc=-6", nullptr},
        {nullptr, "EMPTY", "rc=-6", nullptr},
        {nullptr, "BADKEY", "rc=-93", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.list);
        root(a);
        if (r.parent != nullptr) {
            ASSERT_EQ(dn_name(a, r.parent), 0);
        }
        const int rc = dn_name(a, r.list);
        if (r.end == nullptr) {
            EXPECT_EQ("rc=" + std::to_string(rc), r.expected);
            // The description's top is invalid: the next moves see -14.
            EXPECT_EQ(AcsS(a, Lvl_Nxt, 24), -14);
            continue;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(a->dn, num(r.end));
        EXPECT_EQ(text(a), r.expected);
        // Again through the cached chain.
        root(a);
        if (r.parent != nullptr) {
            ASSERT_EQ(dn_name(a, r.parent), 0);
        }
        EXPECT_EQ(dn_name(a, r.list), 0);
        EXPECT_EQ(text(a), r.expected);
    }
    EXPECT_EQ(AcsClose(a), 0);
}

TEST_F(AcsPath, MovesAfterAPathKeepBothTreesInStep) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(dn_name(a, "BOB"), 0);
    const int levels = a->tree->global_level;
    // A level move climbs out of the path first: the next list vertex.
    EXPECT_EQ(AcsS(a, Lvl_Nxt, 24), 0);
    EXPECT_EQ(a->dn, num("ID"));
    EXPECT_EQ(text(a), "7");
    EXPECT_EQ(AcsS(a, Lvl_Nxt, 24), 0);
    EXPECT_EQ(a->dn, num("CITY"));
    EXPECT_EQ(text(a), "Oslo");
    // Up from a path's end: out of the path, then up from the list vertex.
    EXPECT_EQ(AcsS(a, Up_Stk, 24), 0);
    EXPECT_EQ(a->dn, 17);
    EXPECT_EQ(a->local_level, 0);
    EXPECT_EQ(dn_name(a, "ADDR"), 0);
    EXPECT_EQ(dn_name(a, "CITY"), 0);
    EXPECT_EQ(text(a), "Oslo");
    // Down below a list vertex taken as it is; Up_Loc climbs through the path.
    ASSERT_EQ(AcsSGLVL(a, 0), 0);
    ASSERT_EQ(dn_name(a, "BOB"), 0);
    EXPECT_EQ(a->tree->global_level, levels);
    EXPECT_EQ(AcsSLVL(a, 0), 0);
    EXPECT_EQ(a->dn, 17);
    EXPECT_EQ(dn_name(a, "PERSON"), 0);
    int32_t id = 7;
    EXPECT_EQ(AcsSK(a, Dn_Key, 24, TREE_T_INT, &id), 0);
    EXPECT_EQ(dn_name(a, "NAME"), 0);
    EXPECT_EQ(text(a), "Bob");
    EXPECT_EQ(AcsClose(a), 0);
}

TEST_F(AcsPath, WritesThroughAPathMakeTheMissingVertices) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    char key[256] = "NEWBIE", data[256] = "Zed";
    // Reading first finds nothing and makes nothing.
    EXPECT_LT(AcsSKD(a, Dn_Key, Rd_Dat, TREE_T_TEXT, key, TREE_T_TEXT, data), 0);
    root(a);
    std::snprintf(data, sizeof data, "Zed");
    EXPECT_EQ(AcsSKD(a, Dn_Key, Upd_Vrt, TREE_T_TEXT, key, TREE_T_TEXT, data), 0);
    EXPECT_EQ(a->dn, num("NAME"));
    EXPECT_EQ(text(a), "Zed");
    EXPECT_EQ(AcsClose(a), 0);
    EXPECT_EQ(tree_text({num("PERSON"), 99, num("NAME")}), "Zed");
    EXPECT_EQ(tree_text({num("PERSON"), 7, num("NAME")}), "Bob");
}

TEST_F(AcsPath, JumpsFollowTheCodeGivenAsTheKey) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(dn_name(a, "ADDR"), 0);
    int32_t code = 30;
    char buf[256] = {};
    EXPECT_EQ(AcsSKD(a, 2, Rd_Dat, TREE_T_INT, &code, TREE_T_TEXT, buf), 0);
    EXPECT_STREQ(buf, "Oslo");
    EXPECT_EQ(a->dn, num("CITY"));
    // Back out of the jump onto ADDR, then a code without a path.
    EXPECT_EQ(AcsS(a, Up_Stk, 24), 0);
    EXPECT_EQ(a->dn, 17);
    ASSERT_EQ(dn_name(a, "ADDR"), 0);
    code = 31;
    EXPECT_EQ(AcsSKD(a, 2, 24, TREE_T_INT, &code, 0, nullptr), -6);
    EXPECT_EQ(AcsS(a, Lvl_Nxt, 24), -14);
    EXPECT_EQ(AcsClose(a), 0);
}

TEST_F(AcsPath, ACopyWalkTakesListVerticesAsTheyAre) {
    ACSCB* src = open();
    ASSERT_NE(src, nullptr);
    ACSCB* dst = open_new_tree("copy.tre");
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(Replica(src, dst, 0), 0);
    // No path was followed: no cache slot was filled, nothing made twice.
    EXPECT_EQ(slot_dups(src), 0);
    EXPECT_EQ(slot_dups(dst), 0);
    EXPECT_EQ(src->global_level, 0);
    ASSERT_EQ(AcsClose(dst), 0);
    ASSERT_EQ(AcsClose(src), 0);
    fx_.data_path = path("copy.tre");
    EXPECT_EQ(tree_text({num("ADDR"), num("CITY")}), "Oslo");
    EXPECT_EQ(tree_text({num("PERSON"), 7, num("NAME")}), "Bob");
    const int32_t addr[] = {num("ADDR")};
    EXPECT_EQ(tree_children(addr, 1), 1);
}

TEST_F(AcsPath, SaveAndRestoreAtAPathsEnd) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(dn_name(a, "BOB"), 0);
    EXPECT_EQ(AcsSAV(a), 0);
    EXPECT_EQ(text(a), "Bob");
    EXPECT_EQ(AcsS(a, Up_Stk, 24), 0);
    EXPECT_EQ(a->dn, 17);
    EXPECT_EQ(dn_name(a, "TOWN"), 0);
    EXPECT_EQ(text(a), "Oslo");
    EXPECT_EQ(AcsRST(a), 0);
    EXPECT_EQ(a->dn, num("NAME"));
    EXPECT_EQ(text(a), "Bob");
    EXPECT_EQ(AcsS(a, Up_Stk, 24), 0);
    EXPECT_EQ(a->dn, 17);
    EXPECT_EQ(dn_name(a, "ADDR"), 0);
    EXPECT_EQ(dn_name(a, "CITY"), 0);
    EXPECT_EQ(text(a), "Oslo");
    EXPECT_EQ(AcsClose(a), 0);
}

// Ten list vertices with the same path, and one whose path needs more field
// items than an Acs has.
std::string cache_description() {
    std::string d = kPaths;
    const size_t at = d.find("%data");
    std::string lists;
    for (int i = 0; i < 10; ++i) lists += "L" + std::to_string(i) + " r @7 4 8=ADDR 9=CITY\n";
    lists += "LONG r @7 4 8=ADDR 9=CITY";
    for (int k = 10; k < 60; ++k) lists += " " + std::to_string(k) + (k % 2 == 0 ? "=( 7=PERSON )" : "=( 7=ADDR )");
    return d.insert(at, lists + "\n");
}

class AcsPathCache : public AcsPath {
protected:
    std::string description() const override { return cache_description(); }
};

TEST_F(AcsPathCache, EvictionReleasesTheSlotsDuplicates) {
    const int before = live_trees();
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    const int opened = live_trees();
    for (int i = 0; i < 10; ++i) {
        const std::string name = "L" + std::to_string(i);
        SCOPED_TRACE(name);
        root(a);
        ASSERT_EQ(dn_name(a, name.c_str()), 0);
        EXPECT_EQ(text(a), "Oslo");
        EXPECT_EQ(slot_dups(a), i < 9 ? i + 1 : 9);
    }
    // The tenth took the least recently used slot and its duplicate.
    EXPECT_FALSE(has_slot(a, num("L0")));
    EXPECT_TRUE(has_slot(a, num("L1")));
    EXPECT_TRUE(has_slot(a, num("L9")));
    EXPECT_EQ(live_trees(), opened + 9);
    // L1 used again becomes the newest: L2 goes next.
    root(a);
    ASSERT_EQ(dn_name(a, "L1"), 0);
    root(a);
    ASSERT_EQ(dn_name(a, "L0"), 0);
    EXPECT_TRUE(has_slot(a, num("L1")));
    EXPECT_FALSE(has_slot(a, num("L2")));
    EXPECT_EQ(live_trees(), opened + 9);
    EXPECT_EQ(AcsClose(a), 0);
    EXPECT_EQ(live_trees(), before);
}

TEST_F(AcsPathCache, APathLongerThanTheFieldItemsIsFollowedButNotKept) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 3; ++i) {
        root(a);
        ASSERT_EQ(dn_name(a, ("L" + std::to_string(i)).c_str()), 0);
    }
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        root(a);
        ASSERT_EQ(dn_name(a, "LONG"), 0);
        EXPECT_EQ(a->dn, num("CITY"));
        EXPECT_EQ(text(a), "Oslo");
    }
    // Every other chain gave its items up; the long one was not kept.
    int kept_items = 0;
    for (int i = 1; i <= 9; ++i) {
        if (a->slots[i].vertex == num("LONG")) {
            EXPECT_NE(a->slots[i].flags & zepa::SLOT_DROPPED, 0);
        }
        kept_items += a->slots[i].first_item != 0 ? 1 : 0;
    }
    EXPECT_EQ(kept_items, 0);
    // The cache still serves the short paths.
    root(a);
    ASSERT_EQ(dn_name(a, "L0"), 0);
    EXPECT_EQ(text(a), "Oslo");
    EXPECT_EQ(AcsClose(a), 0);
}

TEST_F(AcsPathCache, ACopyKeepsItsOwnCacheAndReleasesIt) {
    const int before = live_trees();
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    ACSCB* copy = nullptr;
    ASSERT_EQ(AcsDUP(a, &copy), 0);
    ASSERT_EQ(dn_name(copy, "L0"), 0);
    EXPECT_EQ(text(copy), "Oslo");
    EXPECT_EQ(slot_dups(copy), 1);
    EXPECT_EQ(slot_dups(a), 0);
    // Remade from the source, the copy gives its cache back first.
    ASSERT_EQ(AcsDUP(a, &copy), 0);
    EXPECT_EQ(slot_dups(copy), 0);
    ASSERT_EQ(dn_name(copy, "L1"), 0);
    EXPECT_EQ(AcsDLT(a, &copy), 0);
    EXPECT_EQ(AcsClose(a), 0);
    EXPECT_EQ(live_trees(), before);
}

}  // namespace
}  // namespace acs_test
