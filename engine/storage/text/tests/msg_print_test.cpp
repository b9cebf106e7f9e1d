// The printing front ends: q7prmsg, msg_text and msg_show_fmt, with library
// texts, mismatched formats, missing texts and the no-library mode.
#include <gtest/gtest.h>

#include <string>

#include "msg_test_fixture.h"

namespace {

using namespace msglib_test;

class MsgPrint : public MsgTest {
protected:
    void SetUp() override {
        MsgTest::SetUp();
        write_bytes("ZPMSG.MLE", standard_library());
    }
    // The brackets keep an empty box visible: one box without text gives "[]", while no box at all
    // gives an empty string.
    std::string boxes() const {
        std::string all;
        for (const auto& r : ui.records)
            if (r.op == "box") all += "[" + r.text + "]";
        return all;
    }
};

TEST_F(MsgPrint, FormatsTheLibraryText) {
    EXPECT_EQ(zepa::q7prmsg_any("DEBUG", "q7dio", 1, 42), 0);
    EXPECT_EQ(debug(), "one 42");
    char out[64];
    EXPECT_EQ(zepa::msg_text_any(out, sizeof out, "q7dio", 2, "abc"), 0);
    EXPECT_STREQ(out, "two abc");
    EXPECT_EQ(zepa::msg_show_fmt_any("q7dio", 1, 'i', 'w', 7), 0);
    EXPECT_EQ(boxes(), "[one 7]");
}

// Both calls produce the same "Message #" form, but only msg_text_any tells the caller about the
// mismatch with -1; q7prmsg_any still returns 0.
TEST_F(MsgPrint, MismatchedArgumentsPrintTheNoLibraryForm) {
    EXPECT_EQ(zepa::q7prmsg_any("DEBUG", "q7dio", 1, "not a number"), 0);
    EXPECT_EQ(debug(), "Message #1 file 'q7dio'");
    char out[64];
    EXPECT_EQ(zepa::msg_text_any(out, sizeof out, "q7dio", 2), -1);  // too few
    EXPECT_STREQ(out, "Message #2 file 'q7dio'");
    EXPECT_EQ(zepa::msg_text_any(out, sizeof out, "q7dio", 0, 1), -1);  // too many
    EXPECT_STREQ(out, "Message #0 file 'q7dio'");
}

TEST_F(MsgPrint, MissingTextPrintsTheFallbackLine) {
    EXPECT_EQ(zepa::q7prmsg_any("DEBUG", "q7dio", 9), -1);
    EXPECT_NE(debug().find("Can't print message 9 file q7dio\n"), std::string::npos) << debug();
    EXPECT_EQ(ui.count("box"), 1);
    EXPECT_EQ(boxes(), "[]");  // msg_show with a null text
    // Without this the box of the first call would still be counted and the next check would see
    // "[][]".
    ui.clear();
    EXPECT_EQ(zepa::msg_show_fmt_any("q7dio", 9, 'i', 'w'), 0);
    EXPECT_EQ(boxes(), "[]");
}

TEST_F(MsgPrint, ShowFormatIsCutAt160) {
    // The format has 302 characters, 300 times 'w' and then "%d". The cut at 160 comes before the
    // "%d", so the argument 1 leaves no trace in the box.
    write_bytes("BIG.MLE", library({{"m.me", {std::string(300, 'w') + "%d"}}}));
    EXPECT_EQ(zepa::msg_show_fmt_any("big\\m", 0, 'i', 'w', 1), 0);
    EXPECT_EQ(boxes(), "[" + std::string(160, 'w') + "]");
}

TEST_F(MsgPrint, NoLibraryModeWithAPercentInTheName) {
    zepa::eng().flags.fetch_or(Q7FLAG_NO_MSGLIB);
    zepa::msg_free_all();
    // The name must come out character for character. If it became part of a format, "%s" and "%n"
    // would consume the arguments 1 and 2 as pointers.
    EXPECT_EQ(zepa::q7prmsg_any("DEBUG", "q7%s%n", 4, 1, 2), 0);
    EXPECT_EQ(debug(), "Message #4 file 'q7%s%n'");
    ui.clear();
    EXPECT_EQ(zepa::q7prmsg_any("DEBUG", "q7%d", 3), 0);
    EXPECT_EQ(debug(), "Message #3 file 'q7%d'");
    EXPECT_EQ(ui.count("fatal"), 0);
}

}  // namespace
