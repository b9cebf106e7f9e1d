// The message library reader: name split, language, cache, ranges, code page
// conversion, the no-library mode and damaged libraries.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

#include "msg_test_fixture.h"
#include "fault_fs.h"

namespace {

using namespace msglib_test;
using zepa::q7getmsg;

// The last part is the member and the one before it the library; without a library part ZPMSG is
// used. Both lose their extension, are cut to 8 characters and put in upper case, while the
// directory stays as written. Either slash separates the parts. A name with an empty member or
// library part is refused.
TEST(MsgName, SplitTable) {
    struct Case {
        const char* name;
        bool ok;
        const char* dir;
        const char* library;
        const char* member;
        const char* file_e;  // library file for language 'E'
    } cases[] = {
        {"q7dio", true, "", "ZPMSG", "Q7DIO", "ZPMSG.MLE"},
        {"mylib\\q7dio", true, "", "MYLIB", "Q7DIO", "MYLIB.MLE"},
        {"c:\\msg\\mylib\\q7dio", true, "c:\\msg\\", "MYLIB", "Q7DIO", "c:\\msg\\MYLIB.MLE"},
        {"/a/b/lib/m", true, "/a/b/", "LIB", "M", "/a/b/LIB.MLE"},
        {"mylib/q7dio", true, "", "MYLIB", "Q7DIO", "MYLIB.MLE"},
        {"longlibraryname.x\\member.me", true, "", "LONGLIBR", "MEMBER", "LONGLIBR.MLE"},
        {"q7dio.me", true, "", "ZPMSG", "Q7DIO", "ZPMSG.MLE"},
        {"abcdefghijkl", true, "", "ZPMSG", "ABCDEFGH", "ZPMSG.MLE"},
        {"", false, "", "", "", ""},
        {"lib\\", false, "", "", "", ""},
        {"\\m", false, "", "", "", ""},
        {".x", false, "", "", "", ""},
    };
    for (const Case& c : cases) {
        zepa::MsgName nm;
        ASSERT_EQ(zepa::msg_split_name(c.name, &nm), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_STREQ(nm.dir, c.dir) << c.name;
        EXPECT_STREQ(nm.library, c.library) << c.name;
        EXPECT_STREQ(nm.member, c.member) << c.name;
        char file[zepa::OS_PATH_BUF];
        zepa::msg_library_file(nm, 'E', file);
        EXPECT_STREQ(file, c.file_e) << c.name;
    }
    zepa::MsgName nm;
    EXPECT_FALSE(zepa::msg_split_name(nullptr, &nm));
    // A directory of 250 characters makes a name of 256, which must be refused rather than cut,
    // because a cut path would name another file.
    EXPECT_FALSE(zepa::msg_split_name((std::string(250, 'd') + "\\lib\\m").c_str(), &nm));
}

// The number that identifies a library is computed from date and time parts; the constant must
// agree with that computation, or a good system library would be taken for a wrong version.
TEST(MsgName, DateOfTheSystemLibrary) {
    EXPECT_EQ(zepa::msg_iden(2012, 1, 9, 19, 19, 8), zepa::MSG_SYSTEM_IDEN);
}

using MsgLibrary = MsgTest;

// The language letter ends both the library's file name (.MLE, .MLR) and the extensions of its
// members. An extension given by the caller is dropped, so "Q7Dio.xyz" finds the same member.
TEST_F(MsgLibrary, LanguageLetterChoosesTheLibraryFile) {
    write_bytes("ZPMSG.MLE", library({{"q7dio.me", {"hello"}}}));
    write_bytes("zpmsg.mlr", library({{"Q7DIO.MR", {"privet"}}}));  // found without regard to case
    EXPECT_EQ(get("q7dio", 0), "hello");
    // Empties the cache, so the next answer has to come from a file opened under the new language.
    zepa::msg_free_all();
    zepa::eng().msg_language.store('R');
    EXPECT_EQ(get("q7dio", 0), "privet");
    EXPECT_EQ(get("Q7Dio.xyz", 0), "privet");
    EXPECT_EQ(ui.count("fatal"), 0);
}

TEST_F(MsgLibrary, LibraryAndDirectoryParts) {
    ASSERT_EQ(::mkdir("msg", 0755), 0);
    write_bytes("MYLIB.MLE", library({{"q7dio.me", {"from mylib"}}}));
    write_bytes("msg/OTHER.MLE", library({{"q7dio.me", {"from msg/other"}}}));
    EXPECT_EQ(get("mylib\\q7dio", 0), "from mylib");
    // The directory was made with a forward slash path, so the backslashes of the name have to be
    // turned into a path the system can open.
    EXPECT_EQ(get((dir_ + "\\msg\\other\\q7dio").c_str(), 0), "from msg/other");
    EXPECT_EQ(get("mylib\\q7tr", 0), "<missing>");
    EXPECT_NE(debug().find("File Q7TR not found in library MYLIB"), std::string::npos) << debug();
}

// The last number is inclusive: with messages 0 to 2, number 2 is read and 3 is refused. The fetch
// returns the raw text, so "%s" is still in it. The complaint on "DEBUG" is itself a message taken
// from the same library.
TEST_F(MsgLibrary, LastNumberIsReadAndTheNextIsOutOfRange) {
    write_bytes("ZPMSG.MLE", standard_library());
    EXPECT_EQ(get("q7dio", 0), "zero");
    EXPECT_EQ(get("q7dio", 2), "two %s");
    EXPECT_EQ(get("q7dio", 3), "<missing>");
    EXPECT_NE(debug().find("diag 10: message 3 out of range in Q7DIO"), std::string::npos) << debug();
    EXPECT_EQ(get("q7dio", -1), "<missing>");
    EXPECT_EQ(zepa::msg_last_number("q7dio"), 2);
}

TEST_F(MsgLibrary, MagicInEitherOrder) {
    write_bytes("ZPMSG.MLE", library({{"q7dio.me", {"reversed"}}}, zepa::MSG_SYSTEM_IDEN, "PZ"));
    EXPECT_EQ(get("q7dio", 0), "reversed");
    EXPECT_EQ(ui.count("fatal"), 0);
}

// A full cache refuses a new library instead of dropping an old one, so a sixth is read only after
// one of the five has been freed.
TEST_F(MsgLibrary, SixthLibraryIsRefusedWhileFiveAreCached) {
    for (int i = 1; i <= 6; ++i)
        write_bytes("L" + std::to_string(i) + ".MLE", library({{"m.me", {"lib " + std::to_string(i)}}}));
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(get(("l" + std::to_string(i) + "\\m").c_str(), 0), "lib " + std::to_string(i));
    EXPECT_EQ(get("l6\\m", 0), "<missing>");
    EXPECT_EQ(get("l3\\m", 0), "lib 3");  // cached ones still answer
    zepa::msg_free_library(zepa::msg_open_by_name("l2\\m"));
    EXPECT_EQ(get("l6\\m", 0), "lib 6");
    EXPECT_EQ(ui.count("fatal"), 0);
}

// The image stays in memory until it is freed, so a library replaced on disk is not noticed before
// msg_free_all.
TEST_F(MsgLibrary, CachedImageIsNotReadAgain) {
    write_bytes("ZPMSG.MLE", library({{"q7dio.me", {"first"}}}));
    EXPECT_EQ(get("q7dio", 0), "first");
    write_bytes("ZPMSG.MLE", library({{"q7dio.me", {"second"}}}));
    EXPECT_EQ(get("q7dio", 0), "first");
    zepa::msg_free_all();
    EXPECT_EQ(get("q7dio", 0), "second");
}

// The texts are converted once, when the library is loaded, so a change of msg_codepage has no
// effect on a cached image until it is freed. The member "a" comes first in the directory, which
// makes the conversion go on to a second entry.
TEST_F(MsgLibrary, CodePage1251ConversionAtLoad) {
    const std::string word866 = "\x8F\xE0\xA8\xA2\xA5\xE2";  // "Привет"
    const std::string word1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
    write_bytes("ZPMSG.MLE", library({{"a.me", {"x"}}, {"q7dio.me", {word866, "ok " + word866}}}));
    EXPECT_EQ(get("q7dio", 1), "ok " + word866);
    zepa::msg_free_all();
    zepa::eng().msg_codepage.store(1251);
    EXPECT_EQ(get("q7dio", 0), word1251);
    EXPECT_EQ(get("q7dio", 1), "ok " + word1251);
    EXPECT_EQ(get("a", 0), "x");
}

// With the flag set, a name without a library part gets a made-up text naming the number and the
// file. The count of opens proves that the library on disk is not touched.
TEST_F(MsgLibrary, NoLibraryFlagNeedsNoFile) {
    write_bytes("ZPMSG.MLE", standard_library());  // present, yet not opened
    zepa::eng().flags.fetch_or(Q7FLAG_NO_MSGLIB);
    zepa::testing::FaultFs fs;
    EXPECT_EQ(get("q7dio", 5), "Message #5 file 'q7dio'");
    EXPECT_EQ(fs.count(zepa::testing::FaultOp::Open), 0);
    // A '%' of the name is doubled: the text is a format for the caller.
    EXPECT_EQ(get("q7%sx", 1), "Message #1 file 'q7%%sx'");
    // Without a buffer the text comes back in an allocated block, which the caller has to release
    // with os_free.
    char* block = q7getmsg('m', "q7tr", 12, nullptr, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "Message #12 file 'q7tr'");
    zepa::os_free(block);
    EXPECT_EQ(ui.count("fatal"), 0);  // no library was looked for
    // A name with a library part still reads its library.
    EXPECT_EQ(get("mine\\m", 0), "<missing>");
    EXPECT_EQ(fatal_count("Can't open message library: MINE.MLE"), 1);
}

// The buffer must hold the text and its NUL, 7 bytes for "abcdef"; with 6 the fetch fails and does
// not cut. On success the caller's own buffer is returned.
TEST_F(MsgLibrary, BuffersKindsAndEmptyTexts) {
    write_bytes("ZPMSG.MLE", library({diagnostics_member(), {"q7dio.me", {"abcdef", ""}}}));
    char small[6];
    EXPECT_EQ(q7getmsg('f', "q7dio", 0, small, sizeof small), nullptr);  // needs 7 bytes
    EXPECT_NE(debug().find("diag 18: buffer too small for message 0 of q7dio (6)"), std::string::npos) << debug();
    char exact[7];
    EXPECT_EQ(q7getmsg('f', "q7dio", 0, exact, sizeof exact), exact);
    EXPECT_STREQ(exact, "abcdef");

    EXPECT_EQ(q7getmsg('x', "q7dio", 0, exact, sizeof exact), nullptr);
    EXPECT_NE(debug().find("diag 9: bad kind x for q7dio"), std::string::npos) << debug();

    ui.clear();
    // An empty text is reported on "DEBUG" but still counts as found, so the caller gets "" and
    // not a missing text.
    EXPECT_EQ(get("q7dio", 1), "");
    EXPECT_NE(debug().find("diag 17: message 1 in Q7DIO is empty"), std::string::npos) << debug();
    EXPECT_EQ(q7getmsg('f', nullptr, 0, exact, sizeof exact), nullptr);
}

// The box is shown once for each library name, yet the failed open is not remembered as final:
// every fetch tries again, so a library that turns up later is used.
TEST_F(MsgLibrary, MissingLibraryIsShownOncePerLibrary) {
    EXPECT_EQ(get("q7dio", 0), "<missing>");
    EXPECT_EQ(get("q7dio", 1), "<missing>");
    EXPECT_EQ(get("absent\\x", 1), "<missing>");
    EXPECT_EQ(fatal_count("Can't open message library: ZPMSG.MLE"), 1);
    EXPECT_EQ(fatal_count("Can't open message library: ABSENT.MLE"), 1);
    // Once it appears it is read.
    write_bytes("ZPMSG.MLE", standard_library());
    EXPECT_EQ(get("q7dio", 0), "zero");
}

// The first read fails inside the inner block only. The next fetch succeeds, so the failed load
// left no half-filled cache entry behind, and no box was shown for it.
TEST_F(MsgLibrary, UnreadableLibraryLeavesTheSlotFree) {
    write_bytes("ZPMSG.MLE", standard_library());
    {
        zepa::testing::FaultFs fs;
        fs.fail_nth(zepa::testing::FaultOp::Read, 1);
        EXPECT_EQ(get("q7dio", 0), "<missing>");
    }
    EXPECT_EQ(get("q7dio", 0), "zero");
    EXPECT_EQ(ui.count("fatal"), 0);
}

// A different identity number is only a warning, and the texts are still served. The count matches
// parts of a text, so a box naming zpmsgx would be counted too; the total of 1 therefore covers
// both libraries.
TEST_F(MsgLibrary, WrongVersionIsShownOnceAndReadingGoesOn) {
    write_bytes("ZPMSG.MLE", standard_library(12345));
    write_bytes("ZPMSGX.MLE", library({{"m.me", {"x"}}}, 777));
    EXPECT_EQ(get("q7dio", 0), "zero");
    EXPECT_EQ(get("q7dio", 1), "one %d");
    EXPECT_EQ(get("zpmsgx\\m", 0), "x");
    EXPECT_EQ(fatal_count("Wrong version of message library: zpmsg"), 1);
}

// Message 7 of q7dio is out of range, and reporting that takes message 10 of q7msg, which has only
// 0 and 1. That fetch fails in the same way, so the depth has to be limited. What ends up on
// "DEBUG" is the fixed text that q7prmsg_v prints when its message is missing.
TEST_F(MsgLibrary, DeepNestingEnds) {
    // "q7msg" lacks message 10, so reporting an out-of-range number needs an
    // out-of-range number again: the fourth nested fetch stops it.
    write_bytes("ZPMSG.MLE", library({{"q7msg.me", {"a", "b"}}, {"q7dio.me", {"zero"}}}));
    EXPECT_EQ(get("q7dio", 7), "<missing>");
    EXPECT_NE(debug().find("Can't print message 10 file q7msg"), std::string::npos) << debug();
    EXPECT_EQ(get("q7dio", 0), "zero");  // the counter is back at zero
}

// Damaged libraries: each case changes a good image and must give a missing
// text, with the reason shown where the reader shows it, and no crash.
TEST_F(MsgLibrary, DamagedLibrariesGiveAMissingText) {
    const Bytes good = standard_library();
    // Entry 1 of the directory is "q7dio"; its member's place:
    const size_t entry = 8 + 22;
    const size_t member = get_u32(good, entry + 14);
    const size_t member_len = get_u32(good, entry + 18);
    // The member's header takes 21 bytes, with the last message number at offset 6. The offsets
    // after it count from the start of the member, and message n runs from offset n to offset n +
    // 1. Three messages therefore need four offsets, and the last byte of a text is its LF.
    const size_t table = member + 21;  // offsets of messages 0..3
    // The damage is done to a copy, and n picks a message that the changed field affects: the
    // cases that alter offset 2 fetch message 1, which ends there. Values such as 0xFFFFFFF0 would
    // wrap round if a length were added in 32 bits, so a plain check of the sum would miss them.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        int n;
        const char* fatal;  // expected in the fatal box, or null
        const char* debug;  // expected on "DEBUG", or null
    } cases[] = {
        {"short header", [](Bytes& b) { b.resize(5); }, 0, "Bad message library: ZPMSG", nullptr},
        {"empty file", [](Bytes& b) { b.clear(); }, 0, "Bad message library: ZPMSG", nullptr},
        {"bad magic", [](Bytes& b) { b[1] = 'X'; }, 0, "Bad message library: ZPMSG", nullptr},
        {"count 0", [](Bytes& b) { put_u16(b, 6, 0); }, 0, "Bad message library", nullptr},
        {"count 101", [](Bytes& b) { put_u16(b, 6, 101); }, 0, "Bad message library", nullptr},
        {"directory past the end", [](Bytes& b) { b.resize(8 + 22 + 10); }, 0, "Bad message library", nullptr},
        {"member offset past the image", [=](Bytes& b) { put_u32(b, entry + 14, 0xFFFFFFF0u); }, 0, nullptr,
         "diag 3"},
        {"member length past the image",
         [=](Bytes& b) { put_u32(b, entry + 18, static_cast<uint32_t>(b.size())); }, 0, nullptr, "diag 6"},
        {"member shorter than its header", [=](Bytes& b) { put_u32(b, entry + 18, 10); }, 0, nullptr, "diag 6"},
        {"last number beyond the table", [=](Bytes& b) { put_u16(b, member + 6, 0xFFFF); }, 0, nullptr, "diag 3"},
        {"decreasing offsets",
         [=](Bytes& b) { put_u32(b, table + 8, get_u32(b, table + 4) - 1); }, 1, nullptr, "diag 3"},
        {"offset past the member",
         [=](Bytes& b) { put_u32(b, table + 8, static_cast<uint32_t>(member_len + 40)); }, 1, nullptr, "diag 3"},
        {"huge offset", [=](Bytes& b) { put_u32(b, table + 4, 0xFFFFFFFFu); }, 0, nullptr, "diag 3"},
        {"offset inside the table", [=](Bytes& b) { put_u32(b, table, 5); }, 0, nullptr, "diag 3"},
        {"text without its LF",
         [=](Bytes& b) { b[member + get_u32(b, table + 4) - 1] = 'x'; }, 0, nullptr, "diag 6"},
        {"zero-length text", [=](Bytes& b) { put_u32(b, table + 4, get_u32(b, table)); }, 0, nullptr, "diag 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cache and the recorded output are emptied for each case; otherwise the previous
        // image would answer and its boxes would be counted here.
        zepa::msg_free_all();
        ui.clear();
        Bytes b = good;
        c.damage(b);
        write_bytes("ZPMSG.MLE", b);
        EXPECT_EQ(get("q7dio", c.n), "<missing>");
        // The second fetch is what makes the count of 1 below meaningful.
        EXPECT_EQ(get("q7dio", c.n), "<missing>");
        if (c.fatal) {
            EXPECT_EQ(fatal_count(c.fatal), 1);  // once, not at every fetch
        } else {
            // Damage inside one member is reported on "DEBUG" only; the box is kept for a library
            // that can't be used as a whole.
            EXPECT_EQ(ui.count("fatal"), 0);
        }
        if (c.debug) {
            EXPECT_NE(debug().find(c.debug), std::string::npos) << debug();
        }
        // The code page conversion walks the same damaged directory.
        zepa::msg_free_all();
        zepa::eng().msg_codepage.store(1251);
        EXPECT_EQ(get("q7dio", c.n), "<missing>");
        // Back to 866, so that the next case again starts with a load without conversion.
        zepa::eng().msg_codepage.store(866);
    }
}

// A negative first number stands for 0 and a negative last one for the highest in the file, so -1,
// -1 opens 0 to 2. Refused are 0 to 3, which goes past the end, 2 to 1, which is reversed, and a
// file that isn't there, whose last number is negative.
TEST_F(MsgLibrary, MsgOpenChecksTheRange) {
    write_bytes("ZPMSG.MLE", standard_library());
    EXPECT_NE(zepa::msg_open(0, 2, "q7dio"), nullptr);
    EXPECT_NE(zepa::msg_open(-1, -1, "q7dio"), nullptr);
    EXPECT_EQ(zepa::msg_close(zepa::msg_open(1, 1, "q7dio")), 0);
    ui.clear();
    EXPECT_EQ(zepa::msg_open(0, 3, "q7dio"), nullptr);
    EXPECT_NE(debug().find("diag 8: bad range in q7dio: 0..3"), std::string::npos) << debug();
    EXPECT_EQ(zepa::msg_open(2, 1, "q7dio"), nullptr);
    EXPECT_EQ(zepa::msg_open(0, 0, "nosuch"), nullptr);
    // In the no-library mode msg_open returns its handle before it looks at the range, so even 99
    // is accepted for a name without a library part.
    zepa::eng().flags.fetch_or(Q7FLAG_NO_MSGLIB);
    EXPECT_NE(zepa::msg_open(0, 99, "q7tr"), nullptr);
}

}  // namespace
