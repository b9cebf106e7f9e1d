// Q7COPY's errors: each with its exit code and message, and what it leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "copy_fixture.h"

namespace q7copy_test {
namespace {

// The cases share one source and destination tree and run in table order, each twice, so a new
// case must not leave behind something a later one expects to be absent.
TEST_F(CopyTest, ErrorTable) {
    files_.put("src/a", "source text", kOld);
    std::string many;
    for (int i = 0; i < 6000; ++i) many += "file-number-" + std::to_string(i) + "\n";
    files_.put("many.lst", many);
    files_.put("src/big", std::string(300000, 'b'), kOld);
    files_.put("nodir.lst", "-S=nowhere\n");
    files_.mkdir("dst/adir");
    files_.mkdir("src/adir");
    // The link makes src reachable under a second name; the two cases that copy to it must still
    // end with code 4.
    ASSERT_EQ(symlink("src", files_.path("link").c_str()), 0);

    // Two directories and 19 names make 21 parameters, which must already be refused.
    std::vector<std::string> tooMany = {"src", "dst"};
    for (int i = 0; i < 19; ++i) tooMany.push_back("f" + std::to_string(i));

    struct Case {
        std::vector<std::string> args;
        int rc;
        std::string message;  // what follows "\nQ7COPY ERROR: "
        // Only the big case overrides this: 100000 against a source of 300000 bytes, so the write
        // has to fail partway.
        long long size_limit = -1;
    } cases[] = {
        {{"-V9", "src", "dst"}, 1, "Bad parameter: -V9"},
        {{"-V56", "src", "dst"}, 1, "Bad parameter: -V56"},
        {{"-Ux", "src", "dst"}, 1, "Bad parameter: -Ux"},
        {{"-S=src", "src", "dst"}, 1, "Bad parameter: -S=src"},
        {tooMany, 1, "Too many parameters"},
        {{"src"}, 1, "Skipped mandatory parameter"},
        {{"sr*", "dst"}, 3, "Bad directory name: sr*"},
        {{"src", "nowhere"}, 3, "Directory doesn't exist: nowhere"},
        {{"src/a", "dst"}, 3, "Directory doesn't exist: src/a"},
        {{"src", "dst", "@nodir.lst"}, 3, "Directory doesn't exist: nowhere"},
        {{"src", "src"}, 4, "Source = Destination: " + full("src/a")},
        {{"src", "link"}, 4, "Source = Destination: " + full("src/a")},
        {{"src", "./src/"}, 4, "Source = Destination: " + full("src/a")},
        {{"-C", "-M", "-0", "src", "link"}, 4, "Source = Destination: " + full("src/a")},
        {{"-C", "src", "dst", "a adir"}, 5, "Can't create file: " + full("dst/adir")},
        {{"-E", "src", "dst", "missing"}, 6, "Can't open source file: " + full("src/missing")},
        {{"src", "dst", "@absent.lst"}, 6, "Can't open file: absent.lst"},
        {{"-C", "src", "dst", "adir x"}, 7, "Read Error"},  // a directory opens, but does not read
        {{"src", "dst", "big"}, 8, "Write Error", 100000},
        {{"src", "dst", "@many.lst"}, 9, "Too many files"},
    };
    for (const auto& c : cases) {
        // The label holds the arguments, since the rows have no names and a failure could not be
        // told apart otherwise.
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        RunOptions opt;
        opt.file_size_limit = c.size_limit;
        const ProgramResult r = q7copy(c.args, opt);
        EXPECT_EQ(r.rc, c.rc) << label << r.out;
        // The line end is part of the searched text, so a message with something extra after it
        // does not pass.
        EXPECT_NE(r.out.find("\nQ7COPY ERROR: " + c.message + "\n"), std::string::npos) << label << r.out;
        const bool with_usage = c.rc == 1 || c.rc == 3;
        EXPECT_EQ(r.out.find(" Usage: Q7COPY") != std::string::npos, with_usage) << label;
        // Verbose level 0 keeps the code and prints nothing at all.
        std::vector<std::string> quiet = c.args;
        // The switch goes in front so that it stands before the case's own bad parameter, such as
        // -V9.
        quiet.insert(quiet.begin(), "-V0");
        const ProgramResult q = q7copy(quiet, opt);
        EXPECT_EQ(q.rc, c.rc) << label;
        EXPECT_EQ(q.out, "") << label;
    }
    EXPECT_EQ(files_.get("src/a"), "source text");  // never truncated by a same-file copy
    EXPECT_FALSE(files_.exists("dst/big"));            // a failed write leaves no destination
    EXPECT_FALSE(files_.exists("dst/many"));
}

// The source is a directory: it can be opened, but the first read fails, after dst/x has been
// created. That is why dst/x is expected to exist and be empty.
TEST_F(CopyTest, AReadErrorLeavesAPartialCopyWithTheSourceTime) {
    files_.mkdir("src/adir");
    files_.set_mtime("src/adir", kOld);
    const ProgramResult r = q7copy({"-C", "src", "dst", "adir x"});
    ASSERT_EQ(r.rc, 7);
    EXPECT_TRUE(files_.exists("dst/x"));
    EXPECT_EQ(files_.get("dst/x"), "");
    EXPECT_EQ(files_.mtime("dst/x"), kOld - 1);  // same time, shorter: the next update resumes it
}

TEST_F(CopyTest, UsageAndVersion) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-?"}, {"src", "-?", "-X"}}) {
        const ProgramResult r = q7copy(args);
        EXPECT_EQ(r.rc, 0);
        // An ASSERT, because the last check takes size() - 2, which would wrap around on output
        // shorter than two bytes.
        ASSERT_EQ(r.out.substr(0, 2), "\n\xDA");
        EXPECT_NE(r.out.find("\n\xB3 Usage: Q7COPY [options] srcdir dstdir [@filename | wildcard [...]] \xB3\n"),
                  std::string::npos);
        // The text takes 35 columns and the 33 blanks bring it to 68, the inner width of the usage
        // line. The corner byte after the line end proves that this is the last row.
        EXPECT_NE(r.out.find("\n\xB3      #text or emptyline -- comment" + std::string(33, ' ') + "\xB3\n\xC0"),
                  std::string::npos);
        EXPECT_EQ(r.out.substr(r.out.size() - 2), "\xD9\n");
    }
    // 55 is accepted here, while ErrorTable expects 56 to be a bad parameter.
    const ProgramResult v = q7copy({"-v55", "-X"});
    EXPECT_EQ(v.rc, 0);
    EXPECT_EQ(v.out, "\n=(R55)=  q7Copy  Version 1.03+\n");
}

}  // namespace
}  // namespace q7copy_test
