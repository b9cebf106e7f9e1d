// The DA error report: which codes reach "DEBUG" and the hook, and the
// layout of the text. Run without a message library (engine flag 0x20), so
// every text reads "Message #<n> file 'q7dio'".
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "params_saved_state.h"
#include "q7zepa32.h"
#include "engine_params.h"
#include "os_layer.h"
#include "capture_ui.h"

namespace {

std::vector<std::pair<std::string, int>> g_hook_calls;

int record_hook(const char* module, int code) {
    g_hook_calls.emplace_back(module ? module : "", code);
    return 7;  // ignored
}

std::string msg(int n) { return "Message #" + std::to_string(n) + " file 'q7dio'"; }

class DioErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_hook_calls.clear();
        previous_hook_ = q7SetErrHook(record_hook);
    }
    void TearDown() override { q7SetErrHook(previous_hook_); }

    params_test::SavedEngineState state_;  // flags 0x801 | 0x20, level 7
    zepa::testing::CaptureUi ui_;
    ERR_HOOK previous_hook_ = nullptr;
};

struct FilterCase {
    const char* name;
    int set_code;   // q7daPrm code applied first (0: none)
    int set_value;
    int code;       // reported
    int message;    // 0: the table's
    bool reported;
};

TEST_F(DioErrorTest, FilteredByLevelExpectedErrorAndSilentFlag) {
    const FilterCase cases[] = {
        {"level 7 shows a level-4 code", 0, 0, -101, 0, true},
        {"level 1 hides a level-4 code", DAPRM_SET_LEVEL, 1, -101, 0, false},
        {"level 1 shows a level-1 code", DAPRM_SET_LEVEL, 1, -105, 0, true},
        {"level 3 hides -102, level 4", DAPRM_SET_LEVEL, 3, -102, 0, false},
        {"level 3 shows -126, level 3", DAPRM_SET_LEVEL, 3, -126, 0, true},
        {"a caller's message is level 1", DAPRM_SET_LEVEL, 1, -101, 2, true},
        {"a code outside the table is level 1", DAPRM_SET_LEVEL, 1, -152, 0, true},
        {"the expected error is never reported", DAPRM_SET_LEVEL, -123, -123, 0, false},
        {"another code still is", DAPRM_SET_LEVEL, -123, -105, 0, true},
        {"expected error set by code 7", DAPRM_SET_EXPECTED, -105, -105, 21, false},
        {"silent flag", DAPRM_SET_FLAGS, Q7FLAG_SILENT, -105, 0, false},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        params_test::SavedEngineState local;
        ui_.clear();
        g_hook_calls.clear();
        if (c.set_code) q7daPrm(c.set_code, c.set_value);
        zepa::dio_set_last_result(0);
        EXPECT_EQ(zepa::dio_error(c.code, c.message), c.code);
        EXPECT_EQ(zepa::dio_last_result(), c.code);  // kept even when nothing is shown
        EXPECT_EQ(ui_.count("print"), c.reported ? 1 : 0);
        ASSERT_EQ(g_hook_calls.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(g_hook_calls[0].first, "DIO");
            EXPECT_EQ(g_hook_calls[0].second, c.code);
        }
    }
}

TEST_F(DioErrorTest, ZeroIsNoError) {
    EXPECT_EQ(zepa::dio_error(0), 0);
    EXPECT_EQ(ui_.count("print"), 0);
    EXPECT_TRUE(g_hook_calls.empty());
}

