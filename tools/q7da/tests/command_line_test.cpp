// The command line: usage, bad command lines, verbosity 0, missing files.
#include "q7da_fixture.h"

namespace q7test {
namespace {

struct CliCase {
    std::vector<std::string> args;
    int rc;
    const char* expected;  // a part of the output, or "" for no output at all
};

// GoogleTest finds this by argument-dependent lookup and prints the arguments of a failing case
// instead of its raw bytes.
void PrintTo(const CliCase& c, std::ostream* os) {
    for (const std::string& a : c.args) *os << a << ' ';
}

class CommandLineTest : public Q7daTest, public ::testing::WithParamInterface<CliCase> {};

TEST_P(CommandLineTest, ExitCodeAndText) {
    // Written for every case, so a name "t" that gets the default extension leads to an existing
    // file and a failure comes from the command line itself.
    sample_tree().write(path("t.tre"));
    const CliCase& c = GetParam();
    const RunResult r = q7da(c.args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.rc, c.rc) << r.out;
    // Searching for an empty text would succeed in any output, so a silent run needs an exact
    // comparison.
    if (*c.expected == '\0') {
        EXPECT_EQ(r.out, "");
    } else {
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    }
}

// Several rows differ in one point only. "-r1:2" is a well-formed range but is refused for fix,
// "-x" is refused for comp, and "-r1:x" fails in the number after the colon. "fix a b c" fails at
// its third name, before files are counted. "missing" is reported as missing.tre, while
// "missing.dat" keeps its own extension. The mixed-case rows show that both the command word and
// the option letter ignore case.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(CliCase{{}, 0, "\nUsage:\n   q7da Comp [-Vn] dafile1[.tre] dafile2[.tre]\n"},
                      CliCase{{"HeLp"}, 0, "   q7da Help\n"},
                      CliCase{{"version"}, 0, "\n=(R55)=  q7DA+  Version 2.12  ZEPA  Version 5.72  11.02.2013\n"},
                      CliCase{{"fix", "a", "b", "c"}, 11, "\nq7da ERROR: Bad command line\n\nUsage:"},
                      CliCase{{"comp", "-x", "t", "t"}, 11, "Bad command line"},
                      CliCase{{"comp", "t"}, 11, "Bad command line"},
                      CliCase{{"sjon", "t"}, 11, "Bad command line"},
                      CliCase{{"frobnicate", "t"}, 11, "Bad command line"},
                      CliCase{{"dump", "-q", "t"}, 11, "Bad command line"},
                      CliCase{{"fix", "-r1:2", "t"}, 11, "Bad command line"},
                      CliCase{{"dump", "-r1:x", "t"}, 11, "Bad command line"},
                      CliCase{{"dump", "-vx", "t"}, 11, "Bad command line"},
                      CliCase{{"dump", "-v0", "t"}, 0, ""},
                      CliCase{{"DUMP", "-V1", "t"}, 0, "\nZEPA DA file: t.tre\n"},
                      CliCase{{"d", "missing"}, 14, "\nq7da ERROR: Can't open file: missing.tre\n"},
                      CliCase{{"c", "t", "missing.dat"}, 14, "Can't open file: missing.dat"}));

}  // namespace
}  // namespace q7test
