// Faults that the randomized model test found, each reduced to its smallest
// case.
#include "tree_model_support.h"

namespace tree_test {
namespace {

class TreeModelFaults : public TreeModelTest {};

// Byte data whose last chunk overflows its block: the split of that block
// used to run only after the writer had gone back up to the LOG_L vertex,
// found no reference leading into the block and gave -99 with the data cut
// short in the file.
TEST_F(TreeModelFaults, ByteDataWhoseLastChunkOverflowsItsBlock) {
    const struct {
        int block_size;
        int length;
    } cases[] = {{1024, 1488}, {1024, 2241}, {2048, 3026}, {2048, 3057}};
    for (const auto& c : cases) {
        q7daPrm(DAPRM_SET_BLOCK, c.block_size);
        const std::string file = path("long" + std::to_string(c.length) + ".tre");
        int err = 0;
        TREECB* h = TreeOpen(&err, file.c_str(), 's');
        ASSERT_NE(h, nullptr) << err;
        std::vector<uint8_t> data(static_cast<size_t>(c.length));
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
        TREE_BYTES pair{c.length, data.data()};
        char key[] = "vrc";
        EXPECT_EQ(TreeSKD(h, Dn_Key, Upd_Vrt, TREE_T_TEXT, key, TREE_T_BYTES, &pair), 0) << c.length;
        std::vector<uint8_t> back(data.size());
        TREE_BYTES out{c.length, back.data()};
        EXPECT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &out), 0);
        EXPECT_TRUE(back == data) << c.length;
        EXPECT_EQ(TreeClose(h), 0);
        const zepa::testing::TreeCheck check = zepa::testing::tree_check_file(file);
        EXPECT_TRUE(check.ok()) << c.length << ":\n" << check.text();
    }
}

// Lvl_Pvs from the first vertex after a MinKEY placeholder whose run is
// reached through a MinKEY reference at the start of another continuation
// block: the vertices before that reference are still the level's. The walk
// used to stop there with G_B.
TEST_F(TreeModelFaults, LvlPvsCrossesAPlaceholderBehindAMinKeyReference) {
    TreeImage img(2048);
    const int32_t outer = img.reserve(), inner = img.reserve();
    Bytes in;
    in.push_back(0x07);
    append(in, vertex(ktext("k"), dnone()));
    append(in, vertex(ktext("l"), dnone()));
    img.set_run(inner, in, 0xB9);
    Bytes out = ref(kmin(), inner, 2048);
    append(out, vertex(ktext("n"), dnone()));
    img.set_run(outer, out, 0xB9);
    Bytes root = vertex(ktext("a"), dnone());
    append(root, ref(ktext("k"), outer, 2048));
    append(root, vertex(ktext("z"), dnone()));
    img.set_root(root);
    img.write(path("pvs.tre"));
    ASSERT_TRUE(zepa::testing::tree_check_file(path("pvs.tre")).ok());

    int err = 0;
    TREECB* h = TreeOpen(&err, path("pvs.tre").c_str(), 'r');
    ASSERT_NE(h, nullptr) << err;
    std::string seen;
    char key[256];
    int rc = TreeS(h, Dn_Last, 24);
    for (; rc == 0; rc = TreeS(h, Lvl_Pvs, 24)) {
        ASSERT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_TEXT, key), 0);
        seen += key;
    }
    EXPECT_EQ(rc, -CURSOR_G_B);
    EXPECT_EQ(seen, "znlka");
    EXPECT_EQ(TreeClose(h), 0);
}

// A key smaller than the key of a reference that opens its level belongs
// before that reference: inserted at the start of the referenced run it
// would lie below the reference's key, where Lvl_Key, whose restart does not
// follow the reference, misses it.
TEST_F(TreeModelFaults, KeyBelowAFirstReferenceStaysFindable) {
    TreeImage img(2048);
    const int32_t b = img.reserve();
    Bytes run = vertex(ktext("m"), dnone());
    append(run, vertex(ktext("n"), dnone()));
    img.set_run(b, run, 0xB1);
    img.set_root(ref(ktext("m"), b, 2048));
    img.write(path("first.tre"));
    int err = 0;
    TREECB* h = TreeOpen(&err, path("first.tre").c_str(), 'o');
    ASSERT_NE(h, nullptr) << err;
    char a[] = "a", n[] = "n";
    ASSERT_EQ(TreeS(h, Up_Head, 24), 0);
    ASSERT_EQ(TreeSK(h, Dn_Key, Upd_Key, TREE_T_TEXT, a), 0);
    ASSERT_EQ(TreeS(h, Up_Head, 24), 0);
    ASSERT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_TEXT, n), 0);
    EXPECT_EQ(TreeSK(h, Lvl_Key, 24, TREE_T_TEXT, a), 0);
    EXPECT_EQ(TreeClose(h), 0);
    const zepa::testing::TreeCheck check = zepa::testing::tree_check_file(path("first.tre"));
    EXPECT_TRUE(check.ok()) << check.text();
}

}  // namespace
}  // namespace tree_test
