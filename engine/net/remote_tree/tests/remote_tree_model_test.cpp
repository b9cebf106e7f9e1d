// The randomized model test of the tree engine against a Tree file on a
// server: the same workload, seeds and checks as on a local file (four
// handles on the file, parked cursors, a full walk and the structure of
// every block after each commit), every change inside a write transaction.
#include "remote_tree_fixture.h"
#include "tree_model_support.h"

namespace remote_tree_test {
namespace {

class RemoteTreeModel : public RemoteTreeTest, public ::testing::WithParamInterface<int> {};

TEST_P(RemoteTreeModel, AgreesWithTheModelAcrossBatches) {
    const int block_size = GetParam();
    q7daPrm(DAPRM_SET_BLOCK, block_size);
    const uint64_t seed = tree_test::model_seed(0x20261221ULL + static_cast<uint64_t>(block_size));
    tree_test::BatchHooks hooks;
    hooks.disk_file = on_disk("model.tre");
    hooks.write_transactions = true;
    const tree_test::BatchRun run =
        tree_test::run_batches(remote("model.tre"), block_size, seed, 8 * tree_test::model_scale(), 400, true, hooks);
    EXPECT_EQ(run.fault, "") << run.where;
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, RemoteTreeModel, ::testing::Values(1024, 2048, 8192));

}  // namespace
}  // namespace remote_tree_test
