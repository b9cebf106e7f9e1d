// Rerun through its command line: a trace recorded by a program that uses
// the engine is replayed on a copy of the starting file, and the two files
// and the two traces are compared.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "q7zepa32.h"
#include "attach.h"
#include "child_program.h"
#include "scratch_dir.h"
#include "server_fixture.h"


namespace {

namespace fs = std::filesystem;

using Outcome = zepa::testing::ProgramResult;

std::string program(const char* name) {
    const char* dir = std::getenv("ZEPA_BUILD_DIR");
    return std::string(dir != nullptr ? dir : "..") + "/bin/" + name;
}

// Runs a program of the build without a terminal, with standard input empty,
// in the current directory; standard error goes with the output.
Outcome run(const char* name, const std::vector<std::string>& args) {
    zepa::testing::ProgramOptions o;
    o.err = zepa::testing::ChildStderr::Merge;
    return zepa::testing::run_program(program(name), args, o);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The "TREE:" lines of a trace, CR removed, the file name of CLOSE lines cut
// (the two runs work on files in different directories).
std::vector<std::string> tree_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, 5, "TREE:") != 0) continue;
        const size_t close = line.find("CLOSE   ");
        if (close != std::string::npos) line.resize(close + 5);
        out.push_back(line);
    }
    return out;
}

// A trace line as the engine writes it: identifier, op and level.
std::string line(const char* ident, bool nav, const char* op, int level, const std::string& rest = "") {
    char head[96];
    std::snprintf(head, sizeof head, "TREE: %-8.8s%s %-7s%*s %02d SL=%02d ", ident, nav ? " GO" : "   ", op,
                  level > 7 ? 7 : level, "", level, level);
    return std::string(head) + rest + "\n";
}

// An open line of the replayer (command files and hand-made traces).
std::string open_line(const char* ident, const char* mode, const std::string& file) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "TREE: %-8.8s    OPEN    %s %s\n", ident, mode, file.c_str());
    return buf;
}

// Runs `body` in a child process with the engine attached, then detaches
// (which closes the trace file "zepa.trc" in the current directory).
template <class F>
void in_child(F body) {
    const pid_t pid = fork();
    if (pid == 0) {
        zepa::dll_attach();
        const int rc = body();
        zepa::dll_detach();
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

class RerunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The message library beside the programs, for the recording child too.
        setenv("ZEPA", program("").c_str(), 1);
        ASSERT_TRUE(scratch_.enter("rerun"));
        fs::create_directory("rec");
        fs::create_directory("rep");
    }
    zepa::testing::ScratchDir scratch_;
};

// A new Tree file "db.tre" in both directories (the replay's starting copy).
void make_start_files() {
    in_child([] {
        int err = 0;
        TREECB* h = TreeOpen(&err, "rec/db.tre", 'c');
        if (h == nullptr || TreeClose(h) != 0) return 1;
        return 0;
    });
    fs::copy_file("rec/db.tre", "rep/db.tre");
}

// The recorded program: inserts on two levels, key searches, data
// rewrites, a duplicate, a transaction and a refused insert.
int record_program() {
    int err = 0;
    TREECB* h = TreeOpen(&err, "db.tre", 'o');
    if (h == nullptr) return 2;
    std::snprintf(h->trace_name, sizeof h->trace_name, "T1");
    h->trace = 1;
    if (TreeS(h, Dn_Frst, 24) < -8) return 12;
    char key[32];
    for (int32_t i = 1; i <= 40; ++i) {
        std::snprintf(key, sizeof key, "key %02d \"quoted\"", static_cast<int>(i));
        if (TreeSKD(h, Lvl_Key, Wrt_Vrt, TREE_T_TEXT, key, TREE_T_INT, &i) < -8) return 3;
    }
    int32_t sub = 7;
    if (TreeSK(h, Lvl_Key, Wrt_Key, TREE_T_TEXT, const_cast<char*>("parent")) < -8) return 13;
    if (TreeSK(h, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("parent")) < -8) return 4;
    for (int32_t i = 0; i < 30; ++i) {
        const double d = i * 0.5;
        if (TreeSKD(h, Lvl_Key, Wrt_Vrt, TREE_T_INT, &i, TREE_T_DOUBLE, const_cast<double*>(&d)) < -8) return 5;
    }
    TreeSKD(h, Lvl_Key, Wrt_Vrt, TREE_T_INT, &sub, TREE_T_INT, &sub);  // -36: the key exists
    TREECB* dup = nullptr;
    if (TreeDUP(h, &dup) < -8) return 6;
    TreeS(dup, Lvl_Frs, 24);
    TreeS(dup, Lvl_Nxt, 24);
    if (TreeDLT(h, &dup) < -8) return 7;
    if (q7TransBegin('w', 0, h, nullptr) != 0) return 8;
    int32_t v = 99;
    TreeSK(h, Lvl_Key, 24, TREE_T_INT, &sub);
    if (TreeSD(h, 21, Upd_Dat, TREE_T_INT, &v) < -8) return 9;
    if (q7TransEnd(h) != 0) return 10;
    TreeS(h, Up_Stk, 24);
    TreeS(h, Lvl_Lst, 24);
    TreeS(h, Lvl_Pvs, 24);
    TreeS(h, Del_Vrt, 24);
    return TreeClose(h) == 0 ? 0 : 11;
}

