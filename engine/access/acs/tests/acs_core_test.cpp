// The command engine: refusals, moves that keep the data tree and the
// description in step, conversions between the caller's and declared types.
#include <functional>
#include <string>
#include <vector>

#include "acs_test.h"

namespace acs_test {
namespace {

using AcsCore = AcsTest;

TEST_F(AcsCore, RefusesBadCommandsBeforeAnythingMoves) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    char text[256] = "x";
    int32_t n = 5;
    struct Row {
        const char* what;
        std::function<int()> setup, call;
        int expected;
    };
    const std::vector<Row> rows = {
        {"move 1", [&] { return 0; }, [&] { return AcsS(a, 1, 24); }, -86},
        {"action 51", [&] { return 0; }, [&] { return AcsS(a, 21, 51); }, -87},
        {"action 25", [&] { return 0; }, [&] { return AcsS(a, 21, 25); }, -86},
        {"Dn_Key without key", [&] { return 0; }, [&] { return AcsS(a, Dn_Key, 24); }, -16},
        {"write on inner", [&] { return dn_name(a, "ADDR"); }, [&] { return AcsSD(a, 21, Wrt_Dat, 1, text); }, -82},
        {"read on inner", [&] { return dn_name(a, "ADDR"); }, [&] { return AcsSD(a, 21, Rd_Dat, 1, text); }, -85},
        {"data write on KL", [&] { return make(a, "DAYS") == 0 ? AcsSK(a, Dn_Key, Upd_Key, 4, &n) : 1; },
         [&] { return AcsSD(a, 21, Wrt_Dat, 1, text); }, -88},
        {"key write on K", [&] { return person(a, 42) == 0 ? dn_name(a, "ID") : 1; },
         [&] { return AcsSK(a, 21, Wrt_Key, 1, text); }, -89},
        {"delete of K", [&] { return person(a, 42) == 0 ? dn_name(a, "ID") : 1; },
         [&] { return AcsS(a, 21, Del_Dat); }, -96},
        {"key type 5 on a described level", [&] { return 0; },
         [&] { float f = 1; return AcsSK(a, Lvl_Key, 24, TREE_T_FLOAT, &f); }, -84},
        {"value key write on KL without a key move", [&] { return person(a, 42); },
         [&] { return AcsSK(a, 21, Upd_Key, 4, &n); }, -90},
        {"not an Acs", [&] { return 0; }, [&] { return AcsS(reinterpret_cast<ACSCB*>(text), 21, 24); }, -95},
    };
    for (const Row& r : rows) {
        root(a);
        ASSERT_EQ(r.setup(), 0) << r.what;
        EXPECT_EQ(r.call(), r.expected) << r.what;
    }
    EXPECT_EQ(AcsClose(a), 0);
}

TEST_F(AcsCore, KeyLevelMovesKeepBothTreesInStep) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(person(a, 7), 0);
    EXPECT_EQ(a->dn, num("ENTRY"));
    // The next key: the description stays on the entry.
    EXPECT_EQ(AcsS(a, Lvl_Nxt, 24), 0);
    EXPECT_EQ(a->dn, num("ENTRY"));
    EXPECT_EQ(text(a, 21, Rd_Key), "42");
    // The K vertex reads the entry's key; its siblings their data.
    EXPECT_EQ(text(a, Dn_Frst), "42");
    EXPECT_EQ(a->dn, num("ID"));
    EXPECT_EQ(text(a, Lvl_Nxt), "Ann");
    int32_t born = 0;
    EXPECT_EQ(AcsSD(a, Lvl_Nxt, Rd_Dat, 32, &born), 0);
    EXPECT_EQ(born, 19800101);
    EXPECT_EQ(text(a, Lvl_Frs), "42");
    EXPECT_EQ(AcsS(a, Up_Stk, 24), 0);
    EXPECT_EQ(AcsS(a, Lvl_Pvs, 24), 0);
    EXPECT_EQ(text(a, 21, Rd_Key), "7");
    EXPECT_EQ(text(a, Dn_Last), "rc=-2");  // BORN of 7 has no data vertex
    EXPECT_EQ(text(a, Lvl_Pvs), "Bob");
    // Up to the root and down to the address block by name.
    EXPECT_EQ(root(a), 0);
    EXPECT_EQ(dn_name(a, "ADDR"), 0);
    EXPECT_EQ(text(a, Dn_Frst), "Oslo");
    EXPECT_EQ(AcsClose(a), 0);
}

