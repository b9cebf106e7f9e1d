// Opening descriptions: the structure a new Dod file gets, the refusals of
// files without or with a damaged description, and two descriptions of one
// file sharing its tree handles.
#include <vector>

#include "dod_test.h"

namespace dod_test {
namespace {

using Open = DodTest;

// Reads the data of the vertex at key path `keys` below the tree's top
// level as bytes (empty when the path is missing).
std::vector<unsigned char> bytes_at(TREECB* t, const std::vector<int32_t>& keys) {
    TreeSGLVL(t, 0);
    if (TreeSK(t, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("DDT")) != 0) return {};
    for (int32_t k : keys) {
        if (TreeSK(t, Dn_Key, 24, TREE_T_INT, &k) != 0) return {};
    }
    unsigned char buf[256];
    TREE_BYTES b{sizeof buf, buf};
    if (TreeSD(t, 21, Rd_Dat, TREE_T_BYTES, &b) != 0) return {};
    return {buf, buf + b.len};
}

// Moves t onto the section vertex at key path `keys` below "DDT".
void enter_sections(TREECB* t, std::vector<int32_t> keys) {
    TreeSGLVL(t, 0);
    TreeSK(t, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("DDT"));
    for (int32_t k : keys) TreeSK(t, Dn_Key, 24, TREE_T_INT, &k);
}

TEST_F(Open, NewFileHoldsExactlyTheDescriptionStructure) {
    int err = 1;
    DDTCB* d = open("new.dod", 'u', &err);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(DodClose(d), 0);

    TREECB* t = TreeOpen(&err, path("new.dod").c_str(), 'r');
    ASSERT_NE(t, nullptr) << err;
    // The top level holds "DDT" alone, without data, and four sections.
    char key[256] = {};
    EXPECT_EQ(TreeSK(t, Dn_Frst, Rd_Key, TREE_T_TEXT, key), 0);
    EXPECT_STREQ(key, "DDT");
    EXPECT_EQ(t->req.data_type, TREE_T_TREE);
    EXPECT_EQ(TreeS(t, Lvl_Nxt, 24), -4);
    std::vector<int32_t> sections;
    TreeSGLVL(t, 0);
    TreeSK(t, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("DDT"));
    for (int rc = TreeS(t, Dn_Frst, 24); rc == 0; rc = TreeS(t, Lvl_Nxt, 24)) {
        int32_t k = 0;
        TreeSK(t, 21, Rd_Key, TREE_T_INT, &k);
        sections.push_back(k);
    }
    EXPECT_EQ(sections, (std::vector<int32_t>{1, 2, 3, 4}));

    // Section 1: the counter 17 as the section vertex's own data.
    TreeSGLVL(t, 0);
    int32_t counter = 0, one = 1;
    TreeSK(t, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("DDT"));
    EXPECT_EQ(TreeSKD(t, Dn_Key, Rd_Dat, TREE_T_INT, &one, TREE_T_INT, &counter), 0);
    EXPECT_EQ(counter, 17);
    // Section 2: the root record, type 17 and zeros.
    std::vector<unsigned char> root(26, 0);
    root[0] = 17;
    EXPECT_EQ(bytes_at(t, {2, 17}), root);
    // Section 4: vertex 17, code 5, line 0 = "ZEPA_ROOT".
    TreeSGLVL(t, 0);
    TreeSK(t, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("DDT"));
    int32_t path4[] = {4, 17, 5, 0};
    for (int32_t& k : path4) ASSERT_EQ(TreeSK(t, Dn_Key, 24, TREE_T_INT, &k), 0) << k;
    char line[256] = {};
    EXPECT_EQ(TreeSD(t, 21, Rd_Dat, TREE_T_TEXT, line), 0);
    EXPECT_STREQ(line, "ZEPA_ROOT");
    EXPECT_EQ(TreeS(t, Lvl_Nxt, 24), -4);
    // Section 3: "ZEPA_ROOT" -> parent 0 -> 17, the only name.
    TreeSGLVL(t, 0);
    TreeSK(t, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("DDT"));
    int32_t three = 3, zero = 0, number = 0;
    ASSERT_EQ(TreeSK(t, Dn_Key, 24, TREE_T_INT, &three), 0);
    ASSERT_EQ(TreeSK(t, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("ZEPA_ROOT")), 0);
    EXPECT_EQ(TreeSKD(t, Dn_Key, Rd_Dat, TREE_T_INT, &zero, TREE_T_INT, &number), 0);
    EXPECT_EQ(number, 17);
    EXPECT_EQ(TreeS(t, Lvl_Nxt, 24), -4);
    EXPECT_EQ(TreeS(t, Up_Stk, 24), 0);
    EXPECT_EQ(TreeS(t, Lvl_Nxt, 24), -4);
    EXPECT_EQ(TreeClose(t), 0);
}

TEST_F(Open, FileWithoutDescriptionIsRefusedForReadingAndLeavesNothingOpen) {
    int err = 0;
    TREECB* t = TreeOpen(&err, path("plain.dat").c_str(), 's');
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(TreeClose(t), 0);
    for (char mode : {'r', 'o'}) {
        err = 0;
        EXPECT_EQ(open("plain.dat", mode, &err), nullptr);
        EXPECT_EQ(err, -54) << mode;
    }
    // No handle stayed open: the file can be created anew.
    t = TreeOpen(&err, path("plain.dat").c_str(), 's');
    ASSERT_NE(t, nullptr) << err;
    EXPECT_EQ(TreeClose(t), 0);
    // A creating mode gives the file its description.
    DDTCB* d = open("plain.dat", 'u', &err);
    ASSERT_NE(d, nullptr) << err;
    EXPECT_EQ(name(d), "ZEPA_ROOT");
    EXPECT_EQ(DodClose(d), 0);
}

// Damage done through the Tree API to a good Dod file, each giving -51 at
// the next open, never a crash.
TEST_F(Open, DamagedStructureGivesMinus51) {
    struct Case {
        const char* what;
        void (*damage)(TREECB* t);
    };
    const Case cases[] = {
        {"name index deleted", [](TREECB* t) { enter_sections(t, {3}); TreeS(t, 21, Del_Vrt); }},
        {"records deleted", [](TREECB* t) { enter_sections(t, {2}); TreeS(t, 21, Del_Vrt); }},
        {"root record as text", [](TREECB* t) {
             enter_sections(t, {2, 17});
             char text[] = "a text where the record should be, longer than 26";
             TreeSD(t, 21, Upd_Dat, TREE_T_TEXT, text);
         }},
        {"root record short", [](TREECB* t) {
             enter_sections(t, {2, 17});
             unsigned char b[5] = {17};
             TREE_BYTES x{5, b};
             TreeSD(t, 21, Upd_Dat, TREE_T_BYTES, &x);
         }},
        {"counter as text", [](TREECB* t) {
             enter_sections(t, {1});
             char text[] = "seventeen";
             TreeSD(t, 21, Upd_Dat, TREE_T_TEXT, text);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int err = 0;
        DDTCB* d = open("bad.dod", 's', &err);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(DodClose(d), 0);
        TREECB* t = TreeOpen(&err, path("bad.dod").c_str(), 'o');
        ASSERT_NE(t, nullptr);
        c.damage(t);
        ASSERT_EQ(TreeClose(t), 0);
        err = 0;
        EXPECT_EQ(open("bad.dod", 'r', &err), nullptr);
        EXPECT_EQ(err, -51);
    }
}

TEST_F(Open, TwoDescriptionsShareHandlesAndSeeEachOthersChanges) {
    DDTCB* a = open("two.dod", 'u');
    DDTCB* b = open("two.dod", 'u');
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // b caches the root's empty level, then a creates a child there.
    EXPECT_EQ(DodSR(b, Dn_Frst, 24), -9);
    EXPECT_EQ(DodSR(b, Up_Stk, 24), 0);
    EXPECT_EQ(create(a, Dn_Frst, "FIRST", DDT_T_TEXT), 0);
    EXPECT_EQ(DodSR(b, Dn_Frst, 24), 0);
    EXPECT_EQ(name(b), "FIRST");
    // A rename through b is seen by a.
    DDT_DESC x = desc(b);
    EXPECT_EQ(DodSWKD(b, 21, Upd_Vrt, TREE_T_TEXT, const_cast<char*>("RENAMED"), 'x', &x), 0);
    EXPECT_EQ(name(a), "RENAMED");
    // Closing the first keeps the handles for the second.
    EXPECT_EQ(DodClose(a), 0);
    EXPECT_EQ(name(b), "RENAMED");
    EXPECT_EQ(DodClose(b), 0);
    char junk[64] = {};
    EXPECT_EQ(DodClose(reinterpret_cast<DDTCB*>(junk)), -55);
    EXPECT_EQ(DodClose(nullptr), -55);
    // Both closed: the file is free again, and the change was committed.
    int err = 0;
    DDTCB* c = open("two.dod", 'r', &err);
    ASSERT_NE(c, nullptr) << err;
    EXPECT_EQ(DodSRK(c, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("RENAMED")), 0);
    EXPECT_EQ(DodClose(c), 0);
}

TEST_F(Open, ReadOnlyDescriptionNeverWritesThroughSharedHandles) {
    DDTCB* w = open("ro.dod", 'u');
    ASSERT_NE(w, nullptr);
    DDTCB* r = open("ro.dod", 'r');
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(create(r, Dn_Frst, "NOPE", DDT_T_TEXT), -42);
    EXPECT_EQ(DodSR(r, Dn_Frst, 24), -9);
    EXPECT_EQ(create(w, Dn_Frst, "YES", DDT_T_TEXT), 0);
    EXPECT_EQ(DodClose(r), 0);
    EXPECT_EQ(DodClose(w), 0);
    // Opened the other way round: the writer may write, the reader not.
    r = open("ro.dod", 'r');
    w = open("ro.dod", 'u');
    ASSERT_NE(r, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(create(w, Dn_Key, "MORE", DDT_T_TEXT), 0);
    EXPECT_EQ(create(r, Dn_Frst, "NOPE", DDT_T_TEXT), -42);
    EXPECT_EQ(DodClose(w), 0);
    EXPECT_EQ(DodClose(r), 0);
}

}  // namespace
}  // namespace dod_test

namespace dod_test {
namespace {

TEST_F(Open, TransactionOverADescriptionRollsItsChangesBack) {
    DDTCB* d = open("tr.dod", 'u');
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(create(d, Dn_Key, "KEPT", DDT_T_TEXT), 0);
    ASSERT_EQ(DodCP(d), 0);
    ASSERT_EQ(q7TransBegin('w', 0, d, nullptr), 0);
    go(d, 17);
    ASSERT_EQ(create(d, Dn_Key, "GONE", DDT_T_TEXT), 0);
    go(d, 17);
    ASSERT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("GONE")), 0);  // now cached by name
    EXPECT_EQ(q7TransBreak(d), 0);
    // The rolled-back vertex is gone for the same description at once.
    go(d, 17);
    EXPECT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("GONE")), -10);
    EXPECT_EQ(DodClose(d), 0);
    d = open("tr.dod", 'r');
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("KEPT")), 0);
    go(d, 17);
    EXPECT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("GONE")), -10);
    EXPECT_EQ(DodClose(d), 0);
}

}  // namespace
}  // namespace dod_test
