// The walk step: the vertices a depth-first walk meets under each set of
// accept flags, in order and with the state of each meeting, and the
// handle back where the walk began, both trees in step.
#include <string>

#include "acs.h"
#include "acs_test.h"

namespace acs_test {
namespace {

using AcsWalkStep = AcsTest;

// The name of the Acs's vertex, or its key for the entry of a key level (a
// vertex without data answers its cursor state, with the name).
std::string here(ACSCB* a) {
    char buf[256] = {};
    const int rc = AcsSK(a, 21, Rd_Key, TREE_T_TEXT, buf);
    return rc <= 0 && rc >= -8 ? std::string(buf) : "rc=" + std::to_string(rc);
}

// Walks below the Acs's local level: "name/state" of every accepted vertex.
std::string walk(ACSCB* a, int flags, int* last = nullptr) {
    std::string seen;
    int state = 0, result = 0, rc = 0;
    const int stop = a->local_level;
    for (int guard = 0; guard < 100 && (rc = zepa::acs_walk_step(&result, a, flags, stop, &state)) == 1; ++guard) {
        seen += (seen.empty() ? "" : " ") + here(a) + "/" + std::to_string(state);
    }
    if (last != nullptr) *last = rc;
    return seen;
}

TEST_F(AcsWalkStep, MeetsTheVerticesTheFlagsAccept) {
    struct Row {
        int flags;
        const char* seen;
    } rows[] = {
        // The data tree leads: only vertices it holds, inner ones on the way down.
        {0x03, "PERSON/3 7/3 NAME/3 42/1 NAME/3 BORN/1 ADDR/1 CITY/3 INDEX/1 HIDDEN/3"},
        // The delete upkeep's order: leaves, then inner vertices on the way up.
        {0x2B, "NAME/3 7/2 NAME/3 BORN/1 42/2 PERSON/2 CITY/3 HIDDEN/3 INDEX/2 ADDR/2"},
        // The description leads: described vertices without data are met too,
        // key vertices never; a list vertex is a leaf.
        {0x0F, "PERSON/3 7/3 NAME/1 BORN/1 42/1 NAME/1 BORN/1 ADDR/1 CITY/3 NOTE/1 INDEX/1 HIDDEN/3 DAYS/1 "
               "DATES/1 LINK/1"},
        {0x05, "BORN/1 NOTE/1 LINK/1"},
        {0x04, ""},
    };
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.flags);
        int last = 1;
        EXPECT_EQ(walk(a, r.flags, &last), r.seen);
        EXPECT_EQ(last, 0);
        EXPECT_EQ(a->local_level, 0);
        // Both trees are back at the root and in step.
        ASSERT_EQ(dn_name(a, "ADDR"), 0);
        char city[256] = "CITY", value[256] = {};
        EXPECT_EQ(AcsSKD(a, Dn_Key, Rd_Dat, TREE_T_TEXT, city, TREE_T_TEXT, value), 0);
        EXPECT_STREQ(value, "Oslo");
        root(a);
    }
    EXPECT_EQ(AcsClose(a), 0);
}

TEST_F(AcsWalkStep, WalksOnlyBelowItsStartAndRefusesABadHandle) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(dn_name(a, "ADDR"), 0);
    EXPECT_EQ(walk(a, 0x03), "CITY/3 INDEX/1 HIDDEN/3");
    EXPECT_EQ(here(a), "ADDR");
    EXPECT_EQ(lvl_name(a, "PERSON"), 0);  // the level still walks
    int32_t id = 42;
    ASSERT_EQ(AcsSK(a, Dn_Key, 24, TREE_T_INT, &id), 0);
    EXPECT_EQ(walk(a, 0x01), "NAME/3 BORN/1");
    EXPECT_EQ(here(a), "42");
    EXPECT_EQ(AcsClose(a), 0);

    int state = 3, result = 0;
    char junk[1680] = {};
    EXPECT_EQ(zepa::acs_walk_step(&result, reinterpret_cast<ACSCB*>(junk), 0x01, 0, &state), zepa::AE_HANDLE);
    EXPECT_EQ(result, zepa::AE_HANDLE);
}

}  // namespace
}  // namespace acs_test
