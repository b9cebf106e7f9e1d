// The exported Acs functions beyond single commands: copies, levels, the
// copy walk, the list interpreter and the trace.
#include <cstdint>

#include "acs_test.h"
#include "tree_engine.h"

namespace acs_test {
namespace {

using AcsApi = AcsTest;

// Counts handles by walking the engine's chain of all open trees, so a test can compare counts
// before and after a call to see whether a duplicate was left open.
int live_tree_handles() {
    int n = 0;
    for (TREECB* t = zepa::tree_all_handles(); t != nullptr; t = t->next_all) ++n;
    return n;
}

TEST_F(AcsApi, CopiesFollowTheirSourceAndGiveBackTheirDuplicates) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    // Taken with the source already open, so its own data tree is in the baseline and the copy
    // accounts for the one handle more.
    const int before = live_tree_handles();
    ASSERT_EQ(person(a, 42), 0);
    ASSERT_EQ(dn_name(a, "NAME"), 0);
    ACSCB* copy = nullptr;
    ASSERT_EQ(AcsDUP(a, &copy), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->copy, 1);
    EXPECT_EQ(text(copy), "Ann");
    // Remaking the copy elsewhere keeps its own duplicates.
    ASSERT_EQ(person(a, 7), 0);
    ASSERT_EQ(dn_name(a, "NAME"), 0);
    TREECB* own = copy->tree;
    // The pointer still holds the first copy, so this call moves that copy to Bob instead of
    // making another: same tree handle, and the count stays at one above the baseline.
    ASSERT_EQ(AcsDUP(a, &copy), 0);
    EXPECT_EQ(copy->tree, own);
    EXPECT_EQ(text(copy), "Bob");
    EXPECT_EQ(live_tree_handles(), before + 1);
    // Only a copy is released, and not by itself.
    ACSCB* self = a;
    // Both refusals must leave the copy usable, because the release after them still has to
    // succeed, clear the caller's pointer and bring the count back to the baseline.
    EXPECT_EQ(AcsDLT(a, &self), -91);
    EXPECT_EQ(AcsDLT(copy, &copy), -91);
    EXPECT_EQ(AcsDLT(a, &copy), 0);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(live_tree_handles(), before);
    EXPECT_EQ(AcsClose(a), 0);
}

TEST_F(AcsApi, SaveAndRestoreReturnBothTrees) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(person(a, 42), 0);
    ASSERT_EQ(dn_name(a, "NAME"), 0);
    ASSERT_EQ(AcsSAV(a), 0);
    EXPECT_EQ(AcsS(a, Up_Stk, 24), 0);
    EXPECT_EQ(AcsS(a, Lvl_Pvs, 24), 0);
    EXPECT_EQ(text(a), "rc=-85");  // on person 7's entry
    EXPECT_EQ(text(a, 21, Rd_Key), "7");
    // The position has two halves that could come back separately: the text proves the data tree
    // returned, the DN proves the description did.
    EXPECT_EQ(AcsRST(a), 0);
    EXPECT_EQ(text(a), "Ann");
    EXPECT_EQ(a->dn, num("NAME"));
    EXPECT_EQ(AcsClose(a), 0);
}

TEST_F(AcsApi, LevelExports) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(person(a, 42), 0);
    ASSERT_EQ(dn_name(a, "NAME"), 0);
    // PERSON, 42 and NAME are levels 1, 2 and 3; the negative arguments below count upwards from
    // here.
    ASSERT_EQ(a->global_level, 3);
    EXPECT_EQ(AcsSGLVL(a, -1), 0);  // Up_Stk
    EXPECT_EQ(a->global_level, 2);
    EXPECT_EQ(text(a, 21, Rd_Key), "42");
    ASSERT_EQ(dn_name(a, "NAME"), 0);
    EXPECT_EQ(AcsSGLVL(a, -3), 0);  // level 3 - 3
    EXPECT_EQ(a->global_level, 0);
    ASSERT_EQ(person(a, 7), 0);
    ASSERT_EQ(dn_name(a, "NAME"), 0);
    EXPECT_EQ(AcsSLVL(a, -2), 0);  // local level 3 - 2
    EXPECT_EQ(a->local_level, 1);
    EXPECT_EQ(a->dn, num("PERSON"));
    EXPECT_EQ(AcsClose(a), 0);
}

TEST_F(AcsApi, ReplicaCopiesTheDescribedTreeWithoutIndexVertices) {
    ACSCB* src = open();
    ASSERT_NE(src, nullptr);
    ACSCB* dst = open_new_tree("copy.tre");
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(Replica(src, dst, 0), 0);
    EXPECT_EQ(src->global_level, 0);
    EXPECT_EQ(dst->global_level, 0);
    ASSERT_EQ(AcsClose(dst), 0);
    ASSERT_EQ(AcsClose(src), 0);

    // The read helpers now look at the copy, not at the source.
    fx_.data_path = path("copy.tre");
    const int32_t ann[] = {num("PERSON"), 42, num("NAME")};
    const int32_t bob[] = {num("PERSON"), 7, num("NAME")};
    const int32_t addr[] = {num("ADDR")};
    const int32_t born[] = {num("PERSON"), 42, num("BORN")};
    int32_t v = 0;
    EXPECT_EQ(tree_read_int(born, 3, &v), 0);
    EXPECT_EQ(v, 19800101);
    // Ann has NAME and BORN. Her ID is a K vertex that takes its value from the entry's key, so it
    // adds no child; Bob has no BORN and is left with one.
    EXPECT_EQ(tree_children(ann, 2), 2);
    EXPECT_EQ(tree_children(bob, 2), 1);
    EXPECT_EQ(tree_children(addr, 1), 1);  // CITY; INDEX is not copied
}

