// The value index kept through writes and deletes, checked through the
// Tree API: under the index vertex and its key level, one entry per value,
// below it the reference and the keys of the records that hold the value.
#include <string>

#include "acs_test.h"

namespace acs_test {
namespace {

constexpr const char* kStaff = R"(
STAFF a
  PERSON s
    ID i K
    NAME t
    CITY t X
)";

class AcsIndex : public AcsTest {
protected:
    void SetUp() override {
        AcsTest::SetUp();
        fx_ = zepa::testing::build_dod_fixture(path("staff"), kStaff);
        ASSERT_TRUE(fx_.ok()) << fx_.message;
        int e = 0;
        DDTCB* d = DodOpen(&e, fx_.dod_path.c_str(), 'o');
        ASSERT_NE(d, nullptr) << e;
        int32_t city = num("CITY");
        ASSERT_EQ(DodSRK(d, DDT_Dn_Typ, 24, TREE_T_INT, &city), 0);
        ASSERT_EQ(DodAttr(d, 0, "BY_CITY", "CITIES", 0), 0);
        ASSERT_EQ(DodClose(d), 0);
        // The numbers DodAttr gave: X and Y by name.
        d = DodOpen(&e, fx_.dod_path.c_str(), 'r');
        ASSERT_NE(d, nullptr);
        char name[256] = "BY_CITY";
        ASSERT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, name), 0);
        DodSRK(d, 21, Rd_Key, TREE_T_INT, &x_);
        std::snprintf(name, sizeof name, "CITIES");
        ASSERT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, name), 0);
        DodSRK(d, 21, Rd_Key, TREE_T_INT, &y_);
        DodClose(d);
        a_ = open();
        ASSERT_NE(a_, nullptr);
    }
    void TearDown() override {
        if (a_ != nullptr) {
            EXPECT_EQ(AcsClose(a_), 0);
        }
        AcsTest::TearDown();
    }

    // CITY of person `id` written with `action`.
    int city(int32_t id, const char* value, int action = Upd_Vrt) {
        root(a_);
        char staff[256] = "STAFF", field[256] = "CITY", v[256];
        std::snprintf(v, sizeof v, "%s", value);
        AcsSK(a_, Dn_Key, Upd_Key, TREE_T_TEXT, staff);
        AcsSK(a_, Dn_Key, Upd_Key, TREE_T_INT, &id);
        return AcsSKD(a_, Dn_Key, action, TREE_T_TEXT, field, TREE_T_TEXT, v);
    }

    // The index as "value:id,id;value:id" read with the Tree API.
    std::string index() {
        AcsCP(a_);
        int e = 0;
        TREECB* t = TreeOpen(&e, fx_.data_path.c_str(), 'r');
        if (t == nullptr) return "open " + std::to_string(e);
        std::string out;
        if (TreeSK(t, Dn_Key, 24, TREE_T_INT, &x_) == 0 && TreeSK(t, Dn_Key, 24, TREE_T_INT, &y_) == 0) {
            for (int rc = TreeS(t, Dn_Frst, 24); rc == 0; rc = TreeS(t, Lvl_Nxt, 24)) {
                char value[256] = {};
                TreeSK(t, 21, Rd_Key, TREE_T_TEXT, value);
                out += out.empty() ? "" : ";";
                out += std::string(value) + ":";
                bool first = true;
                TreeS(t, Dn_Frst, 24);  // the reference
                for (int r2 = TreeS(t, Dn_Frst, 24); r2 == 0; r2 = TreeS(t, Lvl_Nxt, 24)) {
                    int32_t id = 0;
                    TreeSK(t, 21, Rd_Key, TREE_T_INT, &id);
                    out += (first ? "" : ",") + std::to_string(id);
                    first = false;
                }
                TreeS(t, Up_Stk, 24);
                TreeS(t, Up_Stk, 24);
            }
        }
        TreeClose(t);
        return out;
    }

    // The same listing read through Acs moves: the index vertex and its key
    // level by name, the values as keys, the reference described as the
    // indexed record's key level, its entries keyed by the record keys.
    std::string index_by_acs() {
        root(a_);
        char name[256] = "BY_CITY";
        if (AcsSK(a_, Dn_Key, 24, TREE_T_TEXT, name) != 0) return "no BY_CITY";
        std::snprintf(name, sizeof name, "CITIES");
        if (AcsSK(a_, Dn_Key, 24, TREE_T_TEXT, name) != 0) return "no CITIES";
        std::string out;
        for (int rc = AcsS(a_, Dn_Frst, 24); rc == 0; rc = AcsS(a_, Lvl_Nxt, 24)) {
            char value[256] = {};
            AcsSK(a_, 21, Rd_Key, TREE_T_TEXT, value);
            out += (out.empty() ? "" : ";") + std::string(value) + ":";
            if (AcsS(a_, Dn_Frst, 24) != 0) return out + " no reference";
            bool first = true;
            for (int r2 = AcsS(a_, Dn_Frst, 24); r2 == 0; r2 = AcsS(a_, Lvl_Nxt, 24)) {
                int32_t id = 0;
                AcsSK(a_, 21, Rd_Key, TREE_T_INT, &id);
                out += (first ? "" : ",") + std::to_string(id);
                first = false;
            }
            AcsS(a_, Up_Stk, 24);
            AcsS(a_, Up_Stk, 24);
        }
        return out;
    }
    void expect_index(const std::string& want) {
        EXPECT_EQ(index(), want);
        EXPECT_EQ(index_by_acs(), want);
    }

    ACSCB* a_ = nullptr;
    int32_t x_ = 0, y_ = 0;
};