TEST_F(RerunTest, ReplayOfARecordedRunGivesTheSameFileAndTrace) {
    make_start_files();
    ASSERT_EQ(chdir("rec"), 0);
    in_child(record_program);
    ASSERT_EQ(chdir(".."), 0);
    const std::string trace = read_text("rec/zepa.trc");
    ASSERT_GT(tree_lines(trace).size(), 100u) << trace;
    for (const char* op : {"Dup_Prc", "Rem_Cpy", "Tr_Beg", "Tr_End", "Upd_Dat", "Del_Vrt", "Wrt_Key", "Lvl_Pvs"}) {
        EXPECT_NE(trace.find(op), std::string::npos) << op << " not recorded\n" << trace;
    }

    ASSERT_EQ(chdir("rep"), 0);
    write_text("start.cmd", "* open the copy under the recorded name\n" + open_line("T1", "o", "db.tre"));
    const Outcome r = run("Rerun", {"start.cmd", "-t../rec/zepa.trc,out.trc"});
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(tree_lines(read_text("out.trc")), tree_lines(trace));
    ASSERT_EQ(chdir(".."), 0);
    const Outcome cmp = run("q7da", {"comp", "rec/db.tre", "rep/db.tre"});
    EXPECT_EQ(cmp.rc, 0) << cmp.out;
}

