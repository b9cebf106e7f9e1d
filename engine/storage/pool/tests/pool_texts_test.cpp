// The pool's guard-failure text from a real message library: text 5 of
// "q7upm" is outside input, so it is used only when its conversions match
// the pool name and the object's address.
#include <gtest/gtest.h>

#include <cstring>

#include "msg_test_fixture.h"
#include "pool.h"

namespace {

using msglib_test::diagnostics_member;
using msglib_test::library;
using msglib_test::write_bytes;

class PoolTextTest : public msglib_test::MsgTest {
protected:
    void SetUp() override {
        MsgTest::SetUp();
        zepa::pool_free_all();
    }
    void TearDown() override {
        zepa::pool_free_all();
        MsgTest::TearDown();
    }

    // Damages an object's end guard and gives it back: the fatal box's text.
    std::string guard_failure_text() {
        auto* p = static_cast<unsigned char*>(zepa::pool_get(zepa::pool_tv(), "q7ldsc"));
        EXPECT_NE(p, nullptr);
        if (!p) return {};
        std::memset(p, 'x', zepa::POOL_TV_OBJECT_SIZE + 1);  // one byte past the object
        EXPECT_EQ(zepa::pool_put(zepa::pool_tv(), p, "q7ldsc"), -1);
        for (auto it = ui.records.rbegin(); it != ui.records.rend(); ++it)
            if (it->op == "fatal") return it->text;
        return {};
    }

    static void write_pool_texts(const std::string& text5) {
        std::vector<std::string> texts(8, "pool text");
        texts[5] = text5;
        write_bytes("ZPMSG.MLE", library({diagnostics_member(), {"q7upm.me", texts}}));
    }
};

TEST_F(PoolTextTest, GuardTextNamesThePoolAndTheObject) {
    write_pool_texts("Pool %s: damaged object %p");
    const std::string text = guard_failure_text();
    EXPECT_EQ(text.rfind("Pool TVPOOL: damaged object 0x", 0), 0u) << text;
}

TEST_F(PoolTextTest, MismatchedGuardTextPrintsTheNoLibraryForm) {
    for (const char* hostile : {"%n%s%p", "%s %s %s", "%d at %p", "%s"}) {
        SCOPED_TRACE(hostile);
        ui.clear();
        zepa::pool_free_all();
        zepa::msg_free_all();
        write_pool_texts(hostile);
        EXPECT_EQ(guard_failure_text(), "Message #5 file 'q7upm'");
    }
}

}  // namespace
