// The randomized model test of the tree engine: thousands of inserts,
// rewrites, deletes and reads of text and integer keys with data of every
// type on several levels, through two handles and their duplicates on one
// file, checked against a model after every operation (the parked cursors)
// and after every batch (a full walk, and the structure of every block after
// a commit, close and reopen). Block sizes 1024, 2048 and 8192.
#include "tree_model_support.h"

namespace tree_test {
namespace {

class TreeModelRandom : public TreeModelTest, public ::testing::WithParamInterface<int> {};

TEST_P(TreeModelRandom, AgreesWithTheModelAcrossBatches) {
    const int block_size = GetParam();
    q7daPrm(DAPRM_SET_BLOCK, block_size);
    const uint64_t seed = model_seed(0x20261221ULL + static_cast<uint64_t>(block_size));
    const BatchRun run = run_batches(path("model.tre"), block_size, seed, 8 * model_scale(), 400, true);
    EXPECT_EQ(run.fault, "") << run.where;
}

// Workloads on 1024-byte blocks whose split was once refused after part of
// it had reached the file: the refused vertex stayed in the file, a later
// walk reached it, or a later request met a damaged block. A refused op
// must leave every block and cursor as it was.
TEST_F(TreeModelTest, RefusedSplitLeavesTheFileAsItWas) {
    q7daPrm(DAPRM_SET_BLOCK, 1024);
    for (const uint64_t seed : {110ULL, 9ULL, 43ULL, 30ULL, 9308485889748266480ULL}) {
        const std::string file = path("refused" + std::to_string(seed) + ".tre");
        const BatchRun run = run_batches(file, 1024, seed, 8, 400, true);
        EXPECT_EQ(run.fault, "") << "seed " << seed << ": " << run.where;
    }
}

// Workloads on 1024-byte blocks in which the split refused (-99) an
// ordinary vertex that fits an empty block: byte data of 499 or 560 bytes,
// and blocks where a small subtree before a big vertex held no cut.
TEST_F(TreeModelTest, SplitTakesEveryVertexThatFitsABlock) {
    q7daPrm(DAPRM_SET_BLOCK, 1024);
    for (const uint64_t seed : {3ULL, 64ULL, 61ULL, 70ULL, 85ULL, 87ULL, 91ULL, 99ULL, 139ULL}) {
        const std::string file = path("fits" + std::to_string(seed) + ".tre");
        BatchHooks hooks;
        int64_t refused = -1;
        hooks.on_refused = [&](int64_t op) { if (refused < 0) refused = op; };
        const BatchRun run = run_batches(file, 1024, seed, 8, 400, true, hooks);
        EXPECT_EQ(run.fault, "") << "seed " << seed << ": " << run.where;
        EXPECT_EQ(refused, -1) << "seed " << seed << ": op " << refused << " refused";
    }
}

// A level of one block: a small subtree, then a vertex so big that it
// straddles the window of cuts, then byte data that overflows the block.
// The small subtree holds no cut; the split must still take the data.
TEST_F(TreeModelTest, SplitPastASmallSubtreeBeforeABigVertex) {
    q7daPrm(DAPRM_SET_BLOCK, 1024);
    int err = 0;
    TREECB* h = TreeOpen(&err, path("big.tre").c_str(), 'u');
    ASSERT_NE(h, nullptr) << err;
    std::vector<uint8_t> bytes(560, 0x5A);
    auto put = [&](const std::string& key, int len) {
        EXPECT_EQ(TreeSGLVL(h, 0), 0);
        if (len < 0) return TreeSK(h, Dn_Key, Upd_Key, TREE_T_TEXT, const_cast<char*>(key.c_str()));
        TREE_BYTES pair{len, bytes.data()};
        return TreeSKD(h, Dn_Key, Upd_Vrt, TREE_T_TEXT, const_cast<char*>(key.c_str()), TREE_T_BYTES, &pair);
    };
    ASSERT_EQ(put("a", -1), 0);
    ASSERT_EQ(TreeSK(h, Dn_Key, Upd_Key, TREE_T_TEXT, const_cast<char*>("child")), 0);  // "a" gets a subtree
    ASSERT_EQ(put("b", 234), 0);
    ASSERT_EQ(put("c", -1), 0);
    ASSERT_EQ(put("d" + std::string(198, 'x'), 249), 0);
    EXPECT_EQ(put("e", 560), 0);
    EXPECT_EQ(put("f", 499), 0);
    ASSERT_EQ(TreeClose(h), 0);
    const zepa::testing::TreeCheck check = zepa::testing::tree_check_file(path("big.tre"));
    EXPECT_TRUE(check.ok()) << check.text();
    EXPECT_EQ(check.vertices, 7);
}

INSTANTIATE_TEST_SUITE_P(TreeModel, TreeModelRandom, ::testing::Values(1024, 2048, 8192),
                         [](const ::testing::TestParamInfo<int>& p) { return "Block" + std::to_string(p.param); });

}  // namespace
}  // namespace tree_test