TEST_F(RerunTest, AResultOrLevelThatDiffersEndsTheRunWithItsCode) {
    make_start_files();
    ASSERT_EQ(chdir("rep"), 0);
    const std::string open = open_line("T1", "o", "db.tre") + line("T1", true, "Dn_Frst", 1);
    const std::string insert = line("T1", false, "Wrt_Vrt", 1, "kt=\"abc\" di=5");
    const std::string find = line("T1", true, "Up_Stk", 0) + line("T1", true, "Dn_Key", 1, "kt=\"abc\" di=5");
    struct Case {
        std::string trace;
        std::vector<std::string> options;
        int exit_code;
    } cases[] = {
        {open + insert + find, {}, 0},                                   // the example line passes
        {open + insert + line("T1", true, "Up_Stk", 0) + line("T1", true, "Dn_Key", 2, "kt=\"abc\""), {}, 99},
        {open + insert + insert, {}, 0},                                 // -36 is ignored
        {open + insert + insert, {"-i0"}, 36},                           // unless -i says otherwise
        {open + "ACS: anything\n", {}, 50},
        {open + "TREE: T1       GO Jump_Up 01 SL=01\n", {}, 12},           // bad op
        {open + line("T1", true, "Dn_Key", 1), {}, 16},                  // key missing
        {line("T9", true, "Lvl_Frs", 1), {}, 13},                        // unknown identifier
        {open + line("T1", false, "Wrt_Vrt", 1, "kt=\"x\" dX=L70000"), {}, 0},  // clamped bytes
        {open + "TREE: T1\n", {}, 11},                                   // too short
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string file = "t" + std::to_string(n++) + ".trc";
        fs::copy_file("../rec/db.tre", "db.tre", fs::copy_options::overwrite_existing);
        write_text(file, c.trace);
        std::vector<std::string> args{"-t" + file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome r = run("Rerun", args);
        EXPECT_EQ(r.rc, c.exit_code) << c.trace << r.out;
    }
}

TEST_F(RerunTest, TwoTracesRunTheirTransactionsInSerialOrder) {
    make_start_files();
    ASSERT_EQ(chdir("rep"), 0);
    // Each transaction rewrites the data of the key that the one before it in
    // serial order wrote: out of order, the key is missing and the rewrite fails.
    auto txn = [](const char* id, int serial, const char* find, const char* write) {
        std::string t = "TREE: " + std::string(id) + std::string(8 - std::strlen(id), ' ') + "    Tr_Beg  w:" + id +
                         "       #:" + std::to_string(serial) + "\n";
        if (find != nullptr) {
            t += line(id, true, "Lvl_Key", 1, std::string("kt=\"") + find + "\" di=1");
            t += line(id, false, "Upd_Dat", 1, std::string("kt=\"") + find + "\" di=2");
        }
        t += line(id, false, "Wrt_Vrt", 1, std::string("kt=\"") + write + "\" di=1");
        t += "TREE: " + std::string(id) + std::string(8 - std::strlen(id), ' ') + "    Tr_End\n";
        return t;
    };
    const std::string down_a = line("TA", true, "Dn_Frst", 1), down_b = line("TB", true, "Dn_Frst", 1);
    write_text("a.trc", open_line("TA", "o", "db.tre") + down_a + txn("TA", 1, nullptr, "one") + txn("TA", 3, "two", "three"));
    write_text("b.trc", open_line("TB", "o", "db.tre") + down_b + txn("TB", 2, "one", "two") + txn("TB", 4, "three", "four"));
    const Outcome r = run("Rerun", {"-ta.trc,a.out", "-tb.trc,b.out"});
    EXPECT_EQ(r.rc, 0) << r.out;
    // Each output trace holds its own reader's lines only.
    const std::string a = read_text("a.out"), b = read_text("b.out");
    EXPECT_NE(a.find("#:3"), std::string::npos) << a;
    EXPECT_EQ(a.find("TREE: TB          Tr_Beg"), std::string::npos) << a;
    EXPECT_EQ(b.find("TREE: TA          Tr_Beg"), std::string::npos) << b;
    EXPECT_NE(b.find("#:4"), std::string::npos) << b;
}

// Whether a TCP port can be bound on every address (no server holds it).
bool port_is_free(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(s);
    return ok;
}

// Two Rerun processes meet through a real server: the first waits until the
// second has joined, and their transactions go in serial order (1 and 3 in
// the first, 2 and 4 in the second). Rerun reaches servers on the default
// port, so the test needs that port free on loopback.
TEST_F(RerunTest, TwoProcessesTakeTurnsThroughAServer) {
    if (!port_is_free(17770)) GTEST_SKIP() << "port 17770 is taken";
    fs::create_directory("srv");
    zepa::testing::ServerProcess server(fs::absolute("srv").string());
    ASSERT_TRUE(server.start({}, true, 17770)) << server.log();
    make_start_files();
    auto txn = [](const char* id, int serial, const char* key) {
        const std::string pad(8 - std::strlen(id), ' ');
        return "TREE: " + std::string(id) + pad + "    Tr_Beg  w:" + id + "       #:" + std::to_string(serial) +
               "\n" + line(id, false, "Wrt_Vrt", 1, std::string("kt=\"") + key + "\" di=1") + "TREE: " + id +
               pad + "    Tr_End\n";
    };
    for (const char* d : {"a", "b"}) {
        fs::create_directory(d);
        fs::copy_file("rec/db.tre", std::string(d) + "/db.tre");
    }
    write_text("a/in.trc", open_line("TA", "o", "db.tre") + line("TA", true, "Dn_Frst", 1) + txn("TA", 1, "one") +
                               txn("TA", 3, "three"));
    write_text("b/in.trc", open_line("TB", "o", "db.tre") + line("TB", true, "Dn_Frst", 1) + txn("TB", 2, "two") +
                               txn("TB", 4, "four"));
    const std::string prog = fs::absolute(program("Rerun")).string();
    auto spawn = [&prog](const char* dir) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir) != 0) _exit(126);
            std::freopen("out.txt", "w", stdout);
            std::freopen("/dev/null", "r", stdin);
            execl(prog.c_str(), prog.c_str(), "-s127.0.0.1,2", "-tin.trc,out.trc", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    };
    auto wait_for = [](pid_t pid, int seconds) {
        for (int i = 0; i < seconds * 100; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 256;
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    };
    const pid_t a = spawn("a");
    ASSERT_GT(a, 0);
    usleep(1500000);
    int status = 0;
    EXPECT_EQ(waitpid(a, &status, WNOHANG), 0) << "the first client went ahead alone";
    const pid_t b = spawn("b");
    ASSERT_GT(b, 0);
    EXPECT_EQ(wait_for(a, 60), 0) << read_text("a/out.txt");
    EXPECT_EQ(wait_for(b, 60), 0) << read_text("b/out.txt");
    // Each ran its own transactions, in its own output trace.
    const std::string out_a = read_text("a/out.trc"), out_b = read_text("b/out.trc");
    EXPECT_NE(out_a.find("#:3"), std::string::npos) << out_a;
    EXPECT_NE(out_b.find("#:4"), std::string::npos) << out_b;
    // A third process with the two gone starts a fresh record: it is alone
    // in a group of one and runs through.
    write_text("a/in.trc", open_line("TA", "o", "db.tre") + line("TA", true, "Dn_Frst", 1) + txn("TA", 5, "five"));
    const pid_t c = fork();
    if (c == 0) {
        if (chdir("a") != 0) _exit(126);
        std::freopen("out.txt", "w", stdout);
        execl(prog.c_str(), prog.c_str(), "-s127.0.0.1,1", "-tin.trc,out2.trc", static_cast<char*>(nullptr));
        _exit(127);
    }
    EXPECT_EQ(wait_for(c, 60), 0) << read_text("a/out.txt");
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(RerunTest, CompareFilesAreWrittenThenCheckedAndDeleted) {
    make_start_files();
    ASSERT_EQ(chdir("rep"), 0);
    const std::string trace = open_line("T1", "o", "db.tre") + line("T1", true, "Dn_Frst", 1) +
                              "TREE: T1          COMPARE +c%03d.cm\n" +
                              line("T1", false, "Wrt_Vrt", 1, "kt=\"a\" di=1") +
                              line("T1", true, "Lvl_Frs", 1);
    write_text("c.trc", trace);
    fs::copy_file("db.tre", "start.tre");
    Outcome r = run("Rerun", {"-tc.trc"});
    ASSERT_EQ(r.rc, 0) << r.out;
    // One file for each op after the COMPARE line (lines 4 and 5).
    EXPECT_TRUE(fs::exists("c004.cm"));
    EXPECT_TRUE(fs::exists("c005.cm"));
    fs::copy_file("start.tre", "db.tre", fs::copy_options::overwrite_existing);
    r = run("Rerun", {"-tc.trc"});
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("OK -- c004.cm"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists("c004.cm"));
    // A changed cursor is a difference.
    write_text("d.trc", open_line("T1", "o", "db.tre") + line("T1", true, "Dn_Frst", 1) +
                            "TREE: T1          COMPARE cur.cm\n" + line("T1", true, "Up_Stk", 0) +
                            "TREE: T1          COMPARE cur.cm\n");
    r = run("Rerun", {"-td.trc"});
    EXPECT_NE(r.out.find("DIFFERENCE -- cur.cm"), std::string::npos) << r.out;
    // A format that is more than a number is refused.
    write_text("bad.trc", open_line("T1", "o", "db.tre") + "TREE: T1          COMPARE +%s%n\n");
    EXPECT_EQ(run("Rerun", {"-tbad.trc"}).rc, 12);
}

TEST_F(RerunTest, CommandsRunOnlyFromTheCommandLineAndCommandFilesWithoutAShell) {
    ASSERT_EQ(chdir("rep"), 0);
    write_text("t.trc", "-ctouch from_trace\n");
    EXPECT_EQ(run("Rerun", {"-tt.trc"}).rc, 0);
    EXPECT_FALSE(fs::exists("from_trace"));
    // From a command file it runs, and shell characters are plain arguments.
    write_text("c.cmd", "-c touch \"a b\" ;x\n");
    EXPECT_EQ(run("Rerun", {"c.cmd"}).rc, 0);
    EXPECT_TRUE(fs::exists("a b"));
    EXPECT_TRUE(fs::exists(";x"));
}

TEST_F(RerunTest, CommandLineErrors) {
    Outcome r = run("Rerun", {});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.out.find("Usage: Rerun"), std::string::npos);
    write_text("x.trc", "");
    EXPECT_EQ(run("Rerun", {"-tx.trc", "-tx.trc", "-tx.trc", "-tx.trc", "-tx.trc"}).rc, 50);
    EXPECT_EQ(run("Rerun", {"-tmissing.trc"}).rc, 52);
    EXPECT_EQ(run("Rerun", {"-sSRV,5"}).rc, 41);
    EXPECT_EQ(run("Rerun", {"no-such-command-file"}).rc, 33);
    // A line longer than the reader takes fails instead of being split.
    write_text("long.trc", "-c" + std::string(900, 'x') + "\n");
    EXPECT_EQ(run("Rerun", {"-tlong.trc"}).rc, 11);
}

}  // namespace
