// Q7COPY's modes: update, copy, fresh, move and delete, the resumed copy and
// the date range.
#include <sys/stat.h>

#include "copy_fixture.h"

namespace q7copy_test {
namespace {

// Covers the default wildcard "*.*": a name without a dot is copied, while hidden files and
// directories are left out.
TEST_F(CopyTest, UpdateCopiesEveryFileOnceAndThenNothing) {
    files_.put("src/a.txt", "alpha", kOld);
    files_.put("src/B.TXT", "beta", kOld);
    files_.put("src/noext", "plain", kOld);
    files_.put("src/.hidden", "secret", kOld);
    files_.mkdir("src/sub.dir");

    ProgramResult r = q7copy({"src", "dst"});
    ASSERT_EQ(r.rc, 0) << r.out;
    // The order is by byte value, so 'B' (66) comes before 'a' (97), whatever order the directory
    // returns.
    EXPECT_EQ(r.out, "Update: " + full("src/B.TXT") + "\t--> " + full("dst/B.TXT") + "\n" +
                         "Update: " + full("src/a.txt") + "\t--> " + full("dst/a.txt") + "\n" +
                         "Update: " + full("src/noext") + "\t--> " + full("dst/noext") + "\n");
    EXPECT_EQ(files_.get("dst/a.txt"), "alpha");
    EXPECT_EQ(files_.get("dst/noext"), "plain");
    EXPECT_EQ(files_.mtime("dst/a.txt"), kOld - 1);  // UTC, 2-second resolution
    EXPECT_FALSE(files_.exists("dst/.hidden"));
    EXPECT_FALSE(files_.exists("dst/sub.dir"));

    // The sources are at second 7 and the copies at second 6. Both give the same DOS time, so the
    // second run must skip all three files; a comparison in full seconds would copy them again.
    r = q7copy({"-V4", "src", "dst"});
    ASSERT_EQ(r.rc, 0);
    for (const char* name : {"B.TXT", "a.txt", "noext"})
        EXPECT_NE(r.out.find("Skip Update '" + full(std::string("src/") + name) + "' to '" +
                             full(std::string("dst/") + name) + "' -- source same or older\n"),
                  std::string::npos)
            << r.out;
    EXPECT_NE(r.out.find("\n0 files copied\n"), std::string::npos);
}

// The old destination is longer than the source, so any of its text left behind the three new
// bytes would show in the comparison.
TEST_F(CopyTest, UpdateRecopiesANewerSourceOverALongerDestination) {
    files_.put("src/a", "new", kNew);
    files_.put("dst/a", "an older and longer text", kOld);
    ASSERT_EQ(q7copy({"src", "dst"}).rc, 0);
    EXPECT_EQ(files_.get("dst/a"), "new");
    EXPECT_EQ(files_.mtime("dst/a"), kNew - 1);
}

// The destination is filled with 'P' where the source has 'x'. The surviving 70000 'P's prove that
// the existing part was kept and only the remaining 130000 bytes were written.
TEST_F(CopyTest, SameTimeAndShorterDestinationIsResumedNotRecopied) {
    const std::string body(200000, 'x');
    files_.put("src/big", body, kOld);
    files_.put("dst/big", std::string(70000, 'P'), kOld - 1);  // the same DOS time
    for (const char* mode : {"-U", "-F", "-U!"}) {
        // Each run completes the file, so the short destination has to be put back before the next
        // mode.
        files_.put("dst/big", std::string(70000, 'P'), kOld - 1);
        const ProgramResult r = q7copy({mode, "src", "dst"});
        ASSERT_EQ(r.rc, 0) << mode;
        EXPECT_EQ(files_.get("dst/big"), std::string(70000, 'P') + body.substr(70000)) << mode;
        EXPECT_EQ(files_.mtime("dst/big"), kOld - 1);
    }
}

// The destination is newer, so update leaves it alone. The same files then go through -C, which
// copies without regard to the times.
TEST_F(CopyTest, CopyModeRewritesWhatUpdateWouldSkip) {
    files_.put("src/a", "source", kOld);
    files_.put("dst/a", "newer destination", kNew);
    ASSERT_EQ(q7copy({"src", "dst"}).rc, 0);
    EXPECT_EQ(files_.get("dst/a"), "newer destination");
    ASSERT_EQ(q7copy({"-C", "src", "dst"}).rc, 0);
    EXPECT_EQ(files_.get("dst/a"), "source");
}

// Both sources are new enough to copy; the only difference is that "newfile" has no destination,
// which fresh mode reports as a skip.
TEST_F(CopyTest, FreshModeOnlyRefreshesExistingDestinations) {
    files_.put("src/old", "1", kNew);
    files_.put("src/newfile", "2", kNew);
    files_.put("dst/old", "0", kOld);
    const ProgramResult r = q7copy({"-V4", "-F", "src", "dst"});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(files_.get("dst/old"), "1");
    EXPECT_FALSE(files_.exists("dst/newfile"));
    EXPECT_NE(r.out.find("Skip Fresh '" + full("src/newfile") + "' to '" + full("dst/newfile") +
                         "' -- can't open destination"),
              std::string::npos);
}

TEST_F(CopyTest, MoveDeletesSourcesOnlyAfterTheyWereCopied) {
    files_.put("src/a", "a", kNew);
    files_.put("src/kept", "k", kOld);
    files_.put("dst/kept", "k", kNew);  // newer: update skips it, so the source stays
    const ProgramResult r = q7copy({"-V3", "-M", "src", "dst"});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(files_.get("dst/a"), "a");
    EXPECT_FALSE(files_.exists("src/a"));
    EXPECT_TRUE(files_.exists("src/kept"));
    EXPECT_NE(r.out.find("Move: " + full("src/a") + "\t--> "), std::string::npos);
    EXPECT_NE(r.out.find("\n1 files moved\n"), std::string::npos);
}

// With -M and -0 together the update test still picks the files, but they are deleted without
// being copied. "fresh" is newer than its destination and "missing" has none, so both go; "same"
// has equal times and stays, which makes the count 2.
TEST_F(CopyTest, MoveWithoutCopyDeletesWhatUpdateWouldCopyAndWritesNothing) {
    files_.put("src/fresh", "f", kNew);
    files_.put("src/missing", "m", kOld);
    files_.put("src/same", "s", kOld);
    files_.put("dst/fresh", "old", kOld);
    files_.put("dst/same", "s", kOld);
    const ProgramResult r = q7copy({"-V3", "-M", "-0", "src", "dst"});
    ASSERT_EQ(r.rc, 0);
    EXPECT_FALSE(files_.exists("src/fresh"));
    EXPECT_FALSE(files_.exists("src/missing"));
    EXPECT_TRUE(files_.exists("src/same"));
    EXPECT_EQ(files_.get("dst/fresh"), "old");
    EXPECT_FALSE(files_.exists("dst/missing"));
    EXPECT_NE(r.out.find("Delete: " + full("src/fresh") + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n2 files deleted\n"), std::string::npos);
}

// The summary still says "copied" for files that would have been copied, so the count alone does
// not prove that anything was written.
TEST_F(CopyTest, ReportOnlyCountsWithoutWriting) {
    files_.put("src/a", "a", kNew);
    const ProgramResult r = q7copy({"-V3", "-0", "src", "dst"});
    ASSERT_EQ(r.rc, 0);
    EXPECT_FALSE(files_.exists("dst/a"));
    EXPECT_TRUE(files_.exists("src/a"));
    EXPECT_NE(r.out.find("\n1 files copied\n"), std::string::npos);
}

TEST_F(CopyTest, DateRangeIsStrictOnBothEnds) {
    // An even second, which a DOS time holds exactly. Two seconds either way is the smallest step
    // it can tell apart.
    const long long at = utc_time(2021, 3, 4, 5, 6, 8);
    files_.put("src/equal", "", at);
    files_.put("src/later", "", at + 2);
    files_.put("src/earlier", "", at - 2);
    // Only "later" passes: a file at exactly the given moment is outside the range.
    ASSERT_EQ(q7copy({"-A04/03/21-05:06:08", "src", "dst"}).rc, 0);
    EXPECT_FALSE(files_.exists("dst/equal"));
    EXPECT_FALSE(files_.exists("dst/earlier"));
    EXPECT_TRUE(files_.exists("dst/later"));

    files_.put("src/x", "", at - 2);
    // The same moment with a four-digit year. Now "x" and "earlier" lie inside the range and
    // "equal" is again outside. Copy mode keeps the update comparison from being the reason for a
    // skip.
    const ProgramResult r = q7copy({"-V4", "-C", "-B04/03/2021-05:06:08", "src", "dst", "*"});
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(files_.exists("dst/x"));
    EXPECT_NE(r.out.find("Skip Copy '" + full("src/equal") + "' to '" + full("dst/equal") + "' -- out of date range"),
              std::string::npos);
}

// Checks accepted dates through the settings dump, which shows them after packing: 04:05.07 comes
// back as 04:05:06, and the year 79 as 2079. The refused ones cover fields out of range, a
// three-digit year and a '-' with no hour after it.
TEST_F(CopyTest, DatesOfTheCommandLine) {
    struct Case {
        const char* option;
        const char* shown;  // in the settings dump; empty: a bad parameter
    } cases[] = {
        {"-A01/01/80", "After=01/01/1980-00:00:00;"},
        {"-A01/01/79", "After=01/01/2079-00:00:00;"},
        {"-a31/12/2107", "After=31/12/2107-00:00:00;"},
        {"-B5/6/99-7", "Before=05/06/1999-07:00:00; "},
        {"-A01/02/03-04:05.07", "After=01/02/2003-04:05:06;"},
        {"-A01/13/99", ""},
        {"-A01/01/1979", ""},
        {"-A01/01/2108", ""},
        {"-A32/01/99", ""},
        {"-A01/01/80-25", ""},
        {"-A01/01/80-10:60", ""},
        {"-A01/01/800", ""},
        {"-A01/01/80-", ""},
    };
    for (const auto& c : cases) {
        // The settings are printed only at level 5. The source directory is empty, so an accepted
        // date ends with code 0.
        const ProgramResult r = q7copy({"-V5", c.option, "src", "dst"});
        if (*c.shown) {
            EXPECT_EQ(r.rc, 0) << c.option;
            EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.option << r.out;
        } else {
            EXPECT_EQ(r.rc, 1) << c.option;
            // Position 0 requires the error to be the first output, ahead of the usage that
            // follows it.
            EXPECT_EQ(r.out.find("\nQ7COPY ERROR: Bad parameter: " + std::string(c.option) + "\n"), 0u) << c.option;
        }
    }
}

}  // namespace
}  // namespace q7copy_test
