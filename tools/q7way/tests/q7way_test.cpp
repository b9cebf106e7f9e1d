// q7way through its command line: key literals, the address of a path
// that crosses reference hops, the block dump by the DA-file utility, the
// description lookups and the usage cases.
#include <algorithm>
#include <regex>
#include <sstream>

#include "way_key.h"
#include "zpchk/tests/tree_files.h"
#include "dod_fixture.h"

namespace {

using namespace tooltest;
using zepa::way::way_parse_key;
using zepa::way::way_show_key;

// A leading digit makes a number: a long in C notation, so 012 is octal (8 + 2 = 10), or a double
// once there is a decimal point, so 0.5 is not octal. A minus sign is no digit, so -5 stays text
// and a negative long needs the L prefix. The apostrophe after a type letter is optional for L and
// D, but without it Tom is plain text.
TEST(WayKey, LiteralsTakeTheirTypeFromTheirFirstCharacters) {
    struct Case {
        const char* arg;
        const char* shown;
    } cases[] = {
        {"'ABC", "T=ABC"},     {"T'xyz", "T=xyz"},   {"12", "L=12"},       {"012", "L=10"},
        {"0x1F", "L=31"},      {"12.5", "D=12.5"},   {"0.5", "D=0.5"},     {"-5", "T=-5"},
        {"L-5", "L=-5"},       {"L'7", "L=7"},       {"D1.5", "D=1.5"},    {"d'2", "D=2"},
        {"F0.25", "F=0.25"},   {"plain", "T=plain"}, {"Tom", "T=Tom"},
    };
    for (const Case& c : cases) {
        zepa::way::WayKey k = way_parse_key(c.arg);
        EXPECT_EQ(way_show_key(k.type, k.value()), c.shown) << c.arg;
    }
}

TEST(WayKey, WindowsLettersBecomeDosLetters) {
    // 0xC0 (A) -> 0x80, 0xF0 (r) -> 0xE0, 0xA8 (YO) -> 0xF0, 0xB8 (yo) -> 0xF1.
    const std::string arg = std::string("'w'") + "\xC0\xEF\xF0\xFF\xA8\xB8z";
    // The two letter ranges shift by different amounts, and both ends of each are tried: 0xC0 to
    // 0xEF drop by 0x40 (0xEF -> 0xAF), 0xF0 to 0xFF by 0x10 (0xFF -> 0xEF). The z must come
    // through unchanged.
    EXPECT_EQ(way_parse_key(arg).text, "\x80\xAF\xE0\xEF\xF0\xF1z");
    EXPECT_EQ(way_parse_key("'W'abc").text, "abc");
}

// The tree is built in this process through the engine, then read by the tool as a separate run
// under the same relative name, so it must be closed before the tool starts.
class Q7Way : public ToolTest {
protected:
    // 'ABC after 200 other texts, 12 after 1000 longs, 1.5 after 600
    // doubles, in 1024-byte blocks: each level of the path spans blocks.
    void make_path_tree() {
        // Set before TreeOpen creates the file; with larger blocks the levels might fit in one
        // block and leave no hops to test.
        q7daPrm(DAPRM_SET_BLOCK, 1024);
        int err = 0;
        TREECB* h = TreeOpen(&err, "path.tre", 's');
        ASSERT_NE(h, nullptr) << err;
        // AAA000 to AAA199 all sort before ABC, so the path key ends up last in its level.
        for (int i = 0; i < 200; ++i) {
            char k[16];
            std::snprintf(k, sizeof k, "AAA%03d", i);
            // Each insertion starts again from level 0, since the one before may have moved the
            // position down. Results down to -8 are accepted here; only lower ones count as
            // failures.
            ASSERT_GE(TreeSGLVL(h, 0), -8);
            ASSERT_GE(put_child(h, TREE_T_TEXT, k, TREE_T_TEXT, k), -8);
        }
        ASSERT_GE(TreeSGLVL(h, 0), -8);
        char abc[] = "ABC";
        ASSERT_GE(enter_child(h, TREE_T_TEXT, abc), -8);
        // 12 has to come last: the doubles below are hung under the vertex this loop leaves
        // current, and nothing looks 12 up again. The keys -1000 to 11 put 1012 entries before it.
        for (int32_t k = -1000; k <= 12; ++k) {
            ASSERT_GE(TreeSGLVL(h, 1), -8);
            int32_t d = k * 7;  // 12 gets a subtree, so no data
            ASSERT_GE(k == 12 ? put_child(h, TREE_T_INT, &k, TREE_T_NONE, nullptr)
                              : put_child(h, TREE_T_INT, &k, TREE_T_INT, &d), -8);
        }
        // Keys rise by one from -598.5 to 0.5 at i = 599, then 1.5. Halves are exact in binary, so
        // the D1.5 typed on the command line can match the stored key exactly.
        for (int i = 0; i <= 600; ++i) {
            ASSERT_GE(TreeSGLVL(h, 2), -8);
            double k = i == 600 ? 1.5 : -598.5 + i;
            char d[8] = "x";
            ASSERT_GE(put_child(h, TREE_T_DOUBLE, &k, TREE_T_TEXT, d), -8);
        }
        ASSERT_EQ(TreeClose(h), 0);
    }
};

// The "#block-offset" pairs of one address line.
std::vector<long> blocks_in(const std::string& line) {
    std::vector<long> out;
    // Mirrors the "#%ld-%04X" of way_address_text, capital hex digits included; a change of format
    // there must be made here too. Only the block number is kept.
    static const std::regex pair("#(\\d+)-([0-9A-F]{4})");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), pair); it != std::sregex_iterator(); ++it)
        out.push_back(std::stol((*it)[1]));
    return out;
}

