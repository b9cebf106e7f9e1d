// Command c through the command line: exact compiled files and headers,
// file times, output names, and the refusal of bad sources.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "cli_fixture.h"

namespace {

// Comments of all three kinds, quotes, escapes and a CR LF empty line.
const std::string kSource =
    "# comment\r\n"
    "* star comment\n"
    "\rcr-first line\n"
    "HELLO   \"\x8f\xe0\xa8\xa2\xa5\xe2 %s\"\r\n"
    "   Hello %s\\n\r\n"
    "\r\n"
    "ESC_1 \\x41\\x4g\\101\\0101\\q\\\"\r\n"
    "# comment between the two lines\n"
    "\t\"quoted\"\r\n"
    "OPEN \"only\n"
    "  \"open\n";

const std::vector<std::string> kRussian = {"\x8f\xe0\xa8\xa2\xa5\xe2 %s", "A\x04gAA\\q\"", "\"only"};
const std::vector<std::string> kEnglish = {"Hello %s\n", "quoted", "\"open"};

std::string mh(const std::string& entries) {
    return "#ifndef MH_MSGS\r\n#define MH_MSGS\r\n/**\r\n \\cond   WITH_MSG\r\n \\file   msgs.mh\r\n"
           " \\brief  Generated from 'msgs.msg'\r\n \\author q7msg.exe\r\n*/\r\n\r\n"
           "enum q7msg_MSGS /// msgs message identifiers\r\n{\r\n" +
           entries +
           "\r\n   q7msg_MSGS_NNN = 3 ///< Total msgs messages\r\n};\r\n\r\n/** \\endcond */\r\n"
           "#endif /* MH_MSGS */\r\n";
}

TEST_F(Q7msgCli, CompileWritesExactFilesWithTheSourceTime) {
    put("msgs.msg", kSource);
    set_mtime("msgs.msg", 1000000001);  // odd: the outputs get the even second below
    const RunResult r = q7msg({"c", "msgs"});
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out, "q7msg version 2.3\nmsgs.msg:\n");
    EXPECT_EQ(get("msgs.me"), compiled(kEnglish));
    EXPECT_EQ(get("msgs.mr"), compiled(kRussian));
    EXPECT_EQ(get("msgs.mh"), mh("   HELLO        =  0,\r\n   ESC_1        =  1,\r\n   OPEN         =  2,\r\n"));
    for (const char* f : {"msgs.me", "msgs.mr", "msgs.mh"}) EXPECT_EQ(mtime(f), 1000000000) << f;
}

