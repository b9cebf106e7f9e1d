// zpCopy: its option and name rules, the password prompt, and local copies
// through the program (chunking, refusals, short writes, interruption),
// and copies to and from a real server on loopback.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "child_program.h"
#include "fcopy_options.h"
#include "fcopy_password.h"
#include "q7zepa32.h"
#include "scratch_dir.h"
#include "server_fixture.h"

namespace {

using namespace zepa::fcopy;
using zepa::testing::ChildStderr;
using zepa::testing::ProgramOptions;
using zepa::testing::ProgramResult;

// Each row is a command line with the fields it must produce; a field that the arguments do not
// touch shows its default. The rows cover the cap (500 becomes 300), a refused port (1 leaves
// 17770) and the rule that the last transport given wins.
TEST(ZpCopyOptions, WaitPortTransportAndUsage) {
    struct Case {
        std::vector<std::string> args;
        Parse parse;
        int wait, port;
        Transport transport;
        std::string da_password;
    } cases[] = {
        {{"-t", "a", "b"}, Parse::Run, 60, 17770, Transport::All, ""},
        {{"-t500", "a", "b"}, Parse::Run, 300, 17770, Transport::All, ""},
        {{"-t=30/pw", "a", "b"}, Parse::Run, 30, 17770, Transport::All, "pw"},
        {{"-t/pw", "a", "b"}, Parse::Run, 60, 17770, Transport::All, "pw"},
        {{"-tcp=1", "a", "b"}, Parse::Run, 60, 17770, Transport::Tcp, ""},
        {{"-pipe", "-tcp=9000", "a", "b"}, Parse::Run, 60, 9000, Transport::Tcp, ""},
        {{"-tcp", "-netbios", "a", "b"}, Parse::Run, 60, 17770, Transport::NetBios, ""},
        {{"-v55"}, Parse::Version, 60, 17770, Transport::All, ""},
        {{"a"}, Parse::Usage, 60, 17770, Transport::All, ""},
        {{"a", "b", "c"}, Parse::Usage, 60, 17770, Transport::All, ""},
        {{"-x", "a", "b"}, Parse::Usage, 60, 17770, Transport::All, ""},
        {{"-v12", "a", "b"}, Parse::Usage, 60, 17770, Transport::All, ""},
        {{"-t5x", "a", "b"}, Parse::Usage, 5, 17770, Transport::All, ""},
    };
    for (const Case& c : cases) {
        // Fresh options for every row, because the parser only sets what it meets and would
        // otherwise carry values over.
        FCOPY_OPTIONS o;
        EXPECT_EQ(parse_command_line(c.args, o), c.parse) << c.args[0];
        // After Usage the options may be half filled: "-t5x" has already stored a wait of 5 when
        // the "x" is rejected. The remaining columns of such rows are therefore not compared.
        if (c.parse == Parse::Usage) continue;
        EXPECT_EQ(o.wait, c.wait) << c.args[0];
        EXPECT_EQ(o.port, c.port) << c.args[0];
        EXPECT_EQ(o.transport, c.transport) << c.args[0];
        EXPECT_EQ(o.da_password, c.da_password) << c.args[0];
    }
}

// Checks both directions of the name rule: how an argument is split, and how the result is
// printed. The names that stay local each fail for a different reason: an empty server before the
// slash, a colon at index 1, a server name of 16 characters where 15 is the limit, and no colon at
// all.
TEST(ZpCopyOptions, ServerNamesAndTheirMaskedForm) {
    struct Case {
        const char* arg;
        const char* server;
        const char* password;
        const char* path;
        const char* shown;
    } cases[] = {
        {"SRV/secret:/tmp/x.tre", "SRV", "secret", "/tmp/x.tre", "SRV/***:/tmp/x.tre"},
        {"SRV:/tmp/x.tre", "SRV", "", "/tmp/x.tre", "SRV:/tmp/x.tre"},
        {"/data/a:b", "", "", "/data/a:b", "/data/a:b"},
        {"C:x", "", "", "C:x", "C:x"},
        {"SIXTEEN_CHARS_XX:x", "", "", "SIXTEEN_CHARS_XX:x", "SIXTEEN_CHARS_XX:x"},
        {"plain.tre", "", "", "plain.tre", "plain.tre"},
    };
    for (const Case& c : cases) {
        const FileName f = split_name(c.arg);
        EXPECT_EQ(f.server, c.server) << c.arg;
        EXPECT_EQ(f.password, c.password) << c.arg;
        EXPECT_EQ(f.path, c.path) << c.arg;
        EXPECT_EQ(f.shown(), c.shown) << c.arg;
    }
    // The two kinds of password are masked by different branches: "-t10/dapw" is cut at its slash,
    // while "SRV/secret:/a" goes through split_name. The path after the colon must survive.
    const std::string line = shown_command_line({"-v", "-t10/dapw", "SRV/secret:/a", "b"});
    EXPECT_EQ(line, "-v -t10/*** SRV/***:/a b");
}

// Runs read_password on a pipe instead of a terminal. The keys are few enough to fit into the
// pipe, so they can all be written before anything reads them. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value.
std::string typed(const std::string& keys, int* rc) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    // With the write end closed, the reader sees the end of input after the last key; left open,
    // the case without Enter would block for good.
    close(fds[1]);
    std::FILE* sink = std::fopen("/dev/null", "w");
    std::string out;
    *rc = read_password(fds[0], sink, out);
    std::fclose(sink);
    close(fds[0]);
    return out;
}

