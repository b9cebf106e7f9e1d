// Tree handles: trace names, duplicates, the ring of handles on one file,
// closing and the clean-up at detach.
#include <cstdio>
#include <cstring>

#include "attach.h"
#include "tree_fixture.h"

namespace tree_test {
namespace {

// Builds small trees with known keys and drives the engine through raw handles. Several tests walk
// the ring pointers directly, and each open or TreeDUP changes that ring. A source handle lends
// its duplicates their position, so a test positions the source first, then duplicates, and
// releases with TreeDLT before closing the source, unless the close or detach itself is under
// test.
class TreeHandle : public TreeTest {
protected:
    void make_level(const std::string& name) {
        TreeImage img(2048);
        Bytes level;
        for (int k = 1; k <= 9; ++k) append(level, vertex(kint(k), dint(k)));
        img.set_root(level);
        img.write(path(name));
    }
    // Starts from -1, a key no level here holds, so a failed read can't pass for a match. It uses
    // EXPECT because ASSERT can't be used in a function that returns a value.
    static int32_t key_at(TREECB* h) {
        int32_t k = -1;
        EXPECT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_INT, &k), 0);
        return k;
    }
};

TEST_F(TreeHandle, TraceNamesOfHandlesAndDuplicates) {
    std::filesystem::create_directory(path("data"));
    TREECB* h = open("data/customers.tre", 'c');
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->trace_name[0], '\0');
    // Index 0 holds a terminator where the 's' would stand, so the name reads as an empty C string
    // although the tail follows it.
    EXPECT_EQ(h->trace_name[1], 't');  // of "stomers.tre"
    TREECB* d1 = nullptr;
    TREECB* d2 = nullptr;
    ASSERT_EQ(TreeDUP(h, &d1), 0);
    ASSERT_EQ(TreeDUP(h, &d2), 0);
    int n1 = 0, n2 = 0;
    ASSERT_EQ(std::sscanf(d1->trace_name, "Ctpy%d", &n1), 1) << d1->trace_name;
    ASSERT_EQ(std::sscanf(d2->trace_name, "Ctpy%d", &n2), 1) << d2->trace_name;
    // Numbers run from 1 to 10000 and then restart: 41 is followed by 42, and 10000 by 1. Only the
    // step is checked, since the first number isn't fixed.
    EXPECT_EQ(n2, n1 % 10000 + 1);
    EXPECT_EQ(d1->dup_kind, 1);
    EXPECT_EQ(TreeDLT(h, &d1), 0);
    EXPECT_EQ(d1, nullptr);
    EXPECT_EQ(TreeDLT(h, &d2), 0);
    EXPECT_EQ(TreeClose(h), 0);
}

TEST_F(TreeHandle, DuplicateHasItsOwnCursorAndLinks) {
    make_level("t.tre");
    TREECB* h = open("t.tre", 'o');
    ASSERT_NE(h, nullptr);
    int32_t k = 6;
    ASSERT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_INT, &k), 0);
    TREECB* d = nullptr;
    ASSERT_EQ(TreeDUP(h, &d), 0);
    EXPECT_EQ(key_at(d), 6);
    EXPECT_EQ(d->local_level, 1);
    // Moves the duplicate alone, from 6 to 7; the source must still read 6.
    EXPECT_EQ(TreeS(d, Lvl_Nxt, 24), 0);
    EXPECT_EQ(key_at(d), 7);
    EXPECT_EQ(key_at(h), 6);
    EXPECT_NE(d->top, h->top);
    // Linked like any handle: on the list of all handles, next in the ring.
    EXPECT_EQ(h->ring, d);
    EXPECT_EQ(d->ring, h);
    EXPECT_EQ(d->next_trans, nullptr);
    // Re-made in the same slot: the same memory, the source's position.
    TREECB* const same = d;
    ASSERT_EQ(TreeDUP(h, &d), 0);
    EXPECT_EQ(d, same);
    EXPECT_EQ(key_at(d), 6);
    EXPECT_EQ(h->ring, d);
    EXPECT_EQ(d->ring, h);

    EXPECT_EQ(TreeClose(d), -19);  // a duplicate is released, not closed
    EXPECT_EQ(TreeDUP(h, &h), -45);
    EXPECT_EQ(TreeDUP(d, &d), -45);
    // TreeDLT clears the slot it is given, here a copy, so d keeps a stale pointer and must not be
    // used afterwards.
    TREECB* self_source = d;
    EXPECT_EQ(TreeDLT(h, &self_source), 0);
    EXPECT_EQ(TreeDLT(h, &h), -45);
    EXPECT_EQ(h->ring, h);
    EXPECT_EQ(TreeClose(h), 0);
}

