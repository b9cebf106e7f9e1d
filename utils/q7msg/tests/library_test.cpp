// Commands a, d, l and g through the command line: the library's exact
// bytes, the date stamp and ".mhh", and damaged or oversized inputs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "cli_fixture.h"

namespace {

// Runs commands a, d, l and g through the q7msg program and compares the libraries they leave with
// ones assembled here byte by byte. iden packs a date into a number, entry makes one directory
// record, and library joins header, records and member bytes, so expected files never come from
// the program under test. Each test puts inputs on disk, runs commands, then checks exit code,
// output and files. The life cycle and stamp tests carry one library through several runs, so
// their steps depend on order; the damage test rewrites it for every case.
unsigned iden(unsigned d, unsigned m, unsigned y, unsigned h, unsigned mi, unsigned s) {
    return s + 60 * (mi + 60 * (h + 24 * (d + 32 * (m + 13 * (y - 1980)))));
}

// Pads the name with NULs to 14 bytes and adds two 4-byte numbers, 22 bytes in all. The name must
// not exceed 14 characters: the unsigned subtraction would wrap and the string constructor would
// throw.
std::string entry(const std::string& name, unsigned offset, unsigned length) {
    return name + std::string(14 - name.size(), '\0') + le32(offset) + le32(length);
}

// A library of the given members, in order, dated `date`.
std::string library(const std::vector<std::pair<std::string, std::string>>& members, unsigned date = 0,
                    const std::string& magic = "ZP") {
    // Member bytes begin after the 8-byte header and one 22-byte entry per member, so with two
    // members the first offset is 8 + 44 = 52. Each later offset grows by the length of the member
    // before it.
    std::string dir, body;
    unsigned at = static_cast<unsigned>(8 + 22 * members.size());
    for (const auto& [name, bytes] : members) {
        dir += entry(name, at, static_cast<unsigned>(bytes.size()));
        at += static_cast<unsigned>(bytes.size());
        body += bytes;
    }
    return magic + le32(date) + le16(static_cast<unsigned>(members.size())) + dir + body;
}

const std::string kA = compiled({"alpha", "beta"});
const std::string kB = compiled({"one"});
const std::string kA2 = compiled({"alpha2"});

TEST_F(Q7msgCli, LibraryLifeCycle) {
    put("a.me", kA);
    put("B.ME", kB);
    RunResult r = q7msg({"-n", "a", "zp.mle", "a.me", "B.ME"});
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out, "a.me:\nB.ME:\n");
    // The progress lines keep the names as typed, but the directory stores them in lower case:
    // B.ME goes in as b.me. A library made by a carries date 0 until g stamps it.
    EXPECT_EQ(get("zp.mle"), library({{"a.me", kA}, {"b.me", kB}}));

    // Adding a member that is there replaces it in place.
    put("a.me", kA2);
    ASSERT_EQ(q7msg({"-n", "a", "zp.mle", "a.me"}).rc, 0);
    // The expected bytes recompute b.me's offset from the new length of a.me, so the entries
    // behind a replaced member are checked too.
    EXPECT_EQ(get("zp.mle"), library({{"a.me", kA2}, {"b.me", kB}}));
    EXPECT_FALSE(exists("q7msg.$$$"));

    r = q7msg({"-n", "l", "zp.mle"});
    EXPECT_EQ(r.rc, 0);
    // Date 0 unpacks to day 0, month 0 and year 1980, since only the year has a base added to it.
    EXPECT_EQ(r.out, "\nzp.mle (Date: 0/00/1980 00:00:00) {\n   a.me\n   b.me\n}\n");

    r = q7msg({"-n", "d", "zp.mle", "c.me"});
    EXPECT_EQ(r.rc, 16);
    EXPECT_NE(r.out.find("Error zp.mle: not found file: c.me\n"), std::string::npos) << r.out;

    // A.me has to match the stored a.me, so the lookup ignores case. Deleting b.me next removes
    // the last member, and the file must then disappear instead of staying with a count of 0,
    // which l refuses.
    ASSERT_EQ(q7msg({"-n", "d", "zp.mle", "A.me"}).rc, 0);
    EXPECT_EQ(get("zp.mle"), library({{"b.me", kB}}));
    ASSERT_EQ(q7msg({"-n", "d", "zp.mle", "b.me"}).rc, 0);
    EXPECT_FALSE(exists("zp.mle"));
}

