// Shared set-up of the access-layer tests: the engine attached, no message
// library (built-in texts), prints captured, and Russian expectations written
// in UTF-8 and compared in code page 866.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cp866_literal.h"
#include "q7zepa32.h"
#include "attach.h"
#include "os_layer.h"
#include "pool.h"
#include "capture_ui.h"

namespace access_test {

// Expected texts are UTF-8 in the tests; the engine speaks code page 866.
inline std::string ru(const std::string& utf8) { return zepa::utf8_to_866(utf8); }

// 15 June 2026, 12:00 UTC: the same date in every time zone.
inline int64_t fixed_clock() { return 1781524800; }

class AccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        zepa::dll_attach();
        saved_flags_ = static_cast<int>(q7daPrm(DAPRM_GET_FLAGS, 0));
        q7daPrm(DAPRM_SET_FLAGS, Q7FLAG_NO_MSGLIB);
        previous_clock_ = zepa::os_set_clock(fixed_clock);
        pool_start_ = zepa::pool_in_use(zepa::pool_tv());
    }
    void TearDown() override {
        zepa::os_set_clock(previous_clock_);
        q7daPrm(DAPRM_REPLACE_FLAGS, saved_flags_);
        zepa::dll_detach();
    }
    size_t pool_used() const { return zepa::pool_in_use(zepa::pool_tv()) - pool_start_; }

    zepa::testing::CaptureUi ui_;

private:
    int saved_flags_ = 0;
    zepa::OsClock previous_clock_ = nullptr;
    size_t pool_start_ = 0;
};

}  // namespace access_test
