// The message reader's test fixture: a fresh current directory, a captured
// user interface, an empty library cache and the message settings of a fresh
// process, all restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "msglib_writer.h"
#include "os_temp_dir.h"
#include "engine_params.h"
#include "msg_library.h"
#include "os_layer.h"
#include "capture_ui.h"

namespace msglib_test {

class MsgTest : public os_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        zepa::msg_free_all();
        auto& e = zepa::eng();
        saved_flags_ = e.flags.load();
        saved_language_ = e.msg_language.load();
        saved_codepage_ = e.msg_codepage.load();
        saved_data_cp_ = e.data_codepage.load();
        saved_data_cp_set_ = e.data_codepage_set.load();
        e.flags.store(saved_flags_ & ~Q7FLAG_NO_MSGLIB);
        e.msg_language.store('E');
        e.msg_codepage.store(866);
    }
    void TearDown() override {
        zepa::msg_free_all();
        auto& e = zepa::eng();
        e.flags.store(saved_flags_);
        e.msg_language.store(saved_language_);
        e.msg_codepage.store(saved_codepage_);
        e.data_codepage.store(saved_data_cp_);
        e.data_codepage_set.store(saved_data_cp_set_);
        TempDirTest::TearDown();
    }

    // Message n of `file`, or "<missing>".
    static std::string get(const char* file, int n) {
        char buf[512];
        const char* text = zepa::q7getmsg('f', file, n, buf, sizeof buf);
        return text ? std::string(text) : std::string("<missing>");
    }

    // The standard library of these tests: "q7dio" with three texts and the
    // reader's diagnostics.
    static Bytes standard_library(uint32_t date = zepa::MSG_SYSTEM_IDEN) {
        return library({diagnostics_member(), {"q7dio.me", {"zero", "one %d", "two %s"}}}, date);
    }

    std::string debug() const { return ui.printed("DEBUG"); }
    int fatal_count(const std::string& part) const {
        int n = 0;
        for (const auto& r : ui.records)
            if (r.op == "fatal" && r.text.find(part) != std::string::npos) ++n;
        return n;
    }

    zepa::testing::CaptureUi ui;

private:
    int saved_flags_ = 0, saved_language_ = 0, saved_codepage_ = 0, saved_data_cp_ = 0;
    bool saved_data_cp_set_ = false;
};

}  // namespace msglib_test
