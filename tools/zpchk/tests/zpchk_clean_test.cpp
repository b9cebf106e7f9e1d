// zpChk on files the engine made: nothing is found, whatever the size and
// the depth of the tree, and the command line's own cases.
#include "zpchk/tests/tree_files.h"

namespace {

using namespace tooltest;

class ZpChkClean : public ToolTest {};

TEST_F(ZpChkClean, DeepTreeWithLongDataPasses) {
    make_deep_tree("deep.tre", 40, 120);
    const Bytes f = read_file("deep.tre");
    // Guards the test itself: the tree must really spread over many blocks, or a pass would say
    // little about the walk between them.
    ASSERT_GT(blocks_of(f), 50);
    const RunResult r = run_tool("zpChk", {"-p", "deep.tre"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Pass 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No errors found"), std::string::npos) << r.out;
}

TEST_F(ZpChkClean, LargeFlatLevelsPassInEveryBlockSize) {
    for (int bs : {1024, 8192}) {
        const std::string name = "flat" + std::to_string(bs) + ".tre";
        make_flat_tree(name, 20000, bs);
        const RunResult r = run_tool("zpChk", {"-p", name});
        EXPECT_EQ(r.exit_code, 0) << bs << r.out;
        // Looks at the text as well, since a finding that does not set the error mark would leave
        // the exit code at 0.
        EXPECT_EQ(r.out.find("***"), std::string::npos) << r.out;
    }
}

TEST_F(ZpChkClean, ShuffledInsertsAndDeletesPass) {
    for (int bs : {1024, 4096}) {
        q7daPrm(DAPRM_SET_BLOCK, bs);
        const std::string name = "mixed" + std::to_string(bs) + ".tre";
        int err = 0;
        TREECB* h = TreeOpen(&err, name.c_str(), 's');
        ASSERT_NE(h, nullptr) << err;
        for (int32_t i = 0; i < 30000; ++i) {
            char key[24], data[40];
            // 7919 shares no factor with 30000, so the keys come out of order yet each exactly
            // once: i = 1 gives k0007919, i = 4 gives 31676 % 30000, k0001676.
            std::snprintf(key, sizeof key, "k%07d", (i * 7919) % 30000);
            std::snprintf(data, sizeof data, "data of %d", i);
            // put_child leaves the cursor on the new vertex; without this return to the top the
            // next key would go in below it.
            ASSERT_GE(TreeSGLVL(h, 0), -8);
            ASSERT_GE(put_child(h, TREE_T_TEXT, key, TREE_T_TEXT, data), -8);
        }
        // Removes 10000 of the 30000 keys, all of them present, so gaps are spread over the whole
        // level.
        for (int32_t i = 0; i < 30000; i += 3) {
            char key[24];
            std::snprintf(key, sizeof key, "k%07d", i);
            ASSERT_GE(TreeSGLVL(h, 0), -8);
            ASSERT_GE(TreeSK(h, Dn_Key, Del_Vrt, TREE_T_TEXT, key), -8);
        }
        ASSERT_EQ(TreeClose(h), 0);
        const RunResult r = run_tool("zpChk", {"-p", name});
        EXPECT_EQ(r.exit_code, 0) << bs << r.out;
    }
}

TEST_F(ZpChkClean, EmptyTreeSkipsTheWalk) {
    int err = 0;
    TREECB* h = TreeOpen(&err, "empty.tre", 's');
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TreeClose(h), 0);
    const RunResult r = run_tool("zpChk", {"-p", "empty.tre"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // With no vertex stored there is nothing to walk, but the search for unreached blocks must
    // still run.
    EXPECT_EQ(r.out.find("Pass 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Pass 2"), std::string::npos) << r.out;
}

}  // namespace
