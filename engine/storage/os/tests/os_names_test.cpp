// Names, the search path and os_fullnm of the OS layer.
//
// The search path starts with the program's directory, which /proc/self/exe
// fixes at exec time. The search tests therefore copy this test program into
// a temporary directory and run the copy as a probe: with
// ZEPA_OS_SEARCH_PROBE="<mode> <name>" set, the copy prints the result of
// os_fullnm(..., 'g') and exits before any test runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "os_temp_dir.h"
#include "q7zepa32.h"
#include "os_layer.h"

namespace {

using namespace zepa;

// Checks how the OS layer searches for, expands, splits, joins, renames, unlinks and matches
// names. This initializer runs ahead of the tests: with the probe variable set, the process prints
// one result line and ends here; otherwise it yields false and the tests run as usual. OsSearch
// drives that path by starting its copied binary in a child and comparing the line read back. The
// OsNames tests call the layer in this process and expect relative names to resolve in the
// fixture's directory.
const bool g_probe_ran = [] {
    const char* probe = std::getenv("ZEPA_OS_SEARCH_PROBE");
    if (!probe) return false;
    // The text is one digit, one space and the name: "0 both.cfg" gives mode 0, and probe + 2
    // points at "both.cfg". A mode of two digits would break both reads.
    int mode = probe[0] - '0';
    os_search_mode(mode);
    char out[256];
    int rc = os_fullnm(out, probe + 2, 'g');
    std::printf("%d %s\n", rc, out);
    // _exit does not flush stdio, and output to a pipe is buffered, so without this flush the
    // parent would read nothing.
    std::fflush(stdout);
    _exit(0);
}();

class OsSearch : public os_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // "cur" has to come before "cur/lib", because mkdir does not create missing parents.
        for (const char* d : {"bin", "cur", "zepa", "cur/lib"}) ASSERT_EQ(::mkdir(path(d).c_str(), 0777), 0);
        char self[4096];
        // readlink adds no terminating NUL, so one byte is held back here and the NUL is stored at
        // self[n] below.
        ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        probe_ = path("bin/probe");
        std::filesystem::copy_file(self, probe_);
        ::chmod(probe_.c_str(), 0755);
    }

    // os_fullnm(name, 'g') as the probe, run in "cur", sees it.
    std::string probe(int mode, const std::string& name, const std::string& zepa) {
        // The child writes its standard output into this pipe and the parent reads it to the end.
        // A failure on the way gives a text that matches no expected result, so the comparison in
        // the test reports it.
        int fds[2];
        if (::pipe(fds) != 0) return "pipe";
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            // The child leaves through _exit so that it does not run on into the parent's
            // remaining tests or exit handlers.
            if (::chdir(path("cur").c_str()) != 0) _exit(3);
            // Mode 1 and "both.cfg" become "1 both.cfg", the form g_probe_ran takes apart.
            std::string spec = std::to_string(mode) + " " + name;
            ::setenv("ZEPA_OS_SEARCH_PROBE", spec.c_str(), 1);
            ::setenv("ZEPA", zepa.c_str(), 1);
            ::setenv("PATH", "/nonexistent-zepa-dir", 1);
            char* argv[] = {const_cast<char*>(probe_.c_str()), nullptr};
            ::execv(probe_.c_str(), argv);
            _exit(4);
        }
        ::close(fds[1]);
        std::string out;
        // The parent has closed its own write end by now; with it open, the loop below would never
        // see end of file.
        char buf[512];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        ::close(fds[0]);
        // Waiting comes after the reading, so a child with much output cannot block on a full pipe
        // while the parent waits for it.
        int status = 0;
        ::waitpid(pid, &status, 0);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    std::string probe_;
};

TEST_F(OsSearch, OrderOfTheSearchPath) {
    const std::string zepa = path("zepa");
    // Each file's place tells which directory was used. Only both.cfg exists twice, so it shows
    // the order: mode 0 must find the copy in "cur", mode 1 the one in "bin".
    write_file(path("bin/only_prog.cfg"), "p");
    write_file(path("zepa/only_zepa.cfg"), "z");
    write_file(path("bin/both.cfg"), "p");
    write_file(path("cur/both.cfg"), "c");
    write_file(path("cur/lib/inlib.cfg"), "l");
    struct Case {
        int mode;
        const char* name;
        std::string zepa, expected;
    } cases[] = {
        {0, "only_prog.cfg", zepa, "0 " + path("bin/only_prog.cfg")},
        {0, "only_zepa.cfg", zepa, "0 " + path("zepa/only_zepa.cfg")},
        {0, "both.cfg", zepa, "0 " + path("cur/both.cfg")},
        {1, "both.cfg", zepa, "0 " + path("bin/both.cfg")},
        // ';' separates when present, else ':'; empty entries are skipped.
        {0, "only_zepa.cfg", ";;/nowhere;" + zepa + ";", "0 " + path("zepa/only_zepa.cfg")},
        {0, "only_zepa.cfg", "/nowhere:" + zepa, "0 " + path("zepa/only_zepa.cfg")},
        // A relative entry is that directory below the current one.
        {0, "inlib.cfg", ".\\lib", "0 " + path("cur/lib/inlib.cfg")},
        // Not found anywhere: the absolute name in the current directory.
        {0, "absent.cfg", zepa, "0 " + path("cur/absent.cfg")},
        // Names with a leading '\', '.' or a drive are never searched.
        {0, ".\\only_prog.cfg", zepa, "0 " + path("cur/only_prog.cfg")},
        {0, "\\only_prog.cfg", zepa, "0 /only_prog.cfg"},
        {0, "c:only_prog.cfg", zepa, "0 /only_prog.cfg"},
    };
    // Each case starts a fresh process, so the mode and the ZEPA value of one case cannot affect
    // the next.
    for (const Case& c : cases) EXPECT_EQ(probe(c.mode, c.name, c.zepa), c.expected) << c.name << " in " << c.zepa;
}