TEST_F(Q7msgCli, StampWithDateWritesHeaderAndMhh) {
    put("lib/q7dio.me", kA);
    put("lib/q7tr.me", kB);
    ASSERT_EQ(q7msg({"-n", "a", "lib/zpmsg.mle", "lib/q7dio.me", "lib/q7tr.me"}).rc, 0);
    put("lib/q7dio.msg", "");
    put("lib/Q7TR.MSG", "");  // found without regard to case

    RunResult r = q7msg({"-n", "g", "-d", "1/2/2003 4:5:6", "lib/zpmsg.mle"});
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out, "zpmsg:\n");
    // The date sits at offset 2, right after the two magic bytes. Here 2 + 13 * 23 = 301 for month
    // and year, 301 * 32 + 1 = 9633 with the day, and hours, minutes and seconds bring it to
    // 832305906.
    EXPECT_EQ(get("lib/zpmsg.mle").substr(2, 4), le32(iden(1, 2, 2003, 4, 5, 6)));
    EXPECT_EQ(get("lib/zpmsg.mhh"),
              "#ifndef MHH_ZPMSG\r\n#define MHH_ZPMSG\r\n/**\r\n \\cond   WITH_MSG\r\n \\file   zpmsg.mhh\r\n"
              " \\brief  message library identifier\r\n \\author q7msg.exe\r\n*/\r\n"
              "#define ZPMSG_NAME \"zpmsg\" ///< message library name\r\n"
              "#define ZPMSG_IDEN(d,m,y,h,mi,s) s+60*(mi+60*(h+24*(d+32*(m+13*(y-1980L))))) ///< identifier(date)\r\n"
              "#define ZPMSG_DATE (ZPMSG_IDEN(1,2,2003, 4,5,6)) ///< message library date\r\n"
              "/** \\endcond*/\r\n#endif\r\n");
    r = q7msg({"-n", "l", "lib/zpmsg.mle"});
    EXPECT_EQ(r.out, "\nlib/zpmsg.mle (Date: 1/02/2003 04:05:06) {\n   q7dio.me\n   q7tr.me\n}\n");

    // The date that the engine's reader accepts for the system's library.
    ASSERT_EQ(q7msg({"-n", "g", "-d", "9/1/2012 19:19:8", "lib/zpmsg.mle"}).rc, 0);
    // A literal instead of iden, so a mistake shared by the helper and the program would still
    // show. By hand: (1 + 13 * 32) * 32 + 9 = 13353, and with 19:19:08 the result is 1153768748,
    // which is 0x44C51D2C.
    EXPECT_EQ(get("lib/zpmsg.mle").substr(2, 4), le32(0x44C51D2Cu));
}

TEST_F(Q7msgCli, StampFromNewestSourceAndIgnoreList) {
    put("q7dio.me", kA);
    put("q7upm.me", kB);
    ASSERT_EQ(q7msg({"-n", "a", "zpmsg.mle", "q7dio.me", "q7upm.me"}).rc, 0);
    // Kept to prove that the failing g below leaves the library as it was.
    const std::string before = get("zpmsg.mle");

    // Without the ignore list the missing q7upm.msg stops g: nothing stamped.
    put("q7dio.msg", "");
    RunResult r = q7msg({"-n", "g", "zpmsg.mle"});
    EXPECT_EQ(r.rc, 6);
    EXPECT_NE(r.out.find("Error: Can't open file: q7upm.msg\n"), std::string::npos) << r.out;
    EXPECT_EQ(get("zpmsg.mle"), before);
    EXPECT_FALSE(exists("zpmsg.mhh"));

    // An odd second on purpose: the stamp and both file times are expected at the even second
    // below it, 1300000000.
    set_mtime("q7dio.msg", 1300000001);
    // The ignore list is separated by semicolons and matched without regard to case. q7conv is no
    // member of this library, and naming it is no error.
    r = q7msg({"-n", "-iQ7UPM;q7conv", "g", "zpmsg.mle"});
    ASSERT_EQ(r.rc, 0) << r.out;
    struct tm tm {};
    const time_t t = 1300000000;
    localtime_r(&t, &tm);
    // The stamp is in local time, so the expected value goes through localtime_r and holds in
    // whatever time zone the test runs. tm_mon counts from 0 and tm_year from 1900, hence the two
    // corrections.
    const unsigned expect = iden(static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_mon + 1),
                                 static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_hour),
                                 static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec));
    EXPECT_EQ(get("zpmsg.mle").substr(2, 4), le32(expect));
    EXPECT_EQ(mtime("zpmsg.mle"), 1300000000);
    EXPECT_EQ(mtime("zpmsg.mhh"), 1300000000);
}