TEST_F(Q7Way, PathOverReferenceHopsPrintsEachLevelAndDumpsItsBlocks) {
    make_path_tree();
    const RunResult r = run_tool("q7way", {"t", "-b", "path.tre", "'ABC", "12", "D1.5"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::vector<long> named;
    int levels = 0;
    size_t hops = 0;
    // The address stands on the line after its "Lvl: " line, so the last line is never taken as a
    // heading.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("Lvl: ", 0) != 0) continue;
        ++levels;
        const auto b = blocks_in(lines[i + 1]);
        EXPECT_FALSE(b.empty()) << lines[i];
        // The last pair is the vertex itself and those before it are reference hops: three pairs
        // on a line add two hops.
        hops += b.size() - 1;
        named.insert(named.end(), b.begin(), b.end());
    }
    EXPECT_EQ(levels, 3) << r.out;
    EXPECT_NE(r.out.find("Lvl: 01  Key: T=ABC"), std::string::npos);
    EXPECT_NE(r.out.find("Lvl: 02  Key: L=12"), std::string::npos);
    EXPECT_NE(r.out.find("Lvl: 03  Key: D=1.5"), std::string::npos);
    EXPECT_GE(hops, 2u) << r.out;
    // Every block named in an address was dumped once, the root block first.
    std::vector<long> dumped;
    static const std::regex used("used #(\\d+)");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), used); it != std::sregex_iterator(); ++it)
        dumped.push_back(std::stol((*it)[1]));
    // An assertion that ends the test, because front() on an empty vector is undefined.
    ASSERT_FALSE(dumped.empty()) << r.out;
    EXPECT_EQ(dumped.front(), 1);
    // Levels that meet in one block name it more than once, yet way_path_blocks merges equal
    // neighbours, so the count must be exactly one.
    for (long b : named) EXPECT_EQ(std::count(dumped.begin(), dumped.end(), b), 1) << b;
}

