// The operation trace (the exact TRACE_LINE layout that the replayer reads)
// and the error report's switches.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine_params.h"
#include "tree_fixture.h"

namespace tree_test {
namespace {

// Runs short sequences of operations on small tree images and compares the text left in trace()
// and debug(), and the calls of an error hook, with the expected ones. open_traced writes and
// opens an image and only then sets the trace switches, so a trace begins with the test's own
// first operation. A test that wants no CLOSE line sets trace to 0 before TreeClose. The hook
// leaves its last call in globals, and the count must be set back to 0 before a step that checks
// it afresh.
int g_hook_calls = 0;
std::string g_hook_module;
int g_hook_code = 0;
int count_hook(const char* module, int code) {
    ++g_hook_calls;
    g_hook_module = module;
    g_hook_code = code;
    return 0;
}

class TreeTrace : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        // Only the count is reset. The module and code keep the values of the last call, so they
        // mean something only once the count shows a new one.
        g_hook_calls = 0;
        q7SetErrHook(count_hook);
    }
    void TearDown() override {
        q7SetErrHook(nullptr);
        TreeTest::TearDown();
    }

    TREECB* open_traced(const Bytes& level1, int switches, const char* name = "T1") {
        TreeImage img(2048);
        img.set_root(level1);
        img.write(path("t.tre"));
        TREECB* h = open("t.tre", 'o');
        EXPECT_NE(h, nullptr);
        if (h != nullptr) {
            std::strcpy(h->trace_name, name);
            h->trace = static_cast<uint8_t>(switches);
        }
        return h;
    }
};

TEST_F(TreeTrace, LinesOfAShortRun) {
    Bytes level = vertex(ktext("abc"), dint(5));
    append(level, vertex(ktext("a\"b\\c\td"), dtext("x\ny")));
    append(level, byte_data(ktext("z"), Bytes{0x01, 0xAB}, 2022));
    TREECB* h = open_traced(level, 1);
    ASSERT_NE(h, nullptr);
    char key[] = "abc";
    EXPECT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_TEXT, key), 0);
    EXPECT_EQ(TreeS(h, Lvl_Nxt, 24), 0);
    int32_t level_no = 0;
    char buf[256];
    // Key and data share one buffer, which the trace does not mind: it takes both values from the
    // block, not from the caller's memory. Code 21 itself writes no line, so only Rd_Vrt appears.
    EXPECT_EQ(TreeSKD(h, 21, Rd_Vrt, TREE_T_TEXT, buf, TREE_T_TEXT, buf), 0);
    EXPECT_EQ(TreeS(h, Lvl_Nxt, 24), 0);
    EXPECT_EQ(TreeS(h, Lvl_Nxt, 24), -4);
    char miss[] = "b";
    // Off a vertex the line shows the operation's input values even without switch 2, hence kt="b"
    // after PSEUDO (G_A). Lvl_Nxt takes no key, so its G_E line has none.
    EXPECT_EQ(TreeSK(h, Lvl_Key, 24, TREE_T_TEXT, miss), -2);
    EXPECT_EQ(TreeSD(h, Up_Loc, 24, TREE_T_INT, &level_no), 0);
    EXPECT_EQ(TreeS(h, Up_Stk, 24), -20);
    EXPECT_EQ(TreeClose(h), 0);
    // Blanks before the level number are one per local level plus one from the format, after the
    // name is padded to seven: "Dn_Key" gets three at level 1, "Up_Loc" two at level 0. Message
    // 119 is 102 plus the data code of the root vertex, which prints as STRUCT once the message
    // library is in use.
    const std::string expected =
        "TREE: T1       GO Dn_Key   01 SL=01  kt=\"abc\" di=5\n"
        "TREE: T1       GO Lvl_Nxt  01 SL=01  kt=\"a\\\"b\\\\c\\td\" dt=\"x\\ny\"\n"
        "TREE: T1          Rd_Vrt   01 SL=01  kt=\"a\\\"b\\\\c\\td\" dt=\"x\\ny\"\n"
        "TREE: T1       GO Lvl_Nxt  01 SL=01  kt=\"z\" dx=01AB\n"
        "TREE: T1       GO Lvl_Nxt  01 SL=01  PSEUDO (G_E)\n"
        "TREE: T1       GO Lvl_Key  01 SL=01  PSEUDO (G_A) kt=\"b\"\n"
        "TREE: T1       GO Up_Loc  00 SL=00  kt=\"ZEPA  Version 5.72  11.02.2013\" Message #119 file 'q7tr'\n"
        "TREE: T1       GO Up_Stk  00 SL=00  kt=\"ZEPA  Version 5.72  11.02.2013\" Message #119 file 'q7tr'\n"
        "Message #20 file 'q7tr'\n"
        "TREE: T1          CLOSE   " + path("t.tre") + "\n";
    EXPECT_EQ(trace(), expected);
}

