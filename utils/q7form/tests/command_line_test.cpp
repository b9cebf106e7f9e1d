// Q7FORM as a program: the golden corpus, control lines, includes, switches
// and errors, in a scratch directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "program_run.h"

namespace {

using zepa::utils::testing::ProgramResult;
using zepa::utils::testing::ScratchFiles;

// Binary mode keeps the bytes as they are for the comparison. A file that cannot be opened gives
// an empty string, so a missing expected text shows up as a mismatch.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FormTest : public ::testing::Test {
protected:
    FormTest() : files_("q7form") {}
    ProgramResult q7form(const std::vector<std::string>& args) const {
        return zepa::utils::testing::run_program(Q7FORM_EXE, args, files_.dir());
    }
    ScratchFiles files_;
};

// Each corpus text sets what it needs with control lines; the output is
// compared byte for byte (code page 866).
TEST_F(FormTest, GoldenCorpus) {
    for (const char* name : {"prose", "russian", "controls"}) {
        const std::string in = std::string(Q7FORM_CORPUS) + "/" + name + ".in";
        const ProgramResult r = q7form({in, "out.txt"});
        EXPECT_EQ(r.rc, 0) << name << r.out;
        EXPECT_EQ(files_.get("out.txt"), read_file(std::string(Q7FORM_CORPUS) + "/" + name + ".expected")) << name;
    }
}

// The switch sets LM=5, and SAVE puts it into slot 1. The first RESTORE brings it back (four
// blanks before "back"), the second takes slot 0 with LM=1, and the last two find the counter at
// -1. The control lines also keep the short texts from being joined into one paragraph.
TEST_F(FormTest, SaveAndRestore) {
    files_.put("in.txt", ".SAVE\n.LM=10\nmoved\n.RESTORE\nback\n.LM=20\n.RESTORE\ndefault\n.RESTORE\n.RESTORE\nstill\n");
    const ProgramResult r = q7form({"-LM=5", "in.txt", "out.txt"});
    EXPECT_EQ(r.rc, 0) << r.out;
    // "back" returns to the command line's margin; a RESTORE with nothing
    // saved gives the built-in defaults, and one more does nothing.
    EXPECT_EQ(files_.get("out.txt"), "         moved\n    back\ndefault\nstill\n");
}

// Lower-case e is no JU letter, LM=63 with RM=64 leaves a width of 2, and 160 is one above the
// largest RM. Formatting goes on after each error, but the exit code is 4. A refused line still
// ends the paragraph, otherwise "one" and "two" would come out as "one two".
TEST_F(FormTest, BadControlLineIsReportedAndSkipped) {
    files_.put("in.txt", "one\n.JU=e\ntwo\n.LM=63\nthree\n.NOSUCH\n.RM=160\nfour\n");
    const ProgramResult r = q7form({"in.txt", "out.txt"});
    EXPECT_EQ(r.rc, 4);
    EXPECT_EQ(r.out,
              "\nQ7FORM ERROR: Bad contlol line: .JU=e\n"
              "\nQ7FORM ERROR: Bad contlol line: .LM=63\n"  // a width of 2 would drop the rest
              "\nQ7FORM ERROR: Bad contlol line: .NOSUCH\n"
              "\nQ7FORM ERROR: Bad contlol line: .RM=160\n");
    EXPECT_EQ(files_.get("out.txt"), "one\ntwo\nthree\nfour\n");
}

TEST_F(FormTest, IncludesNestFiveDeep) {
    // Each file includes the next one between its two text lines, and inc6 ends the chain. With no
    // control line between them, the two lines of inc6 are joined as "in 6 after 6".
    for (int i = 2; i <= 6; ++i) {
        const std::string next = i < 6 ? ".include \"inc" + std::to_string(i + 1) + ".txt\"\n" : "";
        files_.put("inc" + std::to_string(i) + ".txt", "in " + std::to_string(i) + "\n" + next + "after " + std::to_string(i) + "\n");
    }
    files_.put("four.txt", "top\n.INCLUDE <inc3.txt>\nend\n");  // top, inc3 .. inc6: five files
    ProgramResult r = q7form({"four.txt", "out.txt"});
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(files_.get("out.txt"), "top\nin 3\nin 4\nin 5\nin 6 after 6\nafter 5\nafter 4\nafter 3\nend\n");

    // Starting at inc2 makes inc6 the sixth open file. The message quotes the include line as it
    // is written in inc5.
    files_.put("six.txt", "top\n.INCLUDE inc2.txt\n");
    r = q7form({"six.txt", "out.txt"});
    EXPECT_EQ(r.rc, 10);
    EXPECT_EQ(r.out, "\nQ7FORM ERROR: Too many nested INCLUDEs: .include \"inc6.txt\"\n");
}

TEST_F(FormTest, OutputIsNeverAlsoAnInput) {
    files_.put("in.txt", "text\n.INCLUDE out.txt\n");
    ProgramResult r = q7form({"in.txt", "out.txt"});
    EXPECT_EQ(r.rc, 9);
    EXPECT_EQ(r.out, "\nQ7FORM ERROR: fileIn can't be same as fileOut: out.txt\n");

    // The three names reach in.txt by a link, a "./" prefix and a detour through a directory, so
    // comparing the names as text would not find the clash.
    ASSERT_EQ(symlink("in.txt", files_.path("link.txt").c_str()), 0);
    for (const char* out : {"link.txt", "./in.txt", "sub/../in.txt"}) {
        // The directory has to exist, or "sub/../in.txt" would not resolve to the input.
        files_.mkdir("sub");
        r = q7form({"in.txt", out});
        EXPECT_EQ(r.rc, 9) << out;
        EXPECT_EQ(r.out, "\nQ7FORM ERROR: fileOut can't be same as fileIn\n") << out;
    }
    // The input must survive the refused runs; opening the output for writing before the check
    // would have emptied it.
    EXPECT_EQ(files_.get("in.txt"), "text\n.INCLUDE out.txt\n");
}