TEST_F(Q7Way, DumpPassesTheNameAsOneArgumentAndSkipsANameTheUtilityWouldChange) {
    make_path_tree();
    // A name that a shell would split or run arrives as one file name.
    const std::string odd = "x;touch pwned;$(touch pwned2).tre";
    // The name holds a dot, so it passes the extension check and really reaches the utility. Had a
    // shell seen it, the touch commands would have left the two files looked for below.
    std::filesystem::copy_file("path.tre", odd);
    const RunResult r = run_tool("q7way", {"t", "-b", odd, "'ABC"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The space after the number keeps #10 and the like from matching.
    EXPECT_NE(r.out.find("used #1 "), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned2"));
    // Without an extension the utility would read "path.tre" instead.
    std::filesystem::copy_file("path.tre", "noext");
    const RunResult n = run_tool("q7way", {"t", "-b", "noext", "'ABC"});
    // A skipped dump is only reported; the result of the key search still decides the exit code.
    EXPECT_EQ(n.exit_code, 0) << n.out;
    EXPECT_NE(n.out.find("No block dump"), std::string::npos) << n.out;
    EXPECT_EQ(n.out.find("used #"), std::string::npos) << n.out;
}

TEST_F(Q7Way, MissingKeyEndsWithTheEngineResult) {
    make_path_tree();
    // 99999 lies beyond the largest key, 12. Its heading is expected all the same, so the user
    // sees which key failed.
    const RunResult r = run_tool("q7way", {"t", "path.tre", "'ABC", "99999"});
    EXPECT_NE(r.out.find("Lvl: 02  Key: L=99999"), std::string::npos) << r.out;
    // Codes -1 to -127 become 255 to 129, which keeps them apart from the 1 of the usage text.
    EXPECT_GT(r.exit_code, 128) << r.out;  // a negative result, as 256 + code
    EXPECT_NE(r.exit_code, 0);
    const RunResult missing = run_tool("q7way", {"t", "none.tre", "'A"});
    EXPECT_GT(missing.exit_code, 128) << missing.out;
}

TEST_F(Q7Way, DescriptionNumbersAndNames) {
    // NAME appears twice, under two parents.
    const auto fx = zepa::testing::build_dod_fixture(dir_ + "/d", R"(
PERS a
  PER s
    ID i K
    NAME t
ORG s
  NAME t
)");
    ASSERT_TRUE(fx.ok()) << fx.message;
    const int pers = fx.numbers.at("PERS"), id = fx.numbers.at("ID");
    const RunResult dk = run_tool("q7way", {"dk", fx.dod_path, std::to_string(pers), std::to_string(id), "9999"});
    char line[64];
    // Numbers are left-aligned in five columns and followed by two spaces, which is why the
    // unknown 9999 below has three spaces before its question marks.
    std::snprintf(line, sizeof line, "\n#%-5d  PERS", pers);
    EXPECT_NE(dk.out.find(line), std::string::npos) << dk.out;
    std::snprintf(line, sizeof line, "\n#%-5d  ID", id);
    EXPECT_NE(dk.out.find(line), std::string::npos) << dk.out;
    EXPECT_NE(dk.out.find("\n#9999   ???"), std::string::npos) << dk.out;

    const RunResult kd = run_tool("q7way", {"kd", fx.dod_path, "NAME", "'ID"});
    EXPECT_NE(kd.out.find("\nKey: NAME\n"), std::string::npos) << kd.out;
    EXPECT_NE(kd.out.find("\nKey: ID\n"), std::string::npos) << kd.out;
    // Each match is a vertex number with its parent's number in brackets.
    std::regex pair("   #(\\d+) \\((\\d+)\\)\n");
    std::vector<std::pair<int, int>> pairs;
    for (auto it = std::sregex_iterator(kd.out.begin(), kd.out.end(), pair); it != std::sregex_iterator(); ++it)
        pairs.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
    EXPECT_NE(std::find(pairs.begin(), pairs.end(), std::make_pair(fx.numbers.at("ID"), fx.numbers.at("PER"))),
              pairs.end()) << kd.out;
    EXPECT_NE(std::find(pairs.begin(), pairs.end(), std::make_pair(fx.numbers.at("NAME"), fx.numbers.at("ORG"))),
              pairs.end()) << kd.out;
    // ID gives one pair and NAME two, one under PER and one under ORG.
    EXPECT_GE(pairs.size(), 3u) << kd.out;

    const RunResult notdod = run_tool("q7way", {"dk", "none.dod", "1"});
    EXPECT_GT(notdod.exit_code, 128) << notdod.out;
}

#if WAY_ACS
TEST_F(Q7Way, AccessPathPrintsTheDataTreeKeysOfEachStep) {
    const auto fx = zepa::testing::build_dod_fixture(dir_ + "/p", R"(
PERS a
  PER s
    ID i K
    NAME t
%data
PERS[7]/NAME = Smith
PERS[9]/NAME = Jones
)");
    ASSERT_TRUE(fx.ok()) << fx.message;
    // The key 9 picks the second PERS record, and the NAME step must then continue from there.
    const RunResult r = run_tool("q7way", {"a", "-b", fx.data_path, fx.dod_path, "'PERS", "9", "'NAME"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Lvl: 01  aLvl: "), std::string::npos) << r.out;
    // Keys are listed deepest first, so the number of NAME from the description follows its
    // heading directly. This ties the access path to the key really stored in the data tree.
    EXPECT_NE(r.out.find("Key: T=NAME\n   Tree Key: L=" + std::to_string(fx.numbers.at("NAME"))), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Tree Key: L=9\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("used #1 "), std::string::npos) << r.out;

    // 8 falls between the stored 7 and 9: the first step succeeds, the second prints its heading
    // and fails.
    const RunResult missing = run_tool("q7way", {"a", fx.data_path, fx.dod_path, "'PERS", "8"});
    EXPECT_NE(missing.out.find("Lvl: 02"), std::string::npos) << missing.out;
    EXPECT_GT(missing.exit_code, 128) << missing.out;
}
#endif

// Each command is tried one argument short, and -b must not count as a file or key. The exit code
// 1 also shows that the arguments are checked before a file is opened, as a failed open gives a
// code above 128.
TEST_F(Q7Way, UsageCases) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"x"}, {"dk", "a.dod"}, {"kd", "a.dod"}, {"t", "a.tre"}, {"t", "-b", "a.tre"}, {"a", "a.tre", "a.dod"},
    };
    for (const auto& c : cases) {
        const RunResult r = run_tool("q7way", c);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find("q7way  version 1.0"), std::string::npos) << r.out;
    }
}

}  // namespace