TEST_F(OsSearch, CandidatesThatDoNotFitAreSkipped) {
    // A directory whose joined name would pass 255 characters is skipped, so
    // a cut name can never open a different file.
    std::string deep = path("zepa");
    // The directory's last part, a slash and the name alone make 200 + 1 + 60 = 261 characters,
    // past the limit whatever the temporary directory is called.
    std::string long_dir = deep + "/" + std::string(200, 'd');
    ASSERT_EQ(::mkdir(long_dir.c_str(), 0777), 0);
    std::string name(60, 'f');
    write_file(long_dir + "/" + name, "x");
    write_file(path("zepa/") + name, "y");
    // The long directory is listed first and does hold the file, so the result can name "zepa"
    // only if that candidate was passed over.
    EXPECT_EQ(probe(0, name, long_dir + ";" + deep), "0 " + path("zepa/") + name);
}

using OsNames = os_test::TempDirTest;

TEST_F(OsNames, SearchOpenGivesTheFullNameAndKeepsOrCloses) {
    write_file("here.cfg", "x");
    char found[OS_PATH_BUF] = {};
    // The last argument keeps the file open and makes the result a handle the caller must close.
    // With false, as below, success is just 0.
    int h = os_search_open("here.cfg", OS_READ, found, true);
    ASSERT_GE(h, 0);
    EXPECT_EQ(std::string(found), path("here.cfg"));
    os_close(h);
    EXPECT_EQ(os_search_open("here.cfg", OS_READ, nullptr, false), 0);
    // Closed again: a writer may open it now.
    h = os_open("here.cfg", OS_READWRITE);
    EXPECT_GE(h, 0);
    os_close(h);
    EXPECT_EQ(os_search_open("nowhere-at-all.cfg", OS_READ), OS_EOPEN);
    EXPECT_EQ(os_search_open(".\\nowhere.cfg", OS_READ), OS_EOPEN);
}

TEST_F(OsNames, FullNameIsLexicalAndBounded) {
    char out[256];
    // None of these files is created, so the expected names must come from the text alone: "b/.."
    // cancels out, ".." at the root stays at the root, and a drive prefix is dropped.
    struct Case {
        const char* name;
        int rc;
        std::string expected;
    } cases[] = {
        {"a/./b/../c.dat", 0, path("a/c.dat")},
        {"..\\x", 0, std::filesystem::path(dir_).parent_path().string() + "/x"},
        {"/p//q/", 0, "/p/q"},
        {"/..", 0, "/"},
        {"D:\\data\\t.tre", 0, "/data/t.tre"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os_fullnm(out, c.name, 0), c.rc) << c.name;
        EXPECT_EQ(std::string(out), c.expected) << c.name;
    }
    std::string too_long(256, 'x');
    // 256 characters are one too many for a 256-byte buffer with its NUL. Here the output is
    // emptied, unlike the relative case below.
    EXPECT_EQ(os_fullnm(out, too_long.c_str(), 0), OS_EFULLNAME);
    EXPECT_EQ(out[0], '\0');
    // Fits as given, but not once the directory is put in front: -116 and
    // the name unchanged.
    std::string relative(250, 'r');
    EXPECT_EQ(os_fullnm(out, relative.c_str(), 'g'), OS_EFULLNAME);
    EXPECT_EQ(std::string(out), relative);
    EXPECT_EQ(os_fullnm(out, nullptr, 0), OS_EFULLNAME);
}