// Moves that leave the data tree's request without move or action answer
// the data cursor's state: the same whether the request runs (a traced data
// tree always runs it) or is answered from the cursor.
TEST_F(AcsCore, MovesWithoutADataRequestAnswerTheCursorState) {
    auto results = [&](bool traced) {
        ACSCB* a = open();
        std::string out;
        if (a == nullptr) return out;
        a->tree->trace = traced ? 1 : 0;
        int32_t seven = 7, two = 2;
        char name[256] = "NOTE";
        const int rcs[] = {
            person(a, 7), AcsS(a, Up_Stk, 24), AcsS(a, Up_Stk, 24), dn_name(a, "ADDR"),
            AcsSK(a, Dn_Key, 24, TREE_T_TEXT, name), AcsS(a, 21, 24), AcsS(a, Up_Stk, 24), lvl_name(a, "DAYS"),
            AcsSK(a, Dn_Key, 24, TREE_T_INT, &seven), AcsS(a, Up_Stk, 24), AcsS(a, 21, 24),
            AcsSD(a, Up_Glob, 24, TREE_T_INT, &two), AcsS(a, Dn_Root, 24), AcsS(a, Up_Stk, 24),
        };
        for (int rc : rcs) out += std::to_string(rc) + " ";
        a->tree->trace = 0;
        EXPECT_EQ(AcsClose(a), 0);
        return out;
    };
    const std::string answered = results(false);
    EXPECT_EQ(answered, results(true));
    EXPECT_NE(answered.find("-2"), std::string::npos) << answered;  // a state that is not 0 came back
}

TEST_F(AcsCore, BlankTypeComesBackAsDeclaredType) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(person(a, 42), 0);
    ASSERT_EQ(dn_name(a, "BORN"), 0);
    int32_t v = 0;
    TREE_REQ* cmd = &a->cmd;
    EXPECT_EQ(AcsSD(a, 21, Rd_Dat, 32, &v), 0);
    EXPECT_EQ(cmd->data_type, 43);
    EXPECT_EQ(v, 19800101);
    EXPECT_EQ(AcsClose(a), 0);
}

// Key and data converted in one command must not share a buffer.
TEST_F(AcsCore, WriteOnEntryConvertsKeyAndDataSeparately) {
    struct Row {
        const char* level;
        const char* key;
        const char* data;
        int32_t stored_key, stored_data;
    };
    const Row rows[] = {{"DAYS", "42", "77", 42, 77}, {"DATES", "31/01/2024", "25/12/2023", 20240131, 20231225}};
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    for (const Row& r : rows) {
        root(a);
        ASSERT_EQ(make(a, r.level), 0);
        char key[256], data[256];
        std::snprintf(key, sizeof key, "%s", r.key);
        std::snprintf(data, sizeof data, "%s", r.data);
        EXPECT_EQ(AcsSKD(a, Dn_Key, Wrt_Vrt, TREE_T_TEXT, key, TREE_T_TEXT, data), 0) << r.level;
    }
    ASSERT_EQ(AcsClose(a), 0);
    for (const Row& r : rows) {
        const int32_t keys[] = {num(r.level), r.stored_key};
        int32_t v = 0;
        EXPECT_EQ(tree_read_int(keys, 2, &v), 0) << r.level;
        EXPECT_EQ(v, r.stored_data) << r.level;
    }
}

TEST_F(AcsCore, FailedConversionKeepsTreesInStep) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(dn_name(a, "PERSON"), 0);
    char bad[256] = "abc";
    EXPECT_EQ(AcsSK(a, Dn_Key, 24, TREE_T_TEXT, bad), -93);
    // Both trees stand on the first entry: the next one is 42.
    EXPECT_EQ(AcsS(a, Lvl_Nxt, 24), 0);
    EXPECT_EQ(text(a, 21, Rd_Key), "42");
    EXPECT_EQ(AcsClose(a), 0);
}

TEST_F(AcsCore, DeleteOfAPositionThatIsNoVertexDeletesNothing) {
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(person(a, 42), 0);
    ASSERT_EQ(dn_name(a, "NAME"), 0);
    EXPECT_EQ(AcsS(a, Lvl_Nxt, Del_Vrt), -2);  // BORN exists: deleted, a gap is left
    EXPECT_EQ(AcsS(a, Lvl_Nxt, Del_Vrt), -12);  // after the last: nothing
    ASSERT_EQ(AcsClose(a), 0);
    const int32_t keys[] = {num("PERSON"), 42};
    EXPECT_EQ(tree_children(keys, 2), 1);
}

TEST_F(AcsCore, ReadOnlyDataTreeRefusesWrites) {
    ACSCB* a = open('r');
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(person(a, 42), 0);
    char name[256] = "Zed";
    EXPECT_EQ(AcsSKD(a, Dn_Key, Upd_Dat, TREE_T_TEXT, const_cast<char*>("NAME"), TREE_T_TEXT, name), -42);
    EXPECT_EQ(text(a), "Ann");
    EXPECT_EQ(AcsClose(a), 0);
}

TEST_F(AcsCore, OpenAndCloseFailures) {
    int e = 0;
    EXPECT_EQ(AcsOpen(&e, path("none.dod").c_str(), fx_.data_path.c_str(), 'o'), nullptr);
    EXPECT_LT(e, 0);
    EXPECT_EQ(AcsOpen(&e, fx_.dod_path.c_str(), path("none.tre").c_str(), 'o'), nullptr);
    EXPECT_LT(e, 0);
    char junk[sizeof(ACSCB)] = {};
    EXPECT_EQ(AcsClose(reinterpret_cast<ACSCB*>(junk)), -95);
    // Nothing stayed open: the files open for writing again.
    ACSCB* a = open();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(AcsClose(a), 0);
}

}  // namespace
}  // namespace acs_test
