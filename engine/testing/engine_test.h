// Base fixture of the tests that run the engine in this process: a fresh
// scratch directory as the current directory, the engine attached without a
// message library (texts read "Message #n file 'q7tr'"), a 256-buffer block
// cache and the user interface captured; all of it undone at the end.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "attach.h"
#include "capture_ui.h"
#include "engine_params.h"
#include "q7zepa32.h"
#include "scratch_dir.h"

namespace zepa::testing {

class EngineTest : public ::testing::Test {
protected:
    // `prefix` names the scratch directories of the suite.
    explicit EngineTest(const char* prefix) : prefix_(prefix) {}

    void SetUp() override {
        ASSERT_TRUE(scratch_.enter(prefix_));
        zepa::dll_attach();
        zepa::eng().cache_buffers.store(256);
        zepa::eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB);
        ui_ = std::make_unique<CaptureUi>();
        ui_->pass_trace = false;
    }
    void TearDown() override {
        zepa::dll_detach();
        ui_.reset();
        zepa::eng().flags.store(0x801);
        zepa::eng().cache_buffers.store(65536);
        scratch_.leave();
    }

    std::string path(const std::string& name) const { return scratch_.dir() + "/" + name; }
    std::string trace() const { return ui_->printed("TRACE"); }

    ScratchDir scratch_;
    std::unique_ptr<CaptureUi> ui_;

private:
    const char* prefix_;
};

}  // namespace zepa::testing
