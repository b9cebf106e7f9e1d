// Library attach and detach through the reference count, and the API lock.
#include <thread>

#include <gtest/gtest.h>

#include "q7zepa32.h"
#include "attach.h"
#include "engine_params.h"

namespace {

TEST(Attach, CountedAttachesNeedTheirDetaches) {
    int base = zepa::dll_attach_count();
    EXPECT_EQ(zepa::dll_attach(), base + 1);
    EXPECT_EQ(zepa::dll_attach(), base + 2);
    EXPECT_EQ(zepa::dll_detach(), base + 1);
    EXPECT_EQ(zepa::dll_attach_count(), base + 1);
    // Still attached: the engine answers.
    EXPECT_EQ(static_cast<int>(q7daPrm(DAPRM_VERSION, 0)), 5 * 256 + 72);
    zepa::dll_detach();
    EXPECT_EQ(zepa::dll_attach_count(), base);
}

TEST(Attach, LastDetachShutsDownAndAnExtraDetachIsHarmless) {
    while (zepa::dll_attach_count() > 0) zepa::dll_detach();
    EXPECT_EQ(zepa::dll_detach(), 0);
    EXPECT_EQ(zepa::dll_attach_count(), 0);
    EXPECT_EQ(zepa::dll_attach(), 1);
    // A re-attached library is neither silent nor unlocked.
    EXPECT_EQ(static_cast<int>(q7daPrm(DAPRM_GET_FLAGS, 0)) & Q7FLAG_SILENT, 0);
    EXPECT_EQ(static_cast<int>(q7daPrm(DAPRM_GET_LOCK, 0)), 1);
    zepa::dll_detach();
}

TEST(Attach, ApiLockExcludesOtherThreadsAndIsRecursive) {
    zepa::ApiLock outer;
    {
        zepa::ApiLock inner;  // the same thread enters again
    }
    bool other_got_it = true;
    std::thread t([&] { other_got_it = zepa::api_mutex().try_lock(); if (other_got_it) zepa::api_mutex().unlock(); });
    t.join();
    EXPECT_FALSE(other_got_it);
}

TEST(Attach, SwitchingTheLockOffInsideACallKeepsTheGuardBalanced) {
    {
        zepa::ApiLock guard;  // took the mutex
        q7daPrm(DAPRM_SET_LOCK, 0);
    }  // must still release it
    bool free_now = false;
    std::thread t([&] { free_now = zepa::api_mutex().try_lock(); if (free_now) zepa::api_mutex().unlock(); });
    t.join();
    EXPECT_TRUE(free_now);
    q7daPrm(DAPRM_SET_LOCK, 1);
}

}  // namespace