TEST_F(TreeHandle, SecondHandleJoinsTheRingAfterTheDuplicates) {
    make_level("t.tre");
    make_level("u.tre");
    TREECB* h1 = open("t.tre", 'o');
    TREECB* other = open("u.tre", 'o');
    ASSERT_NE(h1, nullptr);
    TREECB* d = nullptr;
    ASSERT_EQ(TreeDUP(h1, &d), 0);
    TREECB* h2 = open("t.tre", 'o');
    ASSERT_NE(h2, nullptr);
    EXPECT_EQ(h2->file, h1->file);
    EXPECT_EQ(h1->ring, d);
    // The ring is now h1, d, h2 and back to h1. Closing h2 must join d to h1 again.
    EXPECT_EQ(d->ring, h2);
    EXPECT_EQ(h2->ring, h1);
    EXPECT_EQ(other->ring, other);
    EXPECT_EQ(TreeClose(h2), 0);
    EXPECT_EQ(d->ring, h1);
    EXPECT_EQ(TreeDLT(h1, &d), 0);
    EXPECT_EQ(TreeClose(h1), 0);
    EXPECT_EQ(TreeClose(other), 0);
}

TEST_F(TreeHandle, ClosingTheLastHandleRetiresItsDuplicates) {
    make_level("t.tre");
    TREECB* h = open("t.tre", 'o');
    ASSERT_NE(h, nullptr);
    TREECB* d = nullptr;
    ASSERT_EQ(TreeDUP(h, &d), 0);
    // Gives the duplicate a valid position, so the later -19 comes from the close and not from a
    // missing cursor.
    ASSERT_EQ(TreeS(d, Dn_Frst, 24), 0);
    EXPECT_EQ(TreeClose(h), 0);
    // The file is gone: the duplicate answers as a bad handle.
    EXPECT_EQ(TreeS(d, Lvl_Nxt, 24), -19);
}

TEST_F(TreeHandle, DetachClosesEveryHandle) {
    make_level("t.tre");
    std::vector<TREECB*> handles;
    for (int i = 0; i < 120; ++i) handles.push_back(open("t.tre", 'o'));
    TREECB* d = nullptr;
    ASSERT_EQ(TreeDUP(handles[5], &d), 0);
    ASSERT_EQ(TreeS(handles[7], Dn_Frst, 24), 0);
    // From here on the old pointers in handles and d are dead and are not touched again.
    zepa::dll_detach();
    zepa::dll_attach();
    zepa::eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB);
    // Every open was closed: an exclusive open succeeds again.
    TREECB* h = open("t.tre", 'o');
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->ring, h);
    EXPECT_EQ(TreeS(h, Dn_Last, 24), 0);
    EXPECT_EQ(key_at(h), 9);
    TreeClose(h);
}

TEST_F(TreeHandle, OpenFailuresLeaveNothingOpen) {
    int err = 0;
    EXPECT_EQ(open("missing.tre", 'o', &err), nullptr);
    EXPECT_LT(err, -100);
    TREECB* h = open("c.tre", 'c');
    ASSERT_NE(h, nullptr);
    // Closed first, so the refusal below is due to the file existing and not to it being open.
    TreeClose(h);
    EXPECT_EQ(open("c.tre", 'c', &err), nullptr);  // 'c' refuses an existing file
    EXPECT_EQ(err, -101);
    h = open("c.tre", 'z');
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->read_only, 0);
    TreeClose(h);
}

}  // namespace
}  // namespace tree_test
