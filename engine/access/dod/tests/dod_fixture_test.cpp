// The fixture builder that the description, access-path and tool tests
// share: a description and a data tree from one compact text.
#include <string>

#include "dod_test.h"

namespace dod_test {
namespace {

using Fixture = DodTest;

TEST_F(Fixture, BuildsTheDescriptionAndTheDataTree) {
    DDTCB* d = build(R"(
PERS a
  PER s
    ID i K
    NAME t
%data
PERS[7]/NAME = Smith
PERS[9]/NAME = Jones
)");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("PERS")), 0);
    EXPECT_EQ(desc(d).flags & DDT_F_KEY_DECLARED, DDT_F_KEY_DECLARED);
    EXPECT_EQ(DodClose(d), 0);

    // Data tree: PERS's number, the key values, NAME's number -> the text.
    int err = 0;
    TREECB* t = TreeOpen(&err, fx_.data_path.c_str(), 'r');
    ASSERT_NE(t, nullptr) << err;
    int32_t pers = num("PERS"), name_v = num("NAME");
    ASSERT_EQ(TreeSK(t, Dn_Key, 24, TREE_T_INT, &pers), 0);
    int32_t keys[2] = {0, 0};
    ASSERT_EQ(TreeSK(t, Dn_Frst, Rd_Key, TREE_T_INT, &keys[0]), 0);
    ASSERT_EQ(TreeSK(t, Lvl_Nxt, Rd_Key, TREE_T_INT, &keys[1]), 0);
    EXPECT_EQ(keys[0], 7);
    EXPECT_EQ(keys[1], 9);
    char text[256] = {};
    ASSERT_EQ(TreeSKD(t, Dn_Key, Rd_Dat, TREE_T_INT, &name_v, TREE_T_TEXT, text), 0);
    EXPECT_STREQ(text, "Jones");
    EXPECT_EQ(TreeClose(t), 0);
}

TEST_F(Fixture, ReportsTheLineThatFails) {
    const auto fx = zepa::testing::build_dod_fixture(path("bad"), "A s\n  B i K\n");
    EXPECT_EQ(fx.error, -72);
    EXPECT_NE(fx.message.find("line 2"), std::string::npos) << fx.message;
}

}  // namespace
}  // namespace dod_test
