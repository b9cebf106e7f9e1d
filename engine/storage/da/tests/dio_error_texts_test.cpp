// The error report's texts from a real message library.
#include <gtest/gtest.h>

#include <string>

#include "msg_test_fixture.h"
#include "engine_params.h"
#include "os_layer.h"

namespace {

using msglib_test::diagnostics_member;
using msglib_test::library;
using msglib_test::write_bytes;

class DioErrorTextTest : public msglib_test::MsgTest {
protected:
    void SetUp() override {
        MsgTest::SetUp();
        // Level and expected error are engine-wide, so TearDown must put them back or later tests
        // would filter their reports differently.
        saved_level_ = zepa::eng().msg_level.load();
        saved_expected_ = zepa::eng().expected_error.load();
        // Level 7 lets level-4 codes such as -101 through, and an expected error of 0 suppresses
        // no code.
        zepa::eng().msg_level = 7;
        zepa::eng().expected_error = 0;
        std::vector<std::string> texts(100, "unused");  // messages 0..99
        // The "% o" would be taken as a conversion if the text were ever used as a printf format.
        texts[9] = "50% of " + std::string(100, 'L');  // longer than the 70 a message may have
        texts[11] = "cannot lock";
        texts[87] = "invalid argument";
        write_bytes("ZPMSG.MLE", library({diagnostics_member(), {"q7dio.me", texts}}));
    }
    void TearDown() override {
        zepa::eng().msg_level = saved_level_;
        zepa::eng().expected_error = saved_expected_;
        MsgTest::TearDown();
    }

private:
    int saved_level_ = 7, saved_expected_ = 0;
};

TEST_F(DioErrorTextTest, MessagesCutAt70AndShownAsTheyStand) {
    char buf[200];
    zepa::dio_message_text(9, buf, sizeof buf);
    // "50% of " is 7 characters, so 63 of the 100 L's fit: 7 + 63 = 70.
    const std::string long_text = "50% of " + std::string(63, 'L');
    EXPECT_EQ(std::string(buf), long_text);

    // For the read failure -111, errno 22 selects message 87 as the detail after " -- ".
    zepa::os_keep_errno(22);
    zepa::dio_error_named(-111, 11, nullptr, "a.dat");
    EXPECT_EQ(debug(), "** q7da -111 ** a.dat\n   cannot lock -- invalid argument\n");

    ui.clear();
    // Errno 22 is still kept, but -101 is no operating-system failure, so no detail follows
    // message 9.
    zepa::dio_error(-101);
    EXPECT_EQ(debug(), "** q7da -101 ** \n   " + long_text + "\n");
}

TEST_F(DioErrorTextTest, MissingMessageGivesTheReadersText) {
    char buf[80];
    zepa::dio_message_text(105, buf, sizeof buf);  // beyond the member's last message
    EXPECT_EQ(std::string(buf), "Message #105 file 'q7dio'");
    // The reader says why, once.
    const std::string said = debug();
    // Needed before the next check, which would also pass with no "diag " at all: npos + 1 wraps
    // to 0.
    EXPECT_NE(said.find("diag "), std::string::npos);
    EXPECT_EQ(said.find("diag ", said.find("diag ") + 1), std::string::npos) << said;
}

}  // namespace