TEST_F(OsNames, SplitAndMakePath) {
    char drive[80], dir[260], base[260], ext[80];
    // Backslashes become slashes, the directory keeps its final slash, and only the last dot
    // starts the extension, so "tree.v1" stays whole.
    ASSERT_EQ(os_split_path("C:\\data\\sub/tree.v1.tre", drive, dir, base, ext), 0);
    EXPECT_STREQ(drive, "C:");
    EXPECT_STREQ(dir, "/data/sub/");
    EXPECT_STREQ(base, "tree.v1");
    EXPECT_STREQ(ext, ".tre");
    ASSERT_EQ(os_split_path("plain", drive, dir, base, ext), 0);
    EXPECT_STREQ(drive, "");
    EXPECT_STREQ(dir, "");
    EXPECT_STREQ(base, "plain");
    EXPECT_STREQ(ext, "");
    EXPECT_EQ(os_split_path(std::string(256, 'x').c_str(), drive, dir, base, ext), OS_EFULLNAME);
    // The name itself is short enough, but the extension with its dot has 91 characters and cannot
    // fit the 80-byte buffer.
    EXPECT_EQ(os_split_path(("a." + std::string(90, 'e')).c_str(), drive, dir, base, ext), OS_EFULLNAME);

    char out[260];
    // The missing colon, slash and dot are added here; the next call already has its slash and
    // dot, and they must not be doubled.
    EXPECT_EQ(os_make_path(out, "C", "/data", "tree", "tre"), 0);
    EXPECT_STREQ(out, "C:/data/tree.tre");
    EXPECT_EQ(os_make_path(out, "", "d/", "b", ".x"), 0);
    EXPECT_STREQ(out, "d/b.x");
    // 200 + 1 + 60 = 261 characters are too long, and the output must be left empty rather than
    // cut.
    EXPECT_EQ(os_make_path(out, nullptr, std::string(200, 'd').c_str(), std::string(60, 'b').c_str(), nullptr),
              OS_EFULLNAME);
    EXPECT_STREQ(out, "");
}

TEST_F(OsNames, UnlinkAndRenameNeverReplace) {
    write_file("a.dat", "A");
    write_file("b.dat", "B");
    EXPECT_EQ(os_rename("a.dat", "b.dat"), -109);
    EXPECT_EQ(read_file("b.dat"), "B");
    EXPECT_EQ(read_file("a.dat"), "A");
    EXPECT_EQ(os_errno_msg(8), 9);  // EEXIST: "file exists" detail line
    EXPECT_EQ(os_rename("a.dat", "c.dat"), 0);
    EXPECT_EQ(read_file("c.dat"), "A");
    EXPECT_EQ(os_exist("a.dat"), OS_ENOEXIST);
    // The source is gone after the rename above, and a missing source gives the same -109 as an
    // existing target.
    EXPECT_EQ(os_rename("a.dat", "d.dat"), -109);
    EXPECT_EQ(os_unlink("c.dat"), 0);
    EXPECT_EQ(os_unlink("c.dat"), -108);
    // An overlong name fails with the code of the operation, -108 or -109, not with OS_EFULLNAME.
    EXPECT_EQ(os_unlink(std::string(300, 'b').c_str()), -108);
    EXPECT_EQ(os_rename("b.dat", std::string(300, 'b').c_str()), -109);
}

TEST_F(OsNames, FindWithDosWildcards) {
    for (const char* n : {"Tree.TRE", "other.tre", "a.txt", "ab.txt", "noext"}) write_file(n, "12345");
    auto find_all = [](const char* pattern) {
        std::vector<std::string> names;
        OS_FIND f;
        for (int rc = os_find_first(pattern, &f); rc == 0; rc = os_find_next(&f)) names.push_back(f.name);
        // This holds for a pattern without a match too, where the first call already fails and
        // os_find_next is never reached.
        EXPECT_EQ(f.handle, -1);  // closed at the end
        // Directory order is unspecified, so the names are sorted. Capitals sort before small
        // letters, which puts "Tree.TRE" ahead of "a.txt" in the lists below.
        std::sort(names.begin(), names.end());
        return names;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(find_all("*.tre"), (V{"Tree.TRE", "other.tre"}));
    EXPECT_EQ(find_all("?.TXT"), (V{"a.txt"}));
    // As in DOS, "*.*" matches names without a dot as well, and the two directory entries are
    // included.
    EXPECT_EQ(find_all("*.*"), (V{".", "..", "Tree.TRE", "a.txt", "ab.txt", "noext", "other.tre"}));
    EXPECT_EQ(find_all("noext.*"), (V{"noext"}));
    EXPECT_EQ(find_all("t*e.t?e"), (V{"Tree.TRE"}));
    EXPECT_EQ(find_all("*.none"), V{});
    EXPECT_EQ(find_all((dir_ + "\\A*").c_str()), (V{"a.txt", "ab.txt"}));

    OS_FIND f;
    ASSERT_EQ(os_find_first("a.txt", &f), 0);
    EXPECT_EQ(f.size, 5u);
    EXPECT_EQ(f.attrib, OS_ATTR_ARCHIVE);
    struct stat st {};
    ::stat("a.txt", &st);
    // The time comes in two halves; the upper one is widened before the shift, and together they
    // equal the low 32 bits of st_mtime.
    EXPECT_EQ(f.mtime_lo | (static_cast<uint32_t>(f.mtime_hi) << 16), static_cast<uint32_t>(st.st_mtime));
    EXPECT_GE(f.handle, 0);
    os_find_close(&f);
    EXPECT_EQ(f.handle, -1);
    EXPECT_LT(os_find_first("no-such-dir/*", &f), 0);
}

}  // namespace