TEST_F(DioErrorTest, TextLayout) {
    zepa::os_keep_errno(0);
    zepa::dio_error(-105);
    EXPECT_EQ(ui_.printed("DEBUG"), "** q7da -105 ** \n   " + msg(11) + "\n");

    ui_.clear();
    zepa::dio_error_named(-120, 0, nullptr, "/data/a.dat");
    EXPECT_EQ(ui_.printed("DEBUG"), "** q7da -120 ** /data/a.dat\n   " + msg(17) + "\n");

    ui_.clear();
    zepa::dio_error_named(-120, 0, "SRV1   ", "/data/a.dat");
    EXPECT_EQ(ui_.printed("DEBUG"), "** q7da -120 ** SRV1:/data/a.dat\n   " + msg(17) + "\n");

    ui_.clear();
    zepa::dio_error_named(-160, 43, "", "b.dat");  // an empty server name is a local file
    EXPECT_EQ(ui_.printed("DEBUG"), "** q7da -160 ** b.dat\n   " + msg(43) + "\n");
}

TEST_F(DioErrorTest, LongTextCutAt159) {
    const std::string name(300, 'n');
    zepa::dio_error_named(-101, 0, nullptr, name.c_str());
    const std::string full = "** q7da -101 ** " + name;
    EXPECT_EQ(ui_.printed("DEBUG"), full.substr(0, 159) + "\n");

    ui_.clear();
    const std::string near(159 - 16 - 4 - 10, 'm');  // the message text itself is cut
    zepa::dio_error_named(-101, 0, nullptr, near.c_str());
    EXPECT_EQ(ui_.printed("DEBUG"), "** q7da -101 ** " + near + "\n   " + msg(9).substr(0, 10) + "\n");
}

struct DetailCase {
    int code;
    int error;           // the errno the OS layer kept
    const char* server;  // null: a local file
    int detail;          // 0: no detail line
};

TEST_F(DioErrorTest, OperatingSystemDetail) {
    const DetailCase cases[] = {
        {-111, 22, nullptr, 87},   // read, invalid argument
        {-114, 2, nullptr, 82},    // read, a small error number
        {-112, 4, nullptr, 81},    // write, a small error number
        {-115, 13, nullptr, 89},   // write, access denied
        {-103, 17, nullptr, 9},    // create, exists
        {-104, 1, nullptr, 86},    // open, not permitted
        {-108, 12, nullptr, 88},   // delete, no memory
        {-109, 99, nullptr, 0},    // an unknown error adds nothing
        {-113, 2, nullptr, 0},     // seek: the small-number rule is for read and write only
        {-111, 22, "SRV", 0},      // a server file has no local detail
        {-101, 22, nullptr, 0},    // not an operating-system failure
    };
    for (const DetailCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " errno " + std::to_string(c.error));
        ui_.clear();
        zepa::os_keep_errno(c.error);
        zepa::dio_error_named(c.code, 0, c.server, "f");
        const std::string text = ui_.printed("DEBUG");
        const std::string detail = " -- " + msg(c.detail) + "\n";
        if (c.detail) {
            ASSERT_GE(text.size(), detail.size());
            EXPECT_EQ(text.substr(text.size() - detail.size()), detail);
        } else {
            EXPECT_EQ(text.find(" -- "), std::string::npos) << text;
        }
    }
}

TEST_F(DioErrorTest, MessageAndCodeTexts) {
    char buf[80];
    const std::pair<int, int> messages[] = {{1, 1}, {111, 111}, {0, 110}, {112, 110}, {-5, 110}};
    for (const auto& [n, shown] : messages) {
        EXPECT_EQ(zepa::dio_message_text(n, buf, sizeof buf), 0);
        EXPECT_EQ(std::string(buf), msg(shown)) << n;
    }
    const std::pair<int, int> codes[] = {{-101, 9}, {-150, 79}, {-183, 77}, {-198, 111}, {-152, 110}, {5, 110}};
    for (const auto& [code, shown] : codes) {
        zepa::dio_code_text(code, buf, sizeof buf);
        EXPECT_EQ(std::string(buf), msg(shown)) << code;
    }
    char small[8];
    zepa::dio_message_text(9, small, sizeof small);
    EXPECT_EQ(std::string(small), "Message");
    EXPECT_TRUE(g_hook_calls.empty());
}

}  // namespace