TEST_F(AcsIndex, KeptThroughInsertsRewritesAndDeletes) {
    ASSERT_EQ(city(1, "Tver"), 0);
    ASSERT_EQ(city(2, "Pskov"), 0);
    ASSERT_EQ(city(3, "Tver"), 0);
    expect_index("Pskov:2;Tver:1,3");
    // The same value again changes nothing; a changed one moves the entry.
    EXPECT_EQ(city(1, "Tver"), 0);
    EXPECT_EQ(city(3, "Oslo", Upd_Dat), 0);
    expect_index("Oslo:3;Pskov:2;Tver:1");
    // A new vertex after a rewrite: no stale old value is removed.
    EXPECT_EQ(city(4, "Riga"), 0);
    expect_index("Oslo:3;Pskov:2;Riga:4;Tver:1");
    // Deleting a whole record (an inner vertex) takes its entries along.
    root(a_);
    char staff[256] = "STAFF";
    int32_t two = 2;
    ASSERT_EQ(AcsSK(a_, Dn_Key, 24, TREE_T_TEXT, staff), 0);
    EXPECT_GE(AcsSK(a_, Dn_Key, Del_Vrt, TREE_T_INT, &two), -8);
    expect_index("Oslo:3;Riga:4;Tver:1");
    // And the field itself.
    char field[256] = "CITY";
    int32_t one = 1;
    root(a_);
    AcsSK(a_, Dn_Key, 24, TREE_T_TEXT, staff);
    AcsSK(a_, Dn_Key, 24, TREE_T_INT, &one);
    EXPECT_GE(AcsSK(a_, Dn_Key, Del_Vrt, TREE_T_TEXT, field), -8);
    expect_index("Oslo:3;Riga:4");
    // Two levels up: the key level with every record below it (the emptied
    // index keeps no value vertices).
    root(a_);
    EXPECT_GE(AcsSK(a_, Dn_Key, Del_Vrt, TREE_T_TEXT, staff), -8);
    EXPECT_EQ(index(), "");
}

TEST_F(AcsIndex, IndexRecordChangedThroughAnAttributeCursorIsSeen) {
    int e = 0;
    DDTCB* d = DodOpen(&e, fx_.dod_path.c_str(), 'o');
    ASSERT_NE(d, nullptr) << e;
    ASSERT_EQ(city(1, "Tver"), 0);
    EXPECT_EQ(index(), "Tver:1");
    // The index record of CITY removed behind the Acs's back: later writes
    // keep no index.
    const int city_vertex = num("CITY");
    TREECB* c = DodUSet(&e, d, &city_vertex, 8);
    ASSERT_NE(c, nullptr) << e;
    EXPECT_GE(TreeS(c, 21, Del_Dat), -8);
    EXPECT_EQ(DodURet(c, d), 0);
    EXPECT_EQ(DodClose(d), 0);
    ASSERT_EQ(city(2, "Pskov"), 0);
    EXPECT_EQ(index(), "Tver:1");
}

TEST_F(AcsIndex, UpkeepSwitchedOffLeavesTheIndex) {
    a_->index_upkeep = 0;
    ASSERT_EQ(city(1, "Tver"), 0);
    EXPECT_EQ(index(), "");
}

}  // namespace
}  // namespace acs_test
