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

}  // namespace
}  // namespace tree_test
