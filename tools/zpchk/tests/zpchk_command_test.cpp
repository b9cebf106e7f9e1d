// zpChk's command line: usage, version, a missing name after -b, files that
// cannot be opened, several files in one run, and a missing message library.
#include "zpchk/tests/tree_files.h"

namespace {

using namespace tooltest;

class ZpChkCommand : public ToolTest {};

TEST_F(ZpChkCommand, UsageVersionAndMissingNames) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string text;
    } cases[] = {
        {{}, 1, "-a addresses in reports"},
        {{"-p", "-e5"}, 1, "-t Tree file (default)"},
        {{"-v"}, 0, "Usage:  zpChk  [Options]"},
        {{"-p", "-b", "only.tre"}, 1, "Usage: zpChk [options]"},
        {{"-p", "missing.tre"}, 2, "The file can't be opened"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_tool("zpChk", c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
}

TEST_F(ZpChkCommand, EveryFileIsCheckedAndTheWorstResultIsTheExitCode) {
    make_flat_tree("good.tre", 500);
    write_file("junk.tre", Bytes(4096, 0x5A));
    const RunResult r = run_tool("zpChk", {"-p", "junk.tre", "good.tre"});
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.out.find("Checking Tree file good.tre"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No errors found"), std::string::npos) << r.out;
}

TEST_F(ZpChkCommand, OutputFileIsAppended) {
    make_flat_tree("good.tre", 100);
    write_file("out.txt", Bytes{'o', 'l', 'd', '\n'});
    const RunResult r = run_tool("zpChk", {"-pout.txt", "good.tre"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const Bytes out = read_file("out.txt");
    const std::string text(out.begin(), out.end());
    EXPECT_EQ(text.rfind("old\n", 0), 0u) << text;
    EXPECT_NE(text.find("No errors found"), std::string::npos) << text;
}

TEST_F(ZpChkCommand, MissingMessageLibraryIsAnError) {
    // A copy of the program in a directory without the library, with no
    // other directory to search.
    make_flat_tree("good.tre", 10);
    std::filesystem::copy_file(tool_path("zpChk"), "zpChk");
    setenv("ZEPA", "/nonexistent", 1);
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1);
    // The engine's fatal box about the library waits for a key; a key other
    // than Esc lets the program go on to its own error exit.
    const RunResult r = run_path("./zpChk", {"-p", "good.tre"}, "x");
    setenv("PATH", saved_path.c_str(), 1);
    unsetenv("ZEPA");
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.out.find("NO MEMORY"), std::string::npos) << r.out;
}

}  // namespace