TEST_F(FormTest, CommandLineErrors) {
    // The input exists, so the switch cases fail because of their switch and not because of a
    // missing file.
    files_.put("in.txt", "text\n");
    files_.put("inc-missing.txt", ".INCLUDE absent.txt\n");
    struct Case {
        std::vector<std::string> args;
        int rc;
        std::string message;
        bool usage;
    } cases[] = {
        {{"-RM=160", "in.txt", "o"}, 2, "Bad switch: -RM=160", true},
        {{"/LM=70", "in.txt", "o"}, 2, "Bad switch: /LM=70", true},
        {{"-LM=63", "in.txt", "o"}, 2, "Bad switch: -LM=63", true},  // width 2
        {{"-LM=70", "-RM=100", "in.txt", "o"}, 2, "Bad switch: -LM=70", true},
        {{"-TB=0", "in.txt", "o"}, 2, "Bad switch: -TB=0", true},
        {{"-IN=64", "in.txt", "o"}, 2, "Bad switch: -IN=64", true},
        {{"-PA=a", "in.txt", "o"}, 2, "Bad switch: -PA=a", true},
        {{"-ER:ON", "in.txt", "o"}, 2, "Bad switch: -ER:ON", true},
        {{"-CO=yes", "in.txt", "o"}, 2, "Bad switch: -CO=yes", true},
        {{"in.txt", "o", "third"}, 1, "Bad command line", true},
        {{"in.txt"}, 1, "Bad command line", true},
        {{"missing.txt", "o"}, 5, "Can't open file: missing.txt", false},
        {{"in.txt", "nodir/o"}, 6, "Can't open file: nodir/o", false},
        {{"", "o"}, 3, "Bad filename: ", false},
        {{"inc-missing.txt", "o"}, 5, "Can't open file: absent.txt", false},
    };
    for (const auto& c : cases) {
        const ProgramResult r = q7form(c.args);
        EXPECT_EQ(r.rc, c.rc) << c.message;
        // The message must come first in the output; the usage text may follow it. Usage is
        // expected for bad switches and a wrong number of names (codes 2 and 1), not for file
        // errors.
        EXPECT_EQ(r.out.find("\nQ7FORM ERROR: " + c.message + "\n"), 0u) << r.out;
        EXPECT_EQ(r.out.find("Usage: Q7FORM") != std::string::npos, c.usage) << c.message;
    }
    // Switch names and ON/OFF work in either case, while the JU letter is given in upper case.
    // LM=2 puts one blank before the text.
    EXPECT_EQ(q7form({"-RM=159", "-lm=2", "/in=0", "-ju=L", "-ER=off", "in.txt", "o"}).rc, 0);
    EXPECT_EQ(files_.get("o"), " text\n");
    // A '/' argument that names a file is a file.
    files_.put("x", "from x\n");
    EXPECT_EQ(q7form({files_.path("x"), "o"}).rc, 0);
    EXPECT_EQ(files_.get("o"), "from x\n");
}

TEST_F(FormTest, AFailedWriteIsAnError) {
    std::string text;
    // 2000 lines of 42 bytes make 84000 bytes, far beyond the limit of 10000 set below, so the
    // write fails in the middle of the output. Formatting and plain copying are both tried, since
    // each must report the failure.
    for (int i = 0; i < 2000; ++i) text += "a line of text that fills the output file\n";
    for (const char* mode : {".FORMAT", ".PLAIN"}) {
        files_.put("in.txt", std::string(mode) + "\n" + text);
        zepa::utils::testing::RunOptions opt;
        opt.file_size_limit = 10000;
        const ProgramResult r = zepa::utils::testing::run_program(Q7FORM_EXE, {"in.txt", "out.txt"}, files_.dir(), opt);
        EXPECT_EQ(r.rc, 7) << mode;
        EXPECT_EQ(r.out, "\nQ7FORM ERROR: Writing error\n") << mode;
    }
}

TEST_F(FormTest, Usage) {
    const ProgramResult plain = q7form({});
    EXPECT_EQ(plain.rc, 0);
    EXPECT_EQ(plain.out, q7form({"?"}).out);
    // A help line is 66 characters, a 64-character inside and two frame characters, so with its LF
    // it takes 67 bytes. The size checks below count on that.
    const std::string top = "\n\xDA" + std::string(64, '\xC4') + "\xBF\n";
    ASSERT_EQ(plain.out.substr(0, top.size()), top);
    // The inside adds up to 64: a blank, 39 characters of text, 23 blanks and one more blank
    // before the frame.
    EXPECT_NE(plain.out.find("\xB3 Usage: Q7FORM [switches] fileIn fileOut" + std::string(23, ' ') + " \xB3\n"),
              std::string::npos);
    EXPECT_EQ(plain.out.find("/PA=t"), std::string::npos);
    EXPECT_EQ(plain.out.substr(plain.out.size() - 67), "\xC0" + std::string(64, '\xC4') + "\xD9\n");

    const ProgramResult full = q7form({"??"});
    EXPECT_EQ(full.rc, 0);
    EXPECT_NE(full.out.find("\xB3       /PA=t    -  PAragraph begin (Auto, Disable, Make)"), std::string::npos);
    EXPECT_EQ(full.out.size() - plain.out.size(), 5u * 67);  // five more lines of 66 and an LF
}

}  // namespace