TEST(ZpCopyPassword, KeysOfThePrompt) {
    int rc = 0;
    EXPECT_EQ(typed("ab\bc\r", &rc), "ac");
    EXPECT_EQ(rc, 0);
    // Code 1 and the blank are ignored and 127 removes the "b", which leaves "ac". The literal is
    // split because "\x7fc" would be read as one longer hex escape.
    EXPECT_EQ(typed("a\x01 b\x7f" "c\n", &rc), "ac");
    EXPECT_EQ(rc, 0);
    // After a cancel only the result code counts; the characters typed so far may still be in the
    // string.
    typed("ab\x1b", &rc);
    EXPECT_EQ(rc, -1);
    typed("ab\x03", &rc);
    EXPECT_EQ(rc, -1);
    typed("ab", &rc);  // the input ends before Enter
    EXPECT_EQ(rc, -1);
    // The 31st character ends the input without Enter, and the other nine are never read.
    EXPECT_EQ(typed(std::string(40, 'k'), &rc), std::string(31, 'k'));
    EXPECT_EQ(rc, 0);
}

// Gives each test a scratch directory and runs the program with that directory as its current one,
// so the tests can pass short relative names and look at the same files through path().
class ZpCopy : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test works with an empty
        // dir_.
        ASSERT_TRUE(scratch_.enter("zpcopy"));
        dir_ = scratch_.dir();
    }
    void TearDown() override { scratch_.leave(); }
    zepa::testing::ScratchDir scratch_;
    std::string path(const std::string& n) const { return dir_ + "/" + n; }
    static std::string program() {
        const char* build = std::getenv("ZEPA_BUILD_DIR");
        return std::string(build ? build : "..") + "/bin/zpCopy";
    }
    ProgramResult run(const std::vector<std::string>& args, long long size_limit = -1) const {
        ProgramOptions o;
        o.cwd = dir_;
        // Progress goes to standard error and messages to standard output; merged, both can be
        // searched in the one string r.out.
        o.err = ChildStderr::Merge;
        o.file_size_limit = size_limit;
        return zepa::testing::run_program(program(), args, o);
    }
    void make(const std::string& n, size_t size) const {
        std::ofstream out(path(n), std::ios::binary);
        // The first term alone repeats every 256 bytes, and 57344 is a multiple of 256, so all
        // full chunks would be equal and a swapped or repeated one would go unseen. The second
        // term shifts the pattern every 977 bytes: chunk 0 starts with 0, chunk 1 with 57344 / 977
        // = 58.
        for (size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 131 + i / 977) & 0xFF));
    }
    // A file that cannot be opened reads as an empty string, just like an empty file, so existence
    // has to be checked separately where it matters.
    std::string contents(const std::string& n) const {
        std::ifstream in(path(n), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string dir_;
};

// The sizes sit on and around the chunk limit. The expected dots are size / 57344 + 1: an empty
// file still gets one, exactly 57344 bytes get two because a full chunk does not yet show the end,
// and 300000 bytes get 5 + 1.
TEST_F(ZpCopy, LocalCopiesAreByteIdenticalOneDotAChunk) {
    struct Case {
        size_t size;
        int dots;
    } cases[] = {{0, 1}, {57343, 1}, {57344, 2}, {57345, 2}, {300000, 6}};
    for (const Case& c : cases) {
        make("src", c.size);
        const ProgramResult r = run({"src", "dst"});
        EXPECT_EQ(r.rc, 0) << r.out;
        // The match runs from the end of the "Copying" line to " OK", so one dot too many fails as
        // well as one too few.
        EXPECT_NE(r.out.find("Copying src -> dst\n" + std::string(static_cast<size_t>(c.dots), '.') + " OK\n"),
                  std::string::npos)
            << c.size << r.out;
        EXPECT_EQ(contents("dst"), contents("src")) << c.size;
    }
}

// Four ways to name the source as target: the same text, another spelling of the path, a symbolic
// link and a hard link. Comparing paths cannot detect the hard link; that takes the device and
// inode.
TEST_F(ZpCopy, SameFileIsRefusedAndKept) {
    make("src", 1000);
    const std::string before = contents("src");
    std::filesystem::create_symlink("src", path("link"));
    std::filesystem::create_hard_link(path("src"), path("hard"));
    for (const char* target : {"src", "./src", "link", "hard"}) {
        const ProgramResult r = run({"src", target});
        EXPECT_EQ(r.rc, 103) << target << r.out;
        EXPECT_NE(r.out.find("Can't create target file"), std::string::npos) << r.out;
        // Unchanged contents show that the refusal came before the target was created, which would
        // have truncated the source.
        EXPECT_EQ(contents("src"), before) << target;
    }
}

TEST_F(ZpCopy, ErrorsAndTheirExitCodes) {
    const ProgramResult missing = run({"-v", "nofile", "dst"});
    EXPECT_EQ(missing.rc, 102) << missing.out;
    // One search covers the message, the full negative code and the command line that -v adds, in
    // this order and with nothing between them. The exit code is the same number made positive.
    EXPECT_NE(missing.out.find("Can't open source file: nofile\nErrcode = -102\nCommandLine: -v nofile dst"),
              std::string::npos)
        << missing.out;
    // The source is opened first, so a missing one leaves no target behind.
    EXPECT_FALSE(std::filesystem::exists(path("dst")));

    make("src", 10);
    const ProgramResult nodir = run({"src", "no/such/dir"});
    EXPECT_EQ(nodir.rc, 103) << nodir.out;

    const ProgramResult usage = run({"a", "b", "c"});
    EXPECT_EQ(usage.rc, 1);
    EXPECT_NE(usage.out.find("ZPCOPY [Options]"), std::string::npos);
    const ProgramResult version = run({"-v55"});
    EXPECT_EQ(version.rc, 0);
    EXPECT_NE(version.out.find("=(R55)=  zpCopy  Version 2.10+  [ZEPA  Version 5.72"), std::string::npos);
}

// No server is needed, since the run has to fail anyway, either while connecting to SRV or on the
// missing source. In both cases the masked target name can only come from the command line printed
// for -v.
TEST_F(ZpCopy, PasswordsAreNeverPrinted) {
    const ProgramResult r = run({"-v", "-t/dapass", "nofile", "SRV/secret:/tmp/x.tre"});
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.out.find("SRV/***:/tmp/x.tre"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("dapass"), std::string::npos) << r.out;
}

TEST_F(ZpCopy, ShortWriteFailsAndRemovesTheTarget) {
    make("src", 200000);
    // With a limit of 100000 bytes the first chunk of 57344 fits, and the second gets only 42656
    // of its bytes written. That is the short write the copy loop must report as -112.
    const ProgramResult r = run({"src", "dst"}, 100000);
    EXPECT_EQ(r.rc, 112) << r.out;
    EXPECT_EQ(r.out.find("OK"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Errcode = -112"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(path("dst")));
}

// Uses a FIFO as the source to hold the copy at a known point: one chunk written, the next one
// waiting for more bytes. It forks by itself instead of calling run() because it needs the process
// id while the program is still working.
TEST_F(ZpCopy, InterruptRemovesThePartialTarget) {
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        if (chdir(dir_.c_str()) != 0) _exit(127);
        execl(program().c_str(), program().c_str(), "pipe", "dst", static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit ends the child without running the exit handlers
        // inherited from the test process.
        _exit(127);
    }
    // Opening a FIFO for writing blocks until a reader has it open, so after this line the program
    // has reached its source.
    const int w = open(path("pipe").c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    // 70000 bytes are one chunk of 57344 and 12656 more. The second chunk stays incomplete and the
    // program keeps waiting, because the write end is still open.
    const std::string chunk(70000, 'z');  // one chunk lands, the next waits
    ASSERT_EQ(write(w, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    std::error_code ec;
    // Polls for at most 300 * 10 ms, about three seconds. The error_code form is needed because
    // the target may not exist yet, and the other form would throw.
    for (int i = 0; i < 300 && std::filesystem::file_size(path("dst"), ec) != 57344; ++i) usleep(10000);
    EXPECT_EQ(std::filesystem::file_size(path("dst")), 57344u);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // Closed only after the program has ended: an earlier close would look like the end of the
    // source and could let the copy finish.
    close(w);
    // The handler ends the process itself, so this must be a normal exit with 200 and not a death
    // by signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 200);
    EXPECT_FALSE(std::filesystem::exists(path("dst")));
}

// A real server on loopback: the administrator's login with a wrong and a
// right password (from the name, and from the environment), never printed.
TEST_F(ZpCopy, ServerLoginAndMaskedPasswords) {
    zepa::testing::ServerProcess server(dir_);
    ASSERT_TRUE(server.start()) << server.log();
    make("src", 100);
    const std::string tcp = "-tcp=" + std::to_string(server.port());
    const ProgramResult wrong = run({"-v", tcp, "src", "127.0.0.1/WrongSecret:/x.tre"});
    // 303 does not fit into an exit status, so it becomes 255; the full code is checked in the
    // text.
    EXPECT_EQ(wrong.rc, 255) << wrong.out;
    EXPECT_NE(wrong.out.find("Bad password for server: 127.0.0.1"), std::string::npos) << wrong.out;
    EXPECT_NE(wrong.out.find("Errcode = -303"), std::string::npos) << wrong.out;
    EXPECT_NE(wrong.out.find("CommandLine: -v " + tcp + " src 127.0.0.1/***:/x.tre"), std::string::npos) << wrong.out;
    EXPECT_EQ(wrong.out.find("WrongSecret"), std::string::npos) << wrong.out;

    // Only the login is under test here. Whether the copy to "/x.tre" succeeds is left open, so
    // the exit code is not compared.
    const ProgramResult right = run({tcp, "src", "127.0.0.1/" + server.password() + ":/x.tre"});
    EXPECT_EQ(right.out.find("Bad password"), std::string::npos) << right.out;
    EXPECT_EQ(right.out.find(server.password()), std::string::npos) << right.out;

    setenv("ZPCOPY_PASSWORD", server.password().c_str(), 1);
    const ProgramResult env = run({tcp, "src", "127.0.0.1:/x.tre"});
    // Removed at once, because the next run depends on finding no password in the environment.
    unsetenv("ZPCOPY_PASSWORD");
    EXPECT_EQ(env.out.find("Bad password"), std::string::npos) << env.out;
    EXPECT_EQ(env.out.find("User break"), std::string::npos) << env.out;

    // No password anywhere and no terminal to ask on: a cancelled prompt.
    const ProgramResult none = run({tcp, "src", "127.0.0.1:/x.tre"});
    // A cancelled prompt returns -1 and so exits with 1, the same as the usage text; the "User
    // break" message tells the two apart.
    EXPECT_EQ(none.rc, 1) << none.out;
    EXPECT_NE(none.out.find("User break"), std::string::npos) << none.out;

    // Port 1 is not accepted, so the program tries the default 17770 instead of the port of the
    // server started here.
    const ProgramResult nobody = run({"-tcp=1", "src", "127.0.0.1/pw:/x.tre"});
    EXPECT_NE(nobody.rc, 0);
}

// The server's data root is the scratch directory: a local name and a name
// on the server can lead to one file, which is refused before the target is
// created; the server's other address is a name on it as well.
TEST_F(ZpCopy, SameFileUnderALocalAndAServerNameIsRefused) {
    zepa::testing::ServerProcess server(dir_);
    ASSERT_TRUE(server.start()) << server.log();
    make("src", 70000);
    const std::string before = contents("src");
    std::filesystem::create_hard_link(path("src"), path("hard"));
    const std::string tcp = "-tcp=" + std::to_string(server.port());
    // Both loopback addresses are used to reach the same server process, but as server names they
    // differ.
    const std::string one = "127.0.0.1/" + server.password() + ":", two = "127.0.0.2/" + server.password() + ":";
    // The rows cover both directions. Those with "hard" can only be caught by device and inode, as
    // the two paths differ. The shown column also checks that the refusal masks the password.
    const struct {
        std::string from, to, shown;
    } cases[] = {
        {"src", one + "src", "127.0.0.1/***:src"},
        {"./hard", one + "./src", "127.0.0.1/***:./src"},
        {one + "src", "src", "src"},
        {one + "src", dir_ + "/hard", dir_ + "/hard"},
    };
    for (const auto& c : cases) {
        const ProgramResult r = run({tcp, c.from, c.to});
        EXPECT_EQ(r.rc, 103) << c.from << " -> " << c.to << r.out;
        EXPECT_NE(r.out.find("Can't create target file: " + c.shown + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(contents("src"), before) << c.from << " -> " << c.to;
    }
    // Another file of the same folder is copied as usual, both ways.
    const ProgramResult up = run({tcp, "src", two + "other"});
    EXPECT_EQ(up.rc, 0) << up.out;
    // The server writes into the scratch directory, so the uploaded file can be read back
    // directly, without the program.
    EXPECT_EQ(contents("other"), before);
    const ProgramResult down = run({tcp, one + "other", "back"});
    EXPECT_EQ(down.rc, 0) << down.out;
    EXPECT_EQ(contents("back"), before);
}

// A Tree file of a few MB made by the engine: vertices with long byte data.
void make_tree_file(const std::string& dir, const std::string& name) {
    // The engine works in the current directory, so the old one is remembered and restored for the
    // tests that follow.
    const std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::current_path(dir);  // the system journal lives here
    int err = 0;
    TREECB* h = TreeOpen(&err, name.c_str(), 's');
    ASSERT_NE(h, nullptr) << err;
    std::vector<uint8_t> data(1500);
    // 2500 entries of 1500 bytes are 3,750,000 bytes of data, which keeps the file above the
    // 3,000,000 that the plain copy test demands. That means dozens of chunks per copy.
    for (int32_t k = 0; k < 2500; ++k) {
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(k * 7 + i * 13);
        TREE_BYTES pair{static_cast<int32_t>(data.size()), data.data()};
        // In this loop results from -8 upwards count as normal, and only lower codes stop the
        // test.
        ASSERT_GE(TreeSGLVL(h, 0), -8);
        const int rc = TreeSK(h, Dn_Key, 24, TREE_T_INT, &k);
        ASSERT_GE(rc, -8);
        ASSERT_GE(TreeSKD(h, rc == -CURSOR_LVL ? 21 : Lvl_Key, Upd_Vrt, TREE_T_INT, &k, TREE_T_BYTES, &pair), -8);
    }
    ASSERT_EQ(TreeClose(h), 0);
    std::filesystem::current_path(back);
}

// The keys and data sizes of the tree that make_tree_file makes.
std::string tree_summary(const std::string& dir, const std::string& name) {
    const std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::string out;
    int err = 0;
    TREECB* h = TreeOpen(&err, name.c_str(), 'r');
    if (h == nullptr) out = "open " + std::to_string(err);
    // Starts at -1 when the open failed, so the body never runs on a null handle.
    for (int rc = h ? TreeS(h, Dn_Frst, 24) : -1; rc == 0; rc = TreeS(h, Lvl_Nxt, 24)) {
        int32_t k = 0;
        // The probe offers no room for data; only the length in it is used afterwards.
        TREE_BYTES probe{0, nullptr};
        TreeSK(h, 21, Rd_Key, TREE_T_INT, &k);
        TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &probe);
        out += std::to_string(k) + ":" + std::to_string(probe.len) + " ";
    }
    if (h != nullptr) TreeClose(h);
    std::filesystem::current_path(back);
    return out;
}

// Plain copies through a real server (its files live in the scratch
// directory): there and back, and server to server on one connection, are
// byte-identical; a chunk a dot; the same file refused; failures keep
// nothing behind.
TEST_F(ZpCopy, CopiesToAndFromAServerAreByteIdentical) {
    // A failed ASSERT inside the helper only leaves the helper, so the caller has to check for it
    // and stop as well.
    ASSERT_NO_FATAL_FAILURE(make_tree_file(dir_, "big.tre"));
    const size_t size = std::filesystem::file_size(path("big.tre"));
    ASSERT_GT(size, 3000000u);
    const std::string dots(size / 57344 + 1, '.');
    zepa::testing::ServerProcess server(dir_);
    ASSERT_TRUE(server.start()) << server.log();
    const std::string tcp = "-tcp=" + std::to_string(server.port());
    const std::string srv = "127.0.0.1/" + server.password() + ":";

    const ProgramResult up = run({tcp, "big.tre", srv + "up.tre"});
    EXPECT_EQ(up.rc, 0) << up.out;
    EXPECT_NE(up.out.find("Copying big.tre -> 127.0.0.1/***:up.tre\n" + dots + " OK\n"), std::string::npos) << up.out;
    EXPECT_EQ(contents("up.tre"), contents("big.tre"));

    // The target carries no password and needs none: it names the same server as the source, so it
    // uses the connection and login made for that one.
    const ProgramResult across = run({tcp, srv + "up.tre", "127.0.0.1:across.tre"});
    EXPECT_EQ(across.rc, 0) << across.out;
    EXPECT_EQ(contents("across.tre"), contents("big.tre"));

    const ProgramResult down = run({tcp, srv + "across.tre", "down.tre"});
    EXPECT_EQ(down.rc, 0) << down.out;
    EXPECT_NE(down.out.find(dots + " OK\n"), std::string::npos) << down.out;
    EXPECT_EQ(contents("down.tre"), contents("big.tre"));

    make("empty", 0);
    const ProgramResult empty = run({tcp, "empty", srv + "empty.bin"});
    EXPECT_EQ(empty.rc, 0) << empty.out;
    // The line break directly before the dot makes this match exactly one dot, the count for an
    // empty file.
    EXPECT_NE(empty.out.find("\n. OK\n"), std::string::npos) << empty.out;
    EXPECT_TRUE(std::filesystem::exists(path("empty.bin")));

    // The two spellings differ as text; the refusal relies on the server giving both the same full
    // name.
    const ProgramResult same = run({tcp, srv + "up.tre", "127.0.0.1:./up.tre"});
    EXPECT_EQ(same.rc, 103) << same.out;
    EXPECT_NE(same.out.find("Can't create target file: 127.0.0.1:./up.tre"), std::string::npos) << same.out;
    EXPECT_EQ(contents("up.tre"), contents("big.tre"));

    const ProgramResult missing = run({tcp, srv + "nofile", "got"});
    // The code comes from the server's side, so only failure is required, not a certain number.
    EXPECT_NE(missing.rc, 0) << missing.out;
    EXPECT_NE(missing.out.find("Can't open source file: 127.0.0.1/***:nofile"), std::string::npos) << missing.out;
    EXPECT_FALSE(std::filesystem::exists(path("got")));

    const ProgramResult nodir = run({tcp, "big.tre", srv + "no/such/dir"});
    EXPECT_NE(nodir.rc, 0) << nodir.out;
    EXPECT_NE(nodir.out.find("Can't create target file: 127.0.0.1/***:no/such/dir"), std::string::npos) << nodir.out;

}

// -t: the block copy inside a read transaction of a DA file on the server,
// to a local file and to the server; a local source is copied as it is.
TEST_F(ZpCopy, BlockCopyInsideAReadTransactionIsByteIdentical) {
    ASSERT_NO_FATAL_FAILURE(make_tree_file(dir_, "big.tre"));
    const std::string big = contents("big.tre");
    const std::string dots(big.size() / 57344 + 1, '.');
    zepa::testing::ServerProcess server(dir_);
    ASSERT_TRUE(server.start()) << server.log();
    const std::string tcp = "-tcp=" + std::to_string(server.port());
    const std::string srv = "127.0.0.1/" + server.password() + ":";

    // The source is local, so -t changes nothing about how it is read; the option just must not
    // get in the way.
    const ProgramResult up = run({tcp, "-t", "big.tre", srv + "up.tre"});
    ASSERT_EQ(up.rc, 0) << up.out;
    EXPECT_EQ(contents("up.tre"), big);
    const ProgramResult down = run({tcp, "-t5", srv + "up.tre", "down.tre"});
    ASSERT_EQ(down.rc, 0) << down.out;
    // The dots are counted as for a plain copy, so the block source has to deliver chunks of the
    // same size.
    EXPECT_NE(down.out.find("Copying 127.0.0.1/***:up.tre -> down.tre\n" + dots + " OK\n"), std::string::npos)
        << down.out;
    EXPECT_EQ(contents("down.tre"), big);
    const ProgramResult across = run({tcp, "-t", srv + "up.tre", "127.0.0.1:across.tre"});
    ASSERT_EQ(across.rc, 0) << across.out;
    EXPECT_EQ(contents("across.tre"), big);
    // The copy is a DA file the engine opens as the original.
    const std::string keys = tree_summary(dir_, "big.tre");
    // Proves that the summary really reached the last key, 2499 with 1500 bytes. Without it, two
    // trees that both failed to open with the same code would compare as equal.
    EXPECT_NE(keys.find("2499:1500 "), std::string::npos) << keys.substr(0, 200);
    EXPECT_EQ(tree_summary(dir_, "down.tre"), keys);

    // A file that is no DA file, and one that is missing: nothing is made.
    make("plain.bin", 5000);
    for (const char* name : {"plain.bin", "nofile"}) {
        const ProgramResult r = run({tcp, "-t", srv + name, "t.out"});
        EXPECT_NE(r.rc, 0) << name << r.out;
        EXPECT_NE(r.out.find(std::string("Can't open source file: 127.0.0.1/***:") + name), std::string::npos)
            << r.out;
        // The source is refused before the target is created, so not even an empty file may
        // appear.
        EXPECT_FALSE(std::filesystem::exists(path("t.out"))) << name;
    }
}

}  // namespace