TEST_F(AcsApi, ReplicaStopsAtTheFirstFailingStepAndReturnsTheSource) {
    ACSCB* src = open();
    ASSERT_NE(src, nullptr);
    ACSCB* dst = open_new_tree("copy.tre", 'r');
    ASSERT_NE(dst, nullptr);
    ASSERT_EQ(dn_name(src, "ADDR"), 0);
    EXPECT_EQ(Replica(src, dst, 0), -42);
    // The source had already stepped down to a child when the read-only target refused the write
    // with -42. It must return to where the call found it, ADDR on level 1, not to the root.
    EXPECT_EQ(src->global_level, 1);
    EXPECT_EQ(src->dn, num("ADDR"));
    EXPECT_EQ(dst->global_level, 0);
    EXPECT_EQ(AcsClose(dst), 0);
    EXPECT_EQ(AcsClose(src), 0);
}

TEST_F(AcsApi, ListInterpreterRunsInsideItsOwnTransaction) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(person(a, 42), 0);
    ASSERT_EQ(dn_name(a, "NAME"), 0);
    char buf[256] = {};
    EXPECT_EQ(AcsV(a, 235, 31, buf, 0), 0);
    EXPECT_STREQ(buf, "Ann");
    EXPECT_EQ(a->tree->trans_mode, 0);
    char zoe[256] = "Zoe";
    EXPECT_EQ(AcsV(a, 235, 28, zoe, 0), 0);
    EXPECT_EQ(a->tree->trans_mode, 0);
    // Levels by value and through a pointer; stored levels; an unknown code.
    int32_t one = 1;
    int global = -5;
    // Code 7 takes its level either as a value or as a pointer, so the argument is cast to pointer
    // width. From NAME on level 3 it climbs to 2, and 252 stores that level over the -5.
    EXPECT_EQ(AcsV(a, 7, static_cast<intptr_t>(2), 252, reinterpret_cast<intptr_t>(&global), 0), 0);
    EXPECT_EQ(global, 2);
    EXPECT_EQ(AcsV(a, 7, reinterpret_cast<intptr_t>(&one), 0), 0);
    EXPECT_EQ(a->local_level, 1);
    EXPECT_EQ(AcsV(a, 99, 0), -999);
    ASSERT_EQ(AcsClose(a), 0);
    // A fresh handle reads the value from the file, which proves that the list's write outlived
    // the close.
    a = open();
    ASSERT_EQ(person(a, 42), 0);
    ASSERT_EQ(dn_name(a, "NAME"), 0);
    EXPECT_EQ(text(a), "Zoe");
    EXPECT_EQ(AcsClose(a), 0);
}

TEST_F(AcsApi, TraceLines) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    a->trace = 1;
    std::snprintf(a->trace_name, sizeof a->trace_name, "people");
    ASSERT_EQ(dn_name(a, "PERSON"), 0);
    int32_t id = 42;
    ASSERT_EQ(AcsSK(a, Dn_Key, 24, TREE_T_INT, &id), 0);
    char name[256] = {};
    ASSERT_EQ(AcsSKD(a, Dn_Key, Rd_Dat, TREE_T_TEXT, const_cast<char*>("NAME"), TREE_T_TEXT, name), 0);
    // A failed move leaves the handle on NAME, as the next trace line shows with Ann. The message
    // number is the result without its sign: -10 gives #10, -87 gives #87.
    EXPECT_EQ(lvl_name(a, "NOPE"), -10);
    EXPECT_EQ(AcsS(a, 21, 51), -87);
    a->trace = 3;
    EXPECT_EQ(AcsS(a, Up_Stk, 24), 0);
    EXPECT_EQ(AcsClose(a), 0);
    // Compared only after the close, since closing writes the last line. Trace 3 adds the line
    // with DN, KL, K and SL, so only the final Up_Stk has one.
    EXPECT_EQ(trace(),
              "ACS:   people Dn_Key           01 PERSON Message #120 f\n"
              "ACS:   people Dn_Key            02 42 Message #119 f\n"
              "ACS:   people Dn_Key  Rd_Dat     03 NAME Message #103 f=Ann\n"
              "ACS:   people Lvl_Key            03 NOPE Message #109 f\n"
              "Message #10 file 'q7tr'\n"
              "ACS:   people         Op_Tree    03 NAME Message #103 f=Ann\n"
              "Message #87 file 'q7tr'\n"
              "ACS:   people Up_Stk            02 42 Message #119 f\n"
              "        DN=19 KL=Y K=N SL=2 \n"
              "ACS:   people CLOSE   fx.tre\n");
}

// The trace reads the key of a K vertex one level up: the data cursor
// must stay where the command left it.
TEST_F(AcsApi, TracingLeavesTheDataCursor) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    a->trace = 3;
    ASSERT_EQ(person(a, 42), 0);
    EXPECT_EQ(text(a, Dn_Frst), "42");
    // Reaching Ann depends on the cursor being where Dn_Frst left it; if the trace's key read had
    // left it one level up, this move would start from the entry.
    EXPECT_EQ(text(a, Lvl_Nxt), "Ann");
    EXPECT_EQ(text(a, Lvl_Pvs), "42");
    EXPECT_EQ(text(a, Lvl_Nxt), "Ann");
    // Shows that the trace did read the K vertex's key, so the moves above really exercised that
    // detour.
    EXPECT_NE(trace().find("ID Message #106 f=42"), std::string::npos) << trace();
    EXPECT_EQ(AcsClose(a), 0);
}

}  // namespace
}  // namespace acs_test
