// The tagged allocator: counts, and a failure reported with its tag.
#include <gtest/gtest.h>

#include "print_channels.h"
#include "tagged_alloc.h"
#include "temp_dir.h"

namespace zepa {
namespace {

// Stands in for calloc and fails for every size.
void* refuse(size_t, size_t) { return nullptr; }
// Only allocation is replaced; the real free stays, so blocks obtained earlier can still be
// released.
const TallocOps kRefusing = {refuse, std::free};

// Counts are compared with the starting value, since other blocks may already be live in the
// process. The second block has null tags, which must be accepted by both calls.
TEST(TaggedAlloc, CountsLiveBlocks) {
    long live = talloc_live();
    auto* a = static_cast<unsigned char*>(talloc_alloc(100, "tvbuf", "q7tv0pc"));
    void* b = talloc_alloc(8, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a[0] | a[99], 0);  // zeroed
    EXPECT_EQ(talloc_live(), live + 2);
    EXPECT_EQ(talloc_free(a, "tvbuf", "q7tv0pc"), 0);
    EXPECT_EQ(talloc_free(b, nullptr, nullptr), 0);
    EXPECT_EQ(talloc_live(), live);
}

// The DEBUG channel is opened before allocation is made to fail, so only the request under test is
// refused. UCB_OPTION flushes each write, which lets the file be read while it is open.
TEST(TaggedAlloc, FailureIsOneDebugLineWithItsTag) {
    testing::TempDir dir;
    std::string path = dir.file("debug.txt");
    UCB* debug = prn_open_file("DEBUG", path.c_str());
    ASSERT_NE(debug, nullptr);
    debug->kind |= UCB_OPTION;
    long live = talloc_live();
    talloc_set_ops(&kRefusing);
    void* p = talloc_alloc(2147483647, "BUF", "q7da");
    // Takes the refusing table out before the checks, so that nothing after this line runs without
    // memory.
    talloc_set_ops(nullptr);
    EXPECT_EQ(p, nullptr);
    // A refused request must not be counted as a live block.
    EXPECT_EQ(talloc_live(), live);
    std::string line = testing::TempDir::read(path);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_NE(line.find("BUF"), std::string::npos) << line;
    EXPECT_NE(line.find("q7da"), std::string::npos) << line;
    EXPECT_NE(line.find("2147483647"), std::string::npos) << line;
    prn_close("DEBUG");
}

}  // namespace
}  // namespace zepa
