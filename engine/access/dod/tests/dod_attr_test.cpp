// The attribute cursor (DodUSet) and the value-index structures of DodAttr.
#include <cstring>
#include <string>
#include <vector>

#include "dod_test.h"

namespace dod_test {
namespace {

using Attr = DodTest;

// Builds small Dod files from indented text, runs DodAttr and DodUSet on them and compares what
// was stored. Structures are walked with a duplicate handle, attribute codes are read through the
// attribute cursor, and each cursor is returned before the file is closed. In this text the
// indentation gives the levels, so CITY lies three levels below the root; it carries the X that ID
// lacks, which decides whether DodAttr accepts a vertex without flags.
constexpr const char* kPersons = R"(
PERS a
  PER s
    ID i K
    CITY t X
)";

// Searches one level below the current position, so successive calls walk a path name by name.
int down(DDTCB* d, const char* name) { return DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>(name)); }

// Returns the four numbers of code 8, or an empty vector when there is no cursor or the value is
// not a 16-byte string. A wrong shape thus fails the comparison in the test.
std::vector<int32_t> index_record(DDTCB* d, int32_t v) {
    int err = 0;
    TREECB* c = DodUSet(&err, d, &v, 8);
    if (c == nullptr) return {};
    unsigned char buf[64];
    // The length goes in as the room available, 64, and is compared afterwards as the length
    // delivered.
    TREE_BYTES b{sizeof buf, buf};
    std::vector<int32_t> out;
    if (TreeSD(c, 21, Rd_Dat, TREE_T_BYTES, &b) == 0 && b.len == 16) {
        for (int i = 0; i < 4; ++i) {
            int32_t x;
            std::memcpy(&x, buf + 4 * i, 4);
            out.push_back(x);
        }
    }
    DodURet(c, d);
    return out;
}

// The elements of code 9 of v, as "key=value" texts.
std::vector<std::string> path_elements(DDTCB* d, int32_t v) {
    int err = 0;
    TREECB* c = DodUSet(&err, d, &v, 9);
    std::vector<std::string> out;
    if (c == nullptr) return out;
    // Steps to the first key and then along its level until a move fails, so the elements come out
    // in key order.
    for (int rc = TreeS(c, Dn_Frst, 24); rc == 0; rc = TreeS(c, Lvl_Nxt, 24)) {
        int32_t k = 0;
        char text[256] = {};
        TreeSK(c, 21, Rd_Key, TREE_T_INT, &k);
        // After the key is read, the request block tells the type of the element's data, which
        // selects the read. A number gives "5=3", a text "6=ZEPA_ROOT".
        if (c->req.data_type == TREE_T_INT) {
            int32_t n = 0;
            TreeSD(c, 21, Rd_Dat, TREE_T_INT, &n);
            out.push_back(std::to_string(k) + "=" + std::to_string(n));
        } else {
            TreeSD(c, 21, Rd_Dat, TREE_T_TEXT, text);
            out.push_back(std::to_string(k) + "=" + text);
        }
    }
    DodURet(c, d);
    return out;
}

TEST_F(Attr, ValueIndexStructuresAreBuiltOnceAndRewritten) {
    DDTCB* d = build(kPersons);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(down(d, "PERS"), 0);
    ASSERT_EQ(down(d, "PER"), 0);
    ASSERT_EQ(down(d, "ID"), 0);
    // ID has no X and the flags are 0, so nothing asks for an index and the call is refused.
    EXPECT_EQ(DodAttr(d, 0, "IDX", "BYCITY", 0), -62);  // no index requested
    ASSERT_EQ(DodSR(d, Up_Stk, 24), 0);
    ASSERT_EQ(down(d, "CITY"), 0);
    ASSERT_EQ(DodAttr(d, 0, "IDX", "BYCITY", 0x55), 0);
    const int city = num("CITY");

    // Below the root: IDX / BYCITY (key level) / PERS (entry) with the
    // reference PERS -> PERS and the key vertex KEY of CITY's type.
    DDTCB* r = nullptr;
    // Walking with a duplicate leaves d on CITY, which the second DodAttr call further down
    // depends on.
    ASSERT_EQ(DodDUP(d, &r), 0);
    go(r, 17);
    ASSERT_EQ(down(r, "IDX"), 0);
    const int x = number(r);
    ASSERT_EQ(down(r, "BYCITY"), 0);
    const int y = number(r);
    EXPECT_EQ(desc(r).type, DDT_T_KEY_LEVEL);
    EXPECT_EQ(desc(r).flags & DDT_F_KEY_DECLARED, DDT_F_KEY_DECLARED);
    ASSERT_EQ(down(r, "PERS"), 0);
    EXPECT_EQ(desc(r).flags & DDT_F_KL, DDT_F_KL);
    EXPECT_EQ(desc(r).key_type, DDT_T_TEXT);
    // The second PERS is the reference inside the entry of the same name, not the entry again.
    ASSERT_EQ(down(r, "PERS"), 0);
    const int ref = number(r);
    EXPECT_EQ(desc(r).type, DDT_T_REF);
    EXPECT_EQ(int{desc(r).child}, num("PERS"));
    LD_TEXT* path = nullptr;
    EXPECT_EQ(DodSRD(r, 21, Rd_Dat, 't', &path), 0);
    char buf[256];
    EXPECT_STREQ(q7ldtstr(path, buf, sizeof buf), "ZEPA_ROOT^ZEPA_ROOT.PERS");
    q7ldtxtdl(path);
    // KEY is searched on the level of the reference, which makes the two siblings.
    EXPECT_EQ(DodSRK(r, Lvl_Key, 24, TREE_T_TEXT, const_cast<char*>("KEY")), 0);
    EXPECT_EQ(desc(r).type, DDT_T_TEXT);
    EXPECT_EQ(desc(r).flags & DDT_F_K, DDT_F_K);
    EXPECT_EQ(DodDLT(d, &r), 0);

    // The last three numbers must be those met on the walk: index, key level and reference.
    EXPECT_EQ(index_record(d, city), (std::vector<int32_t>{0, x, y, ref}));
    // The texts are the names from the root down to CITY. The keys have gaps, so they are compared
    // along with the values.
    const std::vector<std::string> p9 = {"5=3", "6=ZEPA_ROOT", "8=PERS", "10=PER", "11=CITY"};
    EXPECT_EQ(path_elements(d, city), p9);

    // Again from the same place: nothing new is made, codes 8 and 9 stay.
    int err = 0;
    // A separate read-only handle reads the number counter before and after. Each new vertex
    // raises it, so equal values show that none was made.
    TREECB* t = TreeOpen(&err, fx_.dod_path.c_str(), 'r');
    ASSERT_NE(t, nullptr);
    int32_t one = 1, before = 0, after = 0;
    TreeSK(t, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("DDT"));
    TreeSKD(t, Dn_Key, Rd_Dat, TREE_T_INT, &one, TREE_T_INT, &before);
    // Three steps up from CITY pass PER and PERS and reach the root, the same place as level 0 in
    // the first call.
    EXPECT_EQ(DodAttr(d, -3, "IDX", "BYCITY", 0), 0);
    // The first read left this handle below DDT, so it has to go back to the top before the path
    // is entered again.
    TreeSGLVL(t, 0);
    TreeSK(t, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("DDT"));
    TreeSKD(t, Dn_Key, Rd_Dat, TREE_T_INT, &one, TREE_T_INT, &after);
    EXPECT_EQ(after, before);
    TreeClose(t);
    EXPECT_EQ(index_record(d, city), (std::vector<int32_t>{0, x, y, ref}));
    EXPECT_EQ(path_elements(d, city), p9);
    EXPECT_EQ(name(d), "CITY");
    EXPECT_EQ(DodClose(d), 0);
}

