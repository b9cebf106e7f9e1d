// The private heap and its allocation tracking.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "os_layer.h"

namespace {

using namespace zepa;

// Tracking is process-wide: each test switches it on and restores it.
class OsHeap : public ::testing::Test {
protected:
    void SetUp() override { previous_ = os_track_switch(1); }
    void TearDown() override { os_track_switch(previous_); }
    int previous_ = 0;
};

uint32_t& marker_of(void* p) { return *reinterpret_cast<uint32_t*>(static_cast<char*>(p) - 16); }

TEST_F(OsHeap, BlocksAreZeroedAlignedAndOverflowChecked) {
    auto* p = static_cast<unsigned char*>(os_zalloc(100));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
    os_free(p);
    EXPECT_EQ(os_calloc(SIZE_MAX / 2, 4), nullptr);
    EXPECT_EQ(os_zalloc(SIZE_MAX - 8), nullptr);
    void* q = os_calloc(3, 5);
    ASSERT_NE(q, nullptr);
    os_free(q);
    os_free(nullptr);
    EXPECT_EQ(os_free_tracked_all(), 0);
}

TEST_F(OsHeap, TrackingWalkChecksAndFrees) {
    void* a = os_zalloc(8);
    void* b = os_zalloc(8);
    void* c = os_zalloc(8);
    // The check-only walk frees nothing: the blocks stay usable.
    EXPECT_EQ(os_free_tracked_all(), 0);
    std::memset(a, 1, 8);
    std::memset(c, 1, 8);

    uint32_t saved = marker_of(b);
    EXPECT_EQ(saved, 0x5717u);
    marker_of(b) = 0xDEAD;
    EXPECT_EQ(os_free_tracked_all(), -1);
    marker_of(b) = saved;

    EXPECT_EQ(os_free_tracked(1), -3);  // frees c (the newest); a and b remain
    EXPECT_EQ(os_free_tracked(5), 0);   // frees b and a
    EXPECT_EQ(os_free_tracked_all(), 0);
}

TEST_F(OsHeap, FreeKnowsTrackedBlocksWhateverTheSwitch) {
    void* tracked = os_zalloc(16);
    os_track_switch(0);
    void* plain = os_zalloc(16);
    os_free(tracked);  // unlinked from the tracking list though tracking is off
    os_track_switch(1);
    os_free(plain);
    EXPECT_EQ(os_free_tracked_all(), 0);
    EXPECT_EQ(os_free_tracked(10), 0);
}

TEST_F(OsHeap, ThreadsShareTheHeap) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            std::vector<void*> blocks;
            for (int i = 0; i < 2000; ++i) {
                if (i % 500 == 0) os_track_switch((i / 500 + t) % 2);
                blocks.push_back(os_zalloc(static_cast<size_t>(i % 64)));
                if (i % 3 == 0) {
                    os_free(blocks.front());
                    blocks.erase(blocks.begin());
                }
            }
            for (void* p : blocks) os_free(p);
        });
    }
    for (auto& th : threads) th.join();
    os_track_switch(1);
    EXPECT_EQ(os_free_tracked_all(), 0);
    EXPECT_EQ(os_free_tracked(1), 0);  // every tracked block was freed
}

// Destroying the heap frees blocks that other code may still hold, so it
// runs in a child process.
TEST_F(OsHeap, DestroyFreesEveryBlockAndTheHeapComesBack) {
    EXPECT_EXIT(
        {
            os_zalloc(32);
            os_track_switch(0);
            os_zalloc(64);
            os_heap_destroy();
            os_track_switch(1);
            int rc = os_free_tracked_all();
            void* p = os_zalloc(8);  // the heap exists again at its next use
            os_free(p);
            _exit(rc == 0 && p != nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