TEST_F(Q7msgCli, DamagedAndOversizedInputsAreRefused) {
    // The header and single entry take 30 bytes. The short header case cuts the file to 29, one
    // byte too few, while the count 0 case appends 30 NULs so that it fails on its count and not
    // on its length.
    const std::string good = library({{"a.me", kA}});
    std::string count101 = good;
    // Byte 6 is the low byte of the member count, after 2 bytes of magic and 4 of date. The
    // highest count accepted is 100.
    count101[6] = 101;
    std::string count4 = good;  // the directory runs past the end of the file
    count4[6] = 4;
    std::string bad_length = good;
    // Inside an entry the length follows 14 name bytes and 4 offset bytes, so this changes the low
    // byte of the first member's length.
    bad_length[8 + 18] = 5;
    const std::string two = library({{"a.me", kA}, {"b.me", kB}});
    std::string far_member = two;  // second member's offset past the end
    far_member.replace(8 + 22 + 14, 4, le32(0x7FFFFFF0));
    std::string long_member = two;  // second member's length past the end
    long_member.replace(8 + 22 + 18, 4, le32(0xFFFFFFFF));
    // The old format has neither magic nor date: a 2-byte count and one 22-byte entry put the
    // member at offset 24. Command l still reads it, but a refuses to change it.
    const std::string old_format = le16(1) + entry("a.me", 24, static_cast<unsigned>(kA.size())) + kA;
    std::vector<std::pair<std::string, std::string>> hundred;
    // Exactly the limit, m0.me to m99.me: the library can still be listed, but adding another
    // member has to fail.
    for (int i = 0; i < 100; ++i) hundred.push_back({"m" + std::to_string(i) + ".me", kB});

    put("a.me", kA);
    put("c.me", kB);
    // 13 characters leave room for a NUL in the 14-byte name field; the next name fills the field
    // completely and is refused.
    put("abcdefghij.me", kB);
    put("abcdefghijk.me", kB);
    put("bad.me", "x" + kB.substr(1));
    put("huge.me", std::string(70000, 'N'));
    const struct {
        const char* what;
        std::string lib;
        std::vector<std::string> args;
        int rc;
        std::string error;  // part of the output
    } cases[] = {
        {"count 101", count101, {"l", "zp.mle"}, 14, "Error: Bad msg library file: zp.mle"},
        {"count 0", library({}) + std::string(30, '\0'), {"l", "zp.mle"}, 14, "Bad msg library file"},
        {"first length wrong", bad_length, {"a", "zp.mle", "c.me"}, 14, "Bad msg library file"},
        {"short header", good.substr(0, 29), {"l", "zp.mle"}, 9, "Error zp.mle: Read error"},
        {"short directory", count4, {"a", "zp.mle", "c.me"}, 9, "Error zp.mle: Read error"},
        {"member offset outside", far_member, {"a", "zp.mle", "c.me"}, 9, "Error zp.mle: Read error"},
        {"member length outside", long_member, {"d", "zp.mle", "a.me"}, 9, "Error zp.mle: Read error"},
        {"no magic for add", old_format, {"a", "zp.mle", "c.me"}, 14, "Bad msg library file"},
        {"old format listed", old_format, {"l", "zp.mle"}, 0, "\nzp.mle (Obsolette format) {\n   a.me\n}\n"},
        {"magic PZ", library({{"a.me", kA}}, 0, "PZ"), {"l", "zp.mle"}, 0, "   a.me\n}\n"},
        {"100 members open", library(hundred), {"l", "zp.mle"}, 0, "   m99.me\n}\n"},
        {"no 101st member", library(hundred), {"a", "zp.mle", "c.me"}, 14, "Error zp.mle: Bad msg library file"},
        {"13-character name", good, {"a", "zp.mle", "abcdefghij.me"}, 0, ""},
        {"14-character name", good, {"a", "zp.mle", "abcdefghijk.me"}, 15, "Error abcdefghijk.me: Bad message file"},
        {"long name to delete", good, {"d", "zp.mle", "abcdefghijk.me"}, 16, "Error zp.mle: not found file: abcdefghijk.me"},
        {"bad message file", good, {"a", "zp.mle", "bad.me"}, 15, "Error bad.me: Bad message file"},
        {"message file over 64K", good, {"a", "zp.mle", "huge.me"}, 15, "Bad message file"},
        {"message file missing", good, {"a", "zp.mle", "none.me"}, 6, "Error: Can't open file: none.me"},
        {"stops at first failure", good, {"a", "zp.mle", "c.me", "none.me", "a.me"}, 6, "none.me:\n\nError"},
    };
    for (const auto& c : cases) {
        // Written anew for each case, because some cases succeed and change it, such as the one
        // that adds the 13-character name.
        put("zp.mle", c.lib);
        std::vector<std::string> args = {"-n"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = q7msg(args);
        EXPECT_EQ(r.rc, c.rc) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.error), std::string::npos) << c.what << "\n" << r.out;
        // A refused a or d must leave the library byte for byte as it was, not partly rewritten.
        if (c.rc != 0 && c.args[0] != "l") {
            const std::string now = get("zp.mle");
            // Only "stops at first failure" has a member added before the failure.
            if (std::string(c.what) != "stops at first failure") {
                EXPECT_EQ(now, c.lib) << c.what;
            }
        }
        EXPECT_FALSE(exists("q7msg.$$$")) << c.what;
    }
    // A library that cannot be read is not replaced by a new one.
    put("zp.mle", good);
    chmod(path("zp.mle").c_str(), 0);
    // Root reads a file whatever its mode bits say, so the refusal can only be seen as an ordinary
    // user.
    if (geteuid() != 0) {
        EXPECT_EQ(q7msg({"-n", "a", "zp.mle", "c.me"}).rc, 6);
        chmod(path("zp.mle").c_str(), 0644);
        EXPECT_EQ(get("zp.mle"), good);
    }
    chmod(path("zp.mle").c_str(), 0644);
}

}  // namespace