TEST_F(Attr, CursorOnAnAttributeCode) {
    DDTCB* d = build("S s\n  A t\n");
    ASSERT_NE(d, nullptr);
    int32_t a = num("A");
    // Starts at 1 so that the check for 0 proves the call sets it.
    int err = 1;
    // The caller's own area: created on a writable file and kept.
    TREECB* c = DodUSet(&err, d, &a, 27);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(err, 0);
    int32_t k = 1;
    char text[] = "mine";
    EXPECT_EQ(TreeSKD(c, Dn_Key, Upd_Vrt, TREE_T_INT, &k, TREE_T_TEXT, text), 0);
    EXPECT_EQ(DodURet(c, d), 0);
    EXPECT_EQ(DodClose(d), 0);

    // Reopening read-only shows that the value was stored in the file and not just held by the
    // first handle.
    d = DodOpen(&err, fx_.dod_path.c_str(), 'r');
    ASSERT_NE(d, nullptr);
    c = DodUSet(&err, d, &a, 27);
    ASSERT_NE(c, nullptr);
    char back[256] = {};
    EXPECT_EQ(TreeSKD(c, Dn_Key, Rd_Dat, TREE_T_INT, &k, TREE_T_TEXT, back), 0);
    EXPECT_STREQ(back, "mine");
    EXPECT_EQ(DodURet(c, d), 0);
    // Read only: a missing code gives the cursor where it would be, and -2.
    c = DodUSet(&err, d, &a, 40);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(err, -2);
    EXPECT_EQ(DodURet(c, d), 0);
    // An unknown vertex, unlike a missing code, gives no cursor at all.
    int32_t missing = 999;
    EXPECT_EQ(DodUSet(&err, d, &missing, 27), nullptr);
    EXPECT_EQ(err, -56);
    EXPECT_EQ(DodClose(d), 0);
}

}  // namespace
}  // namespace dod_test

namespace dod_test {
namespace {

// A vertex reached by a type move has only itself on the path: the
// structures are still placed for its real ancestors.
TEST_F(Attr, ValueIndexAfterATypeMoveUsesTheRealPath) {
    DDTCB* d = build(kPersons);
    ASSERT_NE(d, nullptr);
    int32_t city = num("CITY");
    // Jumps to CITY by its number, without passing PERS or PER.
    ASSERT_EQ(DodSRK(d, DDT_Dn_Typ, 24, TREE_T_INT, &city), 0);
    ASSERT_EQ(DodAttr(d, 0, "IDX", "BYCITY", 0), 0);
    // The same elements as after walking down by name, so the ancestors cannot have been taken
    // from the handle's path.
    EXPECT_EQ(path_elements(d, city), (std::vector<std::string>{"5=3", "6=ZEPA_ROOT", "8=PERS", "10=PER", "11=CITY"}));
    DDTCB* r = nullptr;
    ASSERT_EQ(DodDUP(d, &r), 0);
    go(r, 17);
    ASSERT_EQ(down(r, "IDX"), 0);
    ASSERT_EQ(down(r, "BYCITY"), 0);
    ASSERT_EQ(down(r, "PERS"), 0);
    ASSERT_EQ(down(r, "PERS"), 0);
    EXPECT_EQ(int{desc(r).child}, num("PERS"));
    EXPECT_EQ(DodDLT(d, &r), 0);
    EXPECT_EQ(DodClose(d), 0);
}

}  // namespace
}  // namespace dod_test
