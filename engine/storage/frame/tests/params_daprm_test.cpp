// q7daPrm over every code, through the exported function.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "params_saved_state.h"
#include "q7zepa32.h"
#include "attach.h"

namespace {

struct PrmCase {
    int code;
    int value;
    int low;
    int high;
};

// Applied in order from the initial values: each case sees what the cases
// before it left.
const PrmCase kSequence[] = {
    // cache buffer count: bounds 5..131,072, values <= 0 ignored
    {0, 0, 65536, 0},
    {1, 2, 5, 0},
    {1, 1000000, 131072, 0},
    {1, 0, 131072, 0},
    {1, -3, 131072, 0},
    {1, 4096, 4096, 0},
    // default block size, rounded up to 1,024 / 2,048 / 4,096 / 8,192
    {2, 0, 2048, 0},
    {3, 3000, 4096, 3000},
    {3, 0, 4096, 0},
    {3, 1, 1024, 1},
    {3, 1025, 2048, 1025},
    {3, 2048, 2048, 2048},
    {3, 4096, 4096, 4096},
    {3, 4097, 8192, 4097},
    {3, -5, 8192, -5},
    // message level and expected error
    {4, 0, 7, 7},
    {5, -123, 0, 0},
    {6, 0, -123, -123},
    {5, -199, -123, 0},
    {5, 3, 7, 0},  // level 3; clears the expected error
    {6, 0, 0, 0},
    {4, 0, 3, 3},
    {7, -150, 0, 0},
    {5, -99, 3, 0},  // outside -199..-100, not positive: level kept, expected cleared
    {6, 0, 0, 0},
    {5, -200, 3, 0},
    {7, -150, 0, 0},
    {7, 0, -150, -150},
    // engine flags: only the bits of 0xF8 change
    {8, 0, 0x801, 0},
    {8, 0x800, 0x801, 0x800},
    {10, 0x1FF, 0x801, 0x8F9},
    {11, 0x137, 0x8F9, 0x30},
    {8, 0, 0x8C9, 0},
    {9, 0x25, 0x8C9, 0x821},
    {9, 0, 0x821, 0x801},
    {12, 0, 0x548, 70},
    // message language letter and code page
    {13, 0, 0, 0},
    {14, 'r', 0, 'R'},
    {14, 0, 'R', 0},
    {13, 0, 'R', 0},
    {14, 'E', 'R', 'E'},  // the high half is the letter stored, not value - 32
    {14, 1251, 866, 866},
    {14, 866, 1251, 1251},
    {13, 0, 'E', 0},
    // transport switches and the TCP port
    {15, 0, 1, 0},
    {16, 0, 1, 0},
    {15, 7, 0, 7},
    {17, 0, 17770, 0},
    {18, 5000, 17770, 5000},
    {18, 1, 5000, 1},  // 1 restores the default port
    {17, 0, 17770, 0},
    {19, 0, 1, 0},
    {20, 0, 1, 0},
    {20, 1, 0, 1},
    // the lock flag: the high half is 0 when the lock is switched on or off
    {21, 0, 1, 1},
    {22, 0, 1, 0},
    {22, 0, 0, 0},
    {21, 0, 0, 0},
    {22, 1, 0, 0},
    {22, 2, 1, 1},
    {22, 1, 2, 2},
    // data code page of new files: 0..2, others ignored
    {23, 0, 0, -1},
    {24, 2, 0, 2},
    {24, 5, 2, 5},
    {24, -1, 2, -1},
    {23, 0, 2, -1},
    // the application's text code page (q7code)
    {25, 0, 0, 0},
    {26, 1, 0, 0},
    {26, 7, 1, 0},
    {25, 0, 1, 0},
    // unknown codes
    {27, 0, -1, 0},
    {-1, 0, -1, 0},
    {1000, 5, -1, 0},
};

TEST(ParamsTest, EveryCodeInSequence) {
    params_test::SavedEngineState state(0x801);
    for (const PrmCase& c : kSequence) {
        const int64_t r = q7daPrm(c.code, c.value);
        EXPECT_EQ(static_cast<int32_t>(r & 0xFFFFFFFF), c.low) << "code " << c.code << " value " << c.value;
        EXPECT_EQ(static_cast<int32_t>(r >> 32), c.high) << "code " << c.code << " value " << c.value;
    }
    EXPECT_TRUE(zepa::eng().data_codepage_set.load());
}

TEST(ParamsTest, CacheCountFixedOnceTheCacheExists) {
    params_test::SavedEngineState state;
    q7daPrm(DAPRM_SET_CACHE, 300);
    zepa::eng().cache_exists = true;
    EXPECT_EQ(q7daPrm(DAPRM_SET_CACHE, 10), 300);
    EXPECT_EQ(q7daPrm(DAPRM_GET_CACHE, 0), 300);
}

TEST(ParamsTest, InstalledTablesReportedButNeverStored) {
    params_test::SavedEngineState state(0x801);
    zepa::eng().remote_installed = true;
    zepa::eng().cipher_installed = true;
    EXPECT_EQ(q7daPrm(DAPRM_GET_FLAGS, 0) & 0xFFFFFFFF, 0x807);
    q7daPrm(DAPRM_REPLACE_FLAGS, 0xFF);
    EXPECT_EQ(zepa::eng().flags.load(), 0x8F9);
    zepa::eng().remote_installed = false;
    q7daPrm(DAPRM_CLEAR_FLAGS, 0xFF);
    EXPECT_EQ(q7daPrm(DAPRM_GET_FLAGS, 0) & 0xFFFFFFFF, 0x805);
}

// Whether another thread can take the API mutex while this one is inside
// an ApiLock.
bool mutex_free_during_api_lock() {
    zepa::ApiLock lock;
    bool taken = false;
    std::thread other([&] {
        taken = zepa::api_mutex().try_lock();
        if (taken) zepa::api_mutex().unlock();
    });
    other.join();
    return taken;
}

TEST(ParamsTest, LockFlagSwitchesTheApiLock) {
    params_test::SavedEngineState state;
    EXPECT_FALSE(mutex_free_during_api_lock());
    q7daPrm(DAPRM_SET_LOCK, 0);
    EXPECT_TRUE(mutex_free_during_api_lock());
    {
        // Switched on inside a call: the guard taken before stays balanced.
        zepa::ApiLock outer;
        q7daPrm(DAPRM_SET_LOCK, 1);
    }
    EXPECT_FALSE(mutex_free_during_api_lock());
    EXPECT_TRUE(zepa::api_mutex().try_lock());  // nothing left held by this thread's guards
    zepa::api_mutex().unlock();
}

int hook_a(const char*, int) { return 1; }
int hook_b(const char*, int) { return 2; }

TEST(ParamsTest, ErrorHookInstallAndCall) {
    EXPECT_EQ(zepa::dio_call_err_hook("DIO", -101), 0);  // no hook
    ERR_HOOK before = q7SetErrHook(hook_a);
    EXPECT_EQ(q7SetErrHook(hook_b), hook_a);
    EXPECT_EQ(zepa::dio_call_err_hook("TREE", -20), 2);
    EXPECT_EQ(q7SetErrHook(nullptr), hook_b);
    EXPECT_EQ(zepa::dio_call_err_hook("DIO", -101), 0);
    q7SetErrHook(before);
}

}  // namespace