TEST_F(TreeTrace, InputValuesAddressesAndTheCursorDump) {
    // Level 1 in a continuation block behind a reference.
    TreeImage img(2048);
    // The block number is needed before the root is built, because the reference in the root must
    // name it.
    const int32_t b = img.reserve();
    img.set_run(b, vertex(kint(7), dint(-3)), 0xB1);
    img.set_root(ref(kint(7), b, 2048));
    img.write(path("t.tre"));
    TREECB* h = open("t.tre", 'o');
    ASSERT_NE(h, nullptr);
    std::strcpy(h->trace_name, "LONGNAME12");
    // Switch 8 adds the addresses, 2 repeats the input key after the vertex, and 4 dumps the
    // stack. The vertex is at offset 0 of block 2, and the stack line shows the reference it was
    // reached through, at offset 34 of block 1. The name is cut to eight characters.
    h->trace = 1 | 2 | 4 | 8;
    int32_t key = 7;
    EXPECT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_INT, &key), 0);
    h->trace = 0;
    TreeClose(h);
    EXPECT_EQ(trace(),
              "TREE: LONGNAME GO Dn_Key   01 SL=01  ki=7 di=-3  Ad=(2,0:0) ki=7\n"
              "  STACK :\n"
              " ->: ki=7 Message #130 file 'q7tr'  Ad=(1,34:34)\n");
}

TEST_F(TreeTrace, DuplicatePairLines) {
    TREECB* h = open_traced(vertex(kint(1), dint(1)), 1);
    ASSERT_NE(h, nullptr);
    TREECB* d = nullptr;
    ASSERT_EQ(TreeDUP(h, &d), 0);
    // Copied before TreeDLT removes the duplicate, since both expected lines need it. Only its
    // first four characters are fixed here; the rest is taken as found.
    const std::string name = d->trace_name;
    EXPECT_EQ(name.substr(0, 4), "C1py");  // C, the source name's second character, py
    ASSERT_EQ(TreeDLT(h, &d), 0);
    h->trace = 0;
    TreeClose(h);
    char padded[16];
    std::snprintf(padded, sizeof padded, "%-8.8s", name.c_str());
    EXPECT_EQ(trace(), "TREE: T1          Dup_Prc  " + std::string(padded) + "\n" +
                           "TREE: T1          Rem_Cpy  " + std::string(padded) + "\n");
}

TEST_F(TreeTrace, IndentationStopsAtSevenLevels) {
    Bytes inner = vertex(kint(10), dnone());
    for (int k = 9; k >= 1; --k) inner = subtree(kint(k), inner);
    TREECB* h = open_traced(inner, 0);
    ASSERT_NE(h, nullptr);
    // Nine untraced steps end on key 9 at level 9. The traced tenth reaches level 10, where the
    // indentation is held at 7 blanks, so eight stand before "10" with the one from the format.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    h->trace = 1;
    EXPECT_EQ(TreeS(h, Dn_Frst, 24), 0);
    h->trace = 0;
    EXPECT_EQ(trace(), "TREE: T1       GO Dn_Frst        10 SL=10  ki=10 Message #102 file 'q7tr'\n");
    TreeClose(h);
}

