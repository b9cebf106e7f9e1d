// Replica copies engine-made databases: to another file, in place, and a
// failure that leaves the destination as it was.
#include "dod_fixture.h"
#include "zpchk/tests/tree_files.h"

namespace {

using namespace tooltest;

// Key levels keyed by long, text and double keys; fields of every data
// type, text longer than a short buffer, byte strings.
const char* const kDescription = R"(
PERS a
  PER s
    ID i K
    NAME t
    NOTE l
    SCORE d
    RATE f
    BORN k
    AT h
TAGS a
  TAG s
    T t K
    V i
POINTS a
  PT s
    X d K
    LABEL t
)";

std::string data_lines(int people) {
    std::string text = "%data\n";
    for (int i = 1; i <= people; ++i) {
        const std::string p = "PERS[" + std::to_string(i * 7) + "]/";
        text += p + "NAME = person " + std::to_string(i) + " " + std::string(200, 'a' + i % 26) + "\n";
        text += p + "NOTE\n";
        text += p + "SCORE = " + std::to_string(i * 1.25) + "\n";
        text += p + "RATE = " + std::to_string(i * 0.5) + "\n";
        text += p + "BORN = " + std::to_string(700000 + i) + "\n";
        text += p + "AT = " + std::to_string(3600 + i) + "\n";
        text += "TAGS[tag" + std::to_string(i) + "]/V = " + std::to_string(i) + "\n";
        text += "POINTS[" + std::to_string(i * 0.25) + "]/LABEL = p" + std::to_string(i) + "\n";
    }
    return text;
}

class ReplicaCopy : public ToolTest {
protected:
    void make_source(int people = 60) {
        fx_ = zepa::testing::build_dod_fixture(dir_ + "/s", std::string(kDescription) + data_lines(people));
        ASSERT_TRUE(fx_.ok()) << fx_.message;
        // Byte strings, some longer than a block.
        int err = 0;
        TREECB* t = TreeOpen(&err, fx_.data_path.c_str(), 'o');
        ASSERT_NE(t, nullptr) << err;
        int32_t pers = fx_.numbers.at("PERS"), note = fx_.numbers.at("NOTE");
        for (int32_t i = 1; i <= people; ++i) {
            int32_t id = i * 7;
            Bytes b = pattern(static_cast<size_t>(100 + (i * 337) % 3000), i);
            TREE_BYTES pair{static_cast<int32_t>(b.size()), b.data()};
            ASSERT_GE(TreeSGLVL(t, 0), -8);
            ASSERT_EQ(TreeSK(t, Dn_Key, 24, TREE_T_INT, &pers), 0);
            ASSERT_EQ(TreeSK(t, Dn_Key, 24, TREE_T_INT, &id), 0);
            ASSERT_EQ(TreeSK(t, Dn_Key, 24, TREE_T_INT, &note), 0);
            ASSERT_GE(TreeSD(t, 21, Upd_Dat, TREE_T_BYTES, &pair), -8);
        }
        ASSERT_EQ(TreeClose(t), 0);
    }
    bool leftovers() const {
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().filename().string().rfind("!delete!", 0) == 0) return true;
        return false;
    }
    zepa::testing::DodFixture fx_;
};

TEST_F(ReplicaCopy, CopyEqualsTheSourceAndPassesTheChecker) {
    make_source();
    const auto before = walk_tree("s.tre");
    ASSERT_GT(before.size(), 400u);
    const RunResult r = run_tool("Replica", {"-s0", "s.dod", "s.tre", "d.tre"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find(" OK\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Copiing"), std::string::npos) << r.out;
    EXPECT_EQ(walk_tree("d.tre"), before);
    const RunResult chk = run_tool("zpChk", {"-p", "-b", "d.tre", "s.dod"});
    EXPECT_EQ(chk.exit_code, 0) << chk.out;
    EXPECT_FALSE(leftovers());

    // Four file arguments, the description named twice.
    const RunResult four = run_tool("Replica", {"s.dod", "s.tre", "s.dod", "e.tre"});
    ASSERT_EQ(four.exit_code, 0) << four.out;
    EXPECT_EQ(walk_tree("e.tre"), before);
}

TEST_F(ReplicaCopy, InPlaceRebuildKeepsTheContentAndLeavesNothingBehind) {
    make_source();
    const auto before = walk_tree("s.tre");
    const RunResult r = run_tool("Replica", {"-s1", "s.dod", "s.tre"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(walk_tree("s.tre"), before);
    EXPECT_FALSE(leftovers());
    // The spinner turns at every other vertex.
    EXPECT_NE(r.out.find("\nCopiing in progress ...  \b-\b\\\b|\b/"), std::string::npos) << r.out.substr(0, 80);
    const RunResult chk = run_tool("zpChk", {"-p", "-b", "s.tre", "s.dod"});
    EXPECT_EQ(chk.exit_code, 0) << chk.out;

    // Through a second name of the same file as well.
    std::filesystem::create_symlink("s.tre", "link.tre");
    const RunResult link = run_tool("Replica", {"s.dod", "s.tre", "link.tre"});
    ASSERT_EQ(link.exit_code, 0) << link.out;
    EXPECT_TRUE(std::filesystem::is_symlink("link.tre"));
    EXPECT_EQ(walk_tree("s.tre"), before);
    EXPECT_FALSE(leftovers());
}

TEST_F(ReplicaCopy, FailedCopyLeavesTheDestinationAsItWas) {
    make_source(5);
    write_file("d.tre", Bytes{'k', 'e', 'e', 'p'});
    const RunResult r = run_tool("Replica", {"s.dod", "s.tre", "none.dod", "d.tre"});
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find(" Errcode = "), std::string::npos) << r.out;
    EXPECT_EQ(read_file("d.tre"), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(leftovers());
}

TEST_F(ReplicaCopy, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string text;
    } cases[] = {
        {{}, 0, "Usage:\n   Replica [-r]"},
        {{"-h"}, 0, " OK\n"},
        {{"-v55"}, 0, "=(R55)=  Replica  Version 2.10+  ZEPA  Version 5.72"},
        {{"-q", "a", "b"}, 1, "\nReplica ERROR: Bad command line\n"},
        {{"only.dod"}, 1, " Errcode = 1\n"},
        {{"s.dod", "missing.tre", "d.tre"}, 102, "ERROR by reading file"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_tool("Replica", c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
}

}  // namespace
