// Q7COPY's list files: line forms, nesting, directory switches, standard
// input and duplicates.
#include "copy_fixture.h"

namespace q7copy_test {
namespace {

// Runs at -V5 because the last two checks read the "Add file" messages.
TEST_F(CopyTest, ListLinesOfEveryForm) {
    files_.put("src/a.txt", "A", kOld);
    files_.put("src/c.txt", "C", kOld);
    files_.put("src/d.log", "D", kOld);
    files_.put("src/e.txt", "E", kOld);
    files_.put("src/nested/n.dat", "N", kOld);
    files_.mkdir("dst/nested");
    // The name in the nested list is still looked up under src, and its nested/ part is kept under
    // dst.
    files_.put("inner.lst", "nested/*.dat\n");
    // No line end follows the 0x1A after *.log, yet both that wildcard and @inner.lst must take
    // effect: the byte ends a line, not the list.
    files_.put("list.lst",
               "# a comment\n"
               "   \t# an indented comment\n"
               "\n"
               "a.txt     b.txt   third word ignored\r\n"
               "\t c.txt\n"
               "*.log\x1A"
               "@inner.lst\n"
               "e.txt\tf.txt");  // the last line has no line end
    const ProgramResult r = q7copy({"-V5", "src", "dst", "@list.lst"});
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(files_.get("dst/b.txt"), "A");
    // The second word of a line is the new name, so nothing may appear under the old one.
    EXPECT_FALSE(files_.exists("dst/a.txt"));
    EXPECT_EQ(files_.get("dst/c.txt"), "C");
    EXPECT_EQ(files_.get("dst/d.log"), "D");
    EXPECT_EQ(files_.get("dst/nested/n.dat"), "N");
    EXPECT_EQ(files_.get("dst/f.txt"), "E");
    // The five blanks of the list line show up as one, and the third word is gone.
    EXPECT_NE(r.out.find("Add file 'a.txt b.txt' to list of files\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Add file '#"), std::string::npos);
}

TEST_F(CopyTest, SourceSwitchAppliesToLaterLinesAndResetsDuplicates) {
    files_.put("src/a.txt", "first", kOld);
    files_.put("src/x", "x1", kOld);
    files_.put("two/a.txt", "second", kNew);
    // The repeated x comes before the first -S, and the later x carries a new name, so it is
    // logged as 'x x2' and does not disturb the count of plain 'x' messages.
    files_.put("list.lst", "a.txt a1\nx\nx\n-S=two\na.txt a2\n-s=src\nx x2\n-D=out\na.txt\n");
    files_.mkdir("out");
    const ProgramResult r = q7copy({"-V5", "src", "dst", "@list.lst"});
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(files_.get("dst/a1"), "first");
    EXPECT_EQ(files_.get("dst/a2"), "second");
    EXPECT_EQ(files_.get("dst/x2"), "x1");
    EXPECT_EQ(files_.get("out/a.txt"), "first");  // the source was switched back to src
    // The repeated "x" before the first switch was added once.
    EXPECT_EQ(r.out.find("Add file 'x' to list of files\n"), r.out.rfind("Add file 'x' to list of files\n"));
}

// The third name repeats the first exactly and must not turn the run into an error.
TEST_F(CopyTest, DuplicatesAreComparedWithCase) {
    files_.put("src/a.txt", "lower", kOld);
    // Needs a file system that tells the two names apart; otherwise this put would replace the
    // file above.
    files_.put("src/A.txt", "upper", kOld);
    ASSERT_EQ(q7copy({"src", "dst", "a.txt", "A.txt", "a.txt"}).rc, 0);
    EXPECT_EQ(files_.get("dst/a.txt"), "lower");
    EXPECT_EQ(files_.get("dst/A.txt"), "upper");
}

TEST_F(CopyTest, ListFromStandardInputIsNotCutAtAnyLength) {
    const std::string longname(200, 'n');
    files_.put("src/" + longname, "long", kOld);
    files_.put("src/b", "b", kOld);
    RunOptions in;
    // A bare @ reads this text. The names of 200 and 90 characters would come out wrong if a line
    // or a word were cut to a fixed size.
    in.input = "# from stdin\n" + longname + "\nb    " + std::string(90, 'c') + "\n";
    ASSERT_EQ(q7copy({"src", "dst", "@"}, in).rc, 0);
    EXPECT_EQ(files_.get("dst/" + longname), "long");
    EXPECT_EQ(files_.get("dst/" + std::string(90, 'c')), "b");
}

TEST_F(CopyTest, ABigListFileIsReadWhole) {
    std::string list;
    // 5000 lines of 61 bytes put 305000 bytes in front of the only file name, so a list cut short
    // would copy nothing.
    for (int i = 0; i < 5000; ++i) list += "# padding line of a big list file, well past any work buffer\n";
    list += "last.txt\n";
    files_.put("src/last.txt", "L", kOld);
    files_.put("big.lst", list);
    ASSERT_EQ(q7copy({"src", "dst", "@big.lst"}).rc, 0);
    EXPECT_EQ(files_.get("dst/last.txt"), "L");
}

TEST_F(CopyTest, NestingOfListFiles) {
    files_.put("src/f", "f", kOld);
    // l1 includes l2 ... up to l6.
    for (int i = 1; i <= 6; ++i)
        files_.put("l" + std::to_string(i) + ".lst", i < 6 ? "@l" + std::to_string(i + 1) + ".lst\n" : "f\n");
    files_.put("five.lst", "@l3.lst\n");     // five, l3, l4, l5, l6: five list files
    // The list names itself with a different spelling, so comparing the names as written would not
    // find the recursion.
    files_.put("self.lst", "f\n@./self.lst\n");
    // Reading one list again after it has ended is not recursion, and the depth must go down again
    // each time.
    files_.put("twice.lst", "@l6.lst\n@l6.lst\n");

    // Six lists deep is one too many. Only l6 names f, so f must not have been copied, which also
    // leaves dst/f absent for the next run to create.
    ProgramResult r = q7copy({"src", "dst", "@l1.lst"});
    EXPECT_EQ(r.rc, 10) << r.out;
    EXPECT_NE(r.out.find("\nQ7COPY ERROR: too many nested list files"), std::string::npos);
    EXPECT_FALSE(files_.exists("dst/f"));

    r = q7copy({"src", "dst", "@five.lst"});
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(files_.exists("dst/f"));

    r = q7copy({"src", "dst", "@self.lst"});
    EXPECT_EQ(r.rc, 11) << r.out;
    EXPECT_NE(r.out.find("\nQ7COPY ERROR: recursive list files"), std::string::npos);

    EXPECT_EQ(q7copy({"src", "dst", "@twice.lst", "@twice.lst"}).rc, 0);
}

}  // namespace
}  // namespace q7copy_test