TEST_F(TreeTrace, TracingChangesNoResult) {
    Bytes level;
    for (int k = 1; k <= 5; ++k) append(level, vertex(kint(k * 2), dint(k)));
    std::vector<int> results[2];
    for (int traced = 0; traced < 2; ++traced) {
        // Each pass writes the image anew, so the Del_Vrt of the first cannot affect the second.
        TREECB* h = open_traced(level, traced != 0 ? 1 | 2 | 4 | 8 : 0);
        ASSERT_NE(h, nullptr);
        int32_t k = 5;
        results[traced].push_back(TreeSK(h, Dn_Key, 24, TREE_T_INT, &k));
        results[traced].push_back(TreeS(h, Lvl_Nxt, 24));
        results[traced].push_back(TreeS(h, Dn_Frst, 24));
        results[traced].push_back(TreeS(h, Lvl_Pvs, 24));
        results[traced].push_back(TreeS(h, 21, Del_Vrt));
        // The integer is passed as text: on a little-endian machine 3 is the bytes 03 00 00 00, a
        // one-character string. The value must contain a zero byte, or reading it as text would
        // run past k.
        k = 3;
        results[traced].push_back(TreeSK(h, Lvl_Key, 24, TREE_T_TEXT, &k));
        TreeClose(h);
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(TreeTrace, ReportSwitches) {
    const Bytes level = vertex(ktext("d"), dtext("x"));
    TREECB* h = open_traced(level, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    // Switch 1: errors -15..-50 give the text and the hook.
    EXPECT_EQ(TreeS(h, Dn_Frst, 24), -26);
    EXPECT_EQ(g_hook_calls, 1);
    EXPECT_EQ(g_hook_module, "TREE");
    EXPECT_EQ(g_hook_code, -26);
    EXPECT_NE(debug().find("Message #26 file 'q7tr'"), std::string::npos);
    // The failed descent still moved the cursor down a level, in state G_S. Without this step up,
    // the next Dn_Frst would not start from the vertex "d" and give -26 again.
    TreeS(h, Up_Stk, 24);
    // Switch 0: nothing.
    ui_->clear();
    g_hook_calls = 0;
    h->report = 0;
    EXPECT_EQ(TreeS(h, Dn_Frst, 24), -26);
    EXPECT_EQ(g_hook_calls, 0);
    EXPECT_EQ(debug(), "");
    TreeS(h, Up_Stk, 24);
    // Silent: the hook without the text.
    h->report = 1;
    // The flag belongs to the whole engine, not to the handle, so it is cleared right after the
    // one call it is meant for.
    zepa::eng().flags.fetch_or(Q7FLAG_SILENT);
    EXPECT_EQ(TreeS(h, Dn_Frst, 24), -26);
    zepa::eng().flags.fetch_and(~Q7FLAG_SILENT);
    EXPECT_EQ(g_hook_calls, 1);
    EXPECT_EQ(debug(), "");
    TreeS(h, Up_Stk, 24);
    // The expected error: neither.
    g_hook_calls = 0;
    // The expected error is also set outside the handle, and 0 clears it before the later steps.
    q7daPrm(DAPRM_SET_EXPECTED, -26);
    EXPECT_EQ(TreeS(h, Dn_Frst, 24), -26);
    q7daPrm(DAPRM_SET_EXPECTED, 0);
    EXPECT_EQ(g_hook_calls, 0);
    EXPECT_EQ(debug(), "");
    TreeS(h, Up_Stk, 24);
    // Switch 4: cursor states too.
    h->report = 4;
    EXPECT_EQ(TreeS(h, Lvl_Nxt, 24), -4);
    EXPECT_EQ(g_hook_calls, 1);
    EXPECT_EQ(g_hook_code, -4);
    // A bad handle is reported whatever the switches.
    g_hook_calls = 0;
    // With no handle there are no report switches to read, yet the hook is still called.
    EXPECT_EQ(TreeS(nullptr, 15, 24), -19);
    EXPECT_EQ(g_hook_calls, 1);
    TreeClose(h);
}

// With the system's message library: the texts' conversions match what the
// report and the trace pass, and an error text ends its own line.
TEST_F(TreeTrace, TextsFromTheMessageLibrary) {
    // The message library is looked for under the build directory, so without that variable the
    // test is skipped rather than failed.
    const char* build = std::getenv("ZEPA_BUILD_DIR");
    if (build == nullptr) GTEST_SKIP() << "run through ctest";
    ::setenv("ZEPA", (std::string(build) + "/bin").c_str(), 1);
    zepa::eng().flags.fetch_and(~Q7FLAG_NO_MSGLIB);
    TREECB* h = open_traced(vertex(ktext("d"), dtext("x")), 1);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    EXPECT_EQ(TreeS(h, Dn_Frst, 24), -26);
    EXPECT_EQ(TreeS(h, Up_Stk, 24), 0);
    EXPECT_EQ(TreeS(h, Up_Stk, 24), 0);
    h->trace = 0;
    TreeClose(h);
    EXPECT_NE(debug().find("Error -26: the vertex has data, not a subtree"), std::string::npos) << debug();
    // The error text brings its own newline and put_result_text adds one only where it is missing,
    // so no blank line follows it. The G_S line stands at level 2, and the two steps up return to
    // levels 1 and 0.
    EXPECT_EQ(trace(),
              "TREE: T1       GO Dn_Frst  01 SL=01  kt=\"d\" dt=\"x\"\n"
              "TREE: T1       GO Dn_Frst   02 SL=02  PSEUDO (G_S)\n"
              "Error -26: the vertex has data, not a subtree\n"
              "TREE: T1       GO Up_Stk   01 SL=01  kt=\"d\" dt=\"x\"\n"
              "TREE: T1       GO Up_Stk  00 SL=00  kt=\"ZEPA  Version 5.72  11.02.2013\" STRUCT\n");
}

}  // namespace
}  // namespace tree_test
