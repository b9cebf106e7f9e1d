// The guarded object pool "TVPOOL": pages, guards, refused puts.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "params_saved_state.h"
#include "pool.h"
#include "capture_ui.h"

namespace {

constexpr size_t kObjectSize = zepa::POOL_TV_OBJECT_SIZE;
// Slots from byte 16 of a 2,048-byte page, each object size + 8 rounded down to 8.
constexpr size_t kSlotsPerPage = (2048 - 16) / ((kObjectSize + 8) / 8 * 8);

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { zepa::pool_free_all(); }
    void TearDown() override { zepa::pool_free_all(); }

    void* get() { return zepa::pool_get(pool_, "q7ldsc"); }
    int put(void* object) { return zepa::pool_put(pool_, object, "q7ldsc"); }

    params_test::SavedEngineState state_;  // no message library needed
    zepa::testing::CaptureUi ui_;          // the fatal box answers OK
    zepa::POOL* pool_ = zepa::pool_tv();
};

TEST_F(PoolTest, ThirtyOneObjectsAPageThenASecondPage) {
    std::vector<unsigned char*> objects;
    for (size_t i = 0; i < kSlotsPerPage; ++i) {
        auto* p = static_cast<unsigned char*>(get());
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xA5, kObjectSize);  // the whole object is the caller's
        objects.push_back(p);
    }
    EXPECT_EQ(zepa::pool_pages(pool_), 1u);
    // The first slot starts 16 bytes into the page, behind the blank-filled name.
    EXPECT_EQ(std::memcmp(objects[0] - 16, "TVPOOL  ", 8), 0);

    objects.push_back(static_cast<unsigned char*>(get()));
    ASSERT_NE(objects.back(), nullptr);
    EXPECT_EQ(zepa::pool_pages(pool_), 2u);
    EXPECT_EQ(zepa::pool_in_use(pool_), kSlotsPerPage + 1);
    EXPECT_EQ(std::set<unsigned char*>(objects.begin(), objects.end()).size(), objects.size());

    for (unsigned char* p : objects) EXPECT_EQ(put(p), 0);
    EXPECT_EQ(zepa::pool_in_use(pool_), 0u);
    EXPECT_EQ(ui_.count("fatal"), 0);
}

struct OverrunCase {
    const char* name;
    size_t first;  // bytes first..last-1 of the object are written
    size_t last;
    int put_result;
};

TEST_F(PoolTest, EndGuardCatchesAWritePastTheObject) {
    const OverrunCase cases[] = {
        {"byte 0 only", 0, 1, 0},
        {"the whole object", 0, kObjectSize, 0},
        {"one byte past it", 0, kObjectSize + 1, -1},
        {"only the byte after the object", kObjectSize, kObjectSize + 1, -1},
    };
    for (const OverrunCase& c : cases) {
        SCOPED_TRACE(c.name);
        ui_.clear();
        auto* p = static_cast<unsigned char*>(get());
        ASSERT_NE(p, nullptr);
        const size_t in_use = zepa::pool_in_use(pool_);
        std::memset(p + c.first, 'x', c.last - c.first);
        EXPECT_EQ(put(p), c.put_result);
        EXPECT_EQ(ui_.count("fatal"), c.put_result == 0 ? 0 : 1);
        if (c.put_result != 0) {
            // The damaged object stays out: it is refused again and never handed out.
            EXPECT_EQ(zepa::pool_in_use(pool_), in_use);
            EXPECT_EQ(put(p), -1);
            for (size_t i = 0; i < 2 * kSlotsPerPage; ++i) ASSERT_NE(get(), p);
        }
    }
}

TEST_F(PoolTest, DoublePutAndForeignPointersRefused) {
    void* a = get();
    void* b = get();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(put(a), 0);
    EXPECT_EQ(put(a), -1);
    EXPECT_EQ(ui_.count("fatal"), 1);
    EXPECT_EQ(zepa::pool_in_use(pool_), 1u);
    // Linked once only: two takes give two different objects.
    void* c = get();
    void* d = get();
    EXPECT_NE(c, d);
    EXPECT_NE(d, b);

    alignas(16) unsigned char outside[64] = {'T'};
    EXPECT_EQ(put(outside), -1);
    EXPECT_EQ(put(static_cast<unsigned char*>(c) + 1), -1);  // inside a slot
    EXPECT_EQ(put(nullptr), -1);
    EXPECT_EQ(zepa::pool_in_use(pool_), 3u);
    EXPECT_EQ(put(c), 0);  // the real object still goes back
}

TEST_F(PoolTest, FrontGuardCheckedOnTake) {
    auto* p = static_cast<unsigned char*>(get());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(put(p), 0);
    p[0] = 'x';  // written after it was given back
    EXPECT_EQ(get(), nullptr);
    EXPECT_EQ(ui_.count("fatal"), 1);
    // The damaged slot is not used again; the pool goes on with the others.
    void* next = get();
    EXPECT_NE(next, nullptr);
    EXPECT_NE(next, p);
}

TEST_F(PoolTest, FreeAllEmptiesThePool) {
    for (size_t i = 0; i < kSlotsPerPage * 2 + 1; ++i) ASSERT_NE(get(), nullptr);
    EXPECT_EQ(zepa::pool_pages(pool_), 3u);
    zepa::pool_free_all();
    EXPECT_EQ(zepa::pool_pages(pool_), 0u);
    EXPECT_EQ(zepa::pool_in_use(pool_), 0u);
    EXPECT_NE(get(), nullptr);
    EXPECT_EQ(zepa::pool_pages(pool_), 1u);
}

}  // namespace