TEST_F(Q7msgCli, CompileCommentLanguages) {
    put("msgs.msg", kSource);
    const std::string pad = "\r\n" + std::string(21, ' ');
    const struct {
        const char* word;
        std::string first_entry;
    } cases[] = {
        {"ce", "   HELLO        =  0, ///< 'Hello \\%s\\\\n'\r\n"},
        {"cr", "   HELLO        =  0, ///< '\x8f\xe0\xa8\xa2\xa5\xe2 \\%s'\r\n"},
        {"cR", "   HELLO        =  0, ///< '\xcf\xf0\xe8\xe2\xe5\xf2 \\%s'\r\n"},
        {"ca", "   HELLO        =  0, ///< '\x8f\xe0\xa8\xa2\xa5\xe2 \\%s'" + pad + " ///< 'Hello \\%s\\\\n'\r\n"},
        {"cA", "   HELLO        =  0, ///< '\xcf\xf0\xe8\xe2\xe5\xf2 \\%s'" + pad + " ///< 'Hello \\%s\\\\n'\r\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(q7msg({"-n", c.word, "msgs.msg"}).rc, 0) << c.word;
        const std::string h = get("msgs.mh");
        EXPECT_NE(h.find("{\r\n" + c.first_entry + "   ESC_1 "), std::string::npos) << c.word << "\n" << h;
    }
    // The control byte 4 of message 1 becomes \\x04 in an English comment.
    ASSERT_EQ(q7msg({"-n", "cr", "msgs.msg"}).rc, 0);
    EXPECT_NE(get("msgs.mh").find("'A\\\\x04gAA\\\\q\"'"), std::string::npos);
}

TEST_F(Q7msgCli, CompileOutputNames) {
    put("msgs.msg", kSource);
    put("out/keep", "");
    const RunResult r = q7msg({"-n", "c", "msgs.msg", "out\\x.dat"});
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(get("out/x.me"), compiled(kEnglish));
    EXPECT_EQ(get("out/x.mr"), compiled(kRussian));
    EXPECT_TRUE(exists("msgs.mh"));
    // A dot in a directory name is no extension.
    put("dir.d/m.msg", kSource);
    ASSERT_EQ(q7msg({"-n", "c", "dir.d/m"}).rc, 0);
    EXPECT_TRUE(exists("dir.d/m.me"));
    EXPECT_TRUE(exists("dir.d/m.mh"));
}

// One message and then comment lines up to exactly `size` bytes.
std::string padded_source(size_t size) {
    std::string s = "A x\n y\n";
    while (s.size() + 100 <= size) s += "#" + std::string(98, 'c') + "\n";
    s += "#" + std::string(size - s.size() - 1, 'c');
    return s;
}

TEST_F(Q7msgCli, BadSourcesAreRefusedAndLeaveNoOutput) {
    const std::string id20(20, 'A');
    const struct {
        const char* what;
        std::string source;
        int rc;
        std::string error;  // the error line, empty for success
    } cases[] = {
        {"identifier of 20", id20 + " x\n y\n", 0, ""},
        {"identifier of 21", id20 + "B x\r\n y\r\n", 13, "Error t.msg 1: Bad line: " + id20 + "B x"},
        {"digit first", "1AB x\n y\n", 13, "Error t.msg 1: Bad line: 1AB x"},
        {"no blank after identifier", "AB\n y\n", 13, "Error t.msg 1: Bad line: AB"},
        {"lone LF between", "A x\n y\n\nB x\n y\n", 13, "Error t.msg 3: Bad line: "},
        {"English without blank", "A x\n y\nB x\nyy\n", 13, "Error t.msg 4: Bad line: yy"},
        {"no English line", "A x\n y\n#c\nB x\n", 12, "Error t.msg: Unexpected end of file"},
        {"empty", "", 8, "Error t.msg: Empty file"},
        {"comments only", "# one\r\n\r\n* two\n", 8, "Error t.msg: Empty file"},
        // The texts fit their buffer, the file with its offsets does not.
        {"compiled file over 64K", "M x\n " + std::string(65530, 'e') + "\n", 11, "Error t.msg: Buffer overflow"},
        {"text after NUL ignored", std::string("A x\n y\n\0garbage", 15), 0, ""},
        // The source buffer holds 65,535 bytes: a longer text is refused,
        // never cut.
        {"source of 65,535 bytes", padded_source(65535), 0, ""},
        {"source over 65,535 bytes", padded_source(65536), 11, "Error t.msg: Buffer overflow"},
        {"bytes after the end mark past the limit", padded_source(100) + '\x1a' + std::string(70000, 'z'), 0, ""},
    };
    for (const auto& c : cases) {
        put("t.msg", c.source);
        const RunResult r = q7msg({"-n", "c", "t"});
        EXPECT_EQ(r.rc, c.rc) << c.what << "\n" << r.out;
        if (c.rc == 0) {
            EXPECT_TRUE(exists("t.me") && exists("t.mr") && exists("t.mh")) << c.what;
        } else {
            EXPECT_NE(r.out.find("\n" + c.error + "\n*** There were errors ***\n"), std::string::npos)
                << c.what << "\n" << r.out;
            EXPECT_FALSE(exists("t.me") || exists("t.mr") || exists("t.mh")) << c.what;
        }
        for (const char* f : {"t.me", "t.mr", "t.mh"}) std::remove(path(f).c_str());
    }
    const RunResult missing = q7msg({"-n", "c", "nothere"});
    EXPECT_EQ(missing.rc, 6);
    EXPECT_NE(missing.out.find("Error: Can't open file: nothere.msg\n"), std::string::npos) << missing.out;
}

TEST_F(Q7msgCli, FailedCompileKeepsThePreviousOutputs) {
    put("t.msg", "A x\n y\n");
    ASSERT_EQ(q7msg({"-n", "c", "t"}).rc, 0);
    const std::string me = get("t.me");
    put("t.msg", "A x\n y\n1 x\n y\n");
    EXPECT_EQ(q7msg({"-n", "c", "t"}).rc, 13);
    EXPECT_EQ(get("t.me"), me);
    EXPECT_TRUE(exists("t.mh"));
}

// A replacement that fails part way keeps every old output: the write of the
// Russian file fails (over the file-size limit), or its rename fails (a
// directory holds its name) after the header and the English file are in
// place. Nothing else is left in the directory.
TEST_F(Q7msgCli, FailedReplacementKeepsEveryOldOutput) {
    const struct {
        const char* what;
        long file_limit;
        bool directory_at_mr;
    } cases[] = {{"failing write", 2048, false}, {"failing rename", -1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("t.msg", "A x\n y\n");
        ASSERT_EQ(q7msg({"-n", "c", "t"}).rc, 0);
        const std::string mh = get("t.mh"), me = get("t.me"), mr = get("t.mr");
        if (c.directory_at_mr) {
            std::remove(path("t.mr").c_str());
            put("t.mr/keep", "");
        }
        put("t.msg", "A " + std::string(3000, 'r') + "\n y\nB x\n y\n");
        const RunResult r = q7msg({"-n", "c", "t"}, c.file_limit);
        EXPECT_NE(r.rc, 0) << r.out;
        EXPECT_NE(r.out.find("t.mr"), std::string::npos) << r.out;
        EXPECT_EQ(get("t.mh"), mh);
        EXPECT_EQ(get("t.me"), me);
        if (!c.directory_at_mr) {
            EXPECT_EQ(get("t.mr"), mr);
        }
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.insert(e.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"t.mh", "t.me", "t.mr", "t.msg"}));
        std::filesystem::remove_all(path("t.mr"));
    }
}

}  // namespace
