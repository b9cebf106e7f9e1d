// "zp.cfg": message language and the data code page of new DA files.
#include <gtest/gtest.h>

#include "msg_test_fixture.h"

namespace {

using namespace msglib_test;
using zepa::eng;

// The base fixture is set up first so that the values stored here are the ones the test starts
// with. A language of 0 makes the next msg_read_cfg look at the file.
class MsgConfig : public MsgTest {
protected:
    void SetUp() override {
        MsgTest::SetUp();
        eng().msg_language.store(0);  // not yet read
        eng().data_codepage.store(Q7CP_866);
        eng().data_codepage_set.store(false);
    }
};

// The first letter gives the language, and a letter other than R gives English in these cases. The
// second gives the data code page: W is 1251, K is KOI8-R, D or A is 866, in either case of
// letter. A missing or unknown second letter leaves the code page alone, and text after the two
// letters is ignored.
TEST_F(MsgConfig, FileChoosesLanguageAndDataCodePage) {
    struct Case {
        const char* content;
        int letter;
        int data_cp;
    } cases[] = {
        {"RW", 'R', Q7CP_1251}, {"rk", 'R', Q7CP_KOI8R}, {"EK", 'E', Q7CP_KOI8R},
        {"Ew", 'E', Q7CP_1251}, {"RD", 'R', Q7CP_866},   {"Ra", 'R', Q7CP_866},
        {"XZ", 'E', -1},        {"R", 'R', -1},          {"", 'E', -1},
        {"RW\r\nmore", 'R', Q7CP_1251},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // Back to 0 for each case, since a language left by the previous case would keep the file
        // from being read.
        eng().msg_language.store(0);
        eng().data_codepage.store(-1);  // "unchanged" shows as -1
        write_file("zp.cfg", c.content);
        EXPECT_EQ(zepa::msg_read_cfg(), c.letter);
        EXPECT_EQ(eng().msg_language.load(), c.letter);
        EXPECT_EQ(eng().data_codepage.load(), c.data_cp);
    }
}

TEST_F(MsgConfig, WithoutAFileTheLanguageIsEnglish) {
    EXPECT_EQ(zepa::msg_read_cfg(), 'E');
    EXPECT_EQ(eng().data_codepage.load(), Q7CP_866);
}

TEST_F(MsgConfig, FileIsReadOnlyOnce) {
    write_file("zp.cfg", "RW");
    EXPECT_EQ(zepa::msg_read_cfg(), 'R');
    write_file("zp.cfg", "EK");
    EXPECT_EQ(zepa::msg_read_cfg(), 'R');
    EXPECT_EQ(eng().data_codepage.load(), Q7CP_1251);
}

TEST_F(MsgConfig, LanguageSetBeforehandMeansTheFileIsNotRead) {
    write_file("zp.cfg", "RW");
    eng().msg_language.store('E');
    EXPECT_EQ(zepa::msg_read_cfg(), 'E');
    EXPECT_EQ(eng().data_codepage.load(), Q7CP_866);
}

// With data_codepage_set true the file still decides the language, but its W may not replace the
// KOI8-R chosen by the caller.
TEST_F(MsgConfig, ExplicitDataCodePageWins) {
    write_file("zp.cfg", "RW");
    eng().data_codepage.store(Q7CP_KOI8R);
    eng().data_codepage_set.store(true);
    EXPECT_EQ(zepa::msg_read_cfg(), 'R');
    EXPECT_EQ(eng().data_codepage.load(), Q7CP_KOI8R);
}

// Nothing calls msg_read_cfg here: the first fetch has to read the file itself before it picks
// between the .MLE and .MLR libraries.
TEST_F(MsgConfig, RussianFromTheFileSelectsTheRussianLibrary) {
    write_file("zp.cfg", "RW");
    write_bytes("ZPMSG.MLE", library({{"q7dio.me", {"english"}}}));
    write_bytes("ZPMSG.MLR", library({{"q7dio.mr", {"russian"}}}));
    EXPECT_EQ(get("q7dio", 0), "russian");
}

}  // namespace
