// Replica's command line and its space rule.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "con_io.h"
#include "replica_options.h"
#include "replica_plan.h"
#include "replica_space.h"
#include "scratch_dir.h"

namespace {

using namespace zepa::replica;

// Two names give an in-place run, three add a destination tree under the same s.dod, four name
// both destination files. A bare -s turns progress off just as -s0 does, and the default is 100.
TEST(ReplicaOptions, FileArgumentsAndOptions) {
    struct Case {
        std::vector<std::string> args;
        Parse parse;
        std::string dst_dod, dst_tree;
        bool in_place;
        char mode;
        int progress;
    } cases[] = {
        {{"s.dod", "s.tre"}, Parse::Run, "s.dod", "s.tre", true, 's', 100},
        {{"s.dod", "s.tre", "d.tre"}, Parse::Run, "s.dod", "d.tre", false, 's', 100},
        {{"-U", "s.dod", "s.tre", "d.dod", "d.tre"}, Parse::Run, "d.dod", "d.tre", false, 'u', 100},
        {{"-s0", "s.dod", "s.tre", "d.tre"}, Parse::Run, "s.dod", "d.tre", false, 's', 0},
        {{"-s", "s.dod", "s.tre", "d.tre"}, Parse::Run, "s.dod", "d.tre", false, 's', 0},
        {{"-s7", "s.dod", "s.tre", "d.tre"}, Parse::Run, "s.dod", "d.tre", false, 's', 7},
        {{"-v55"}, Parse::Version, "", "", false, 's', 100},
        {{"-h"}, Parse::Usage, "", "", false, 's', 100},
        {{"?"}, Parse::Usage, "", "", false, 's', 100},
        {{"-v1", "a", "b"}, Parse::Bad, "", "", false, 's', 100},
        {{"-x", "a", "b"}, Parse::Bad, "", "", false, 's', 100},
        {{"-sx", "a", "b"}, Parse::Bad, "", "", false, 's', 100},
        {{"a"}, Parse::Bad, "", "", false, 's', 100},
        {{"a", "b", "c", "d", "e"}, Parse::Bad, "", "", false, 's', 100},
        {{"-u"}, Parse::Bad, "", "", false, 'u', 100},
    };
    for (const Case& c : cases) {
        REPLICA_OPTIONS o;
        EXPECT_EQ(parse_command_line(c.args, o), c.parse) << c.args[0];
        // Rows that do not run are checked by their result alone; their other columns are not
        // compared.
        if (c.parse != Parse::Run) continue;
        EXPECT_EQ(o.dst_dod, c.dst_dod) << c.args[0];
        EXPECT_EQ(o.dst_tree, c.dst_tree) << c.args[0];
        EXPECT_EQ(o.in_place, c.in_place) << c.args[0];
        EXPECT_EQ(o.mode, c.mode) << c.args[0];
        EXPECT_EQ(o.progress, c.progress) << c.args[0];
    }
    REPLICA_OPTIONS o;
    // -P next to lower-case letters shows that the letter's case does not matter.
    ASSERT_EQ(parse_command_line({"-r", "-P", "-i", "s.dod", "s.tre", "d.tre"}, o), Parse::Run);
    EXPECT_TRUE(o.risk && o.pack && o.ignore);
}

// The edge is free == size * 3 / 2: for 100 KB, 150 is enough and 149 is not. The division rounds
// down, so 1 KB needs 3 / 2 = 1 KB, while 2 KB needs 3.
TEST(ReplicaSpace, OneAndAHalfTimesTheSourceInWholeKilobytes) {
    struct Case {
        int64_t free_kb, size_kb;
        bool short_of_space;
    } cases[] = {{150, 100, false}, {149, 100, true}, {1, 1, false}, {0, 1, true}, {1, 2, true}, {0, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(replica_space_short(c.free_kb, c.size_kb), c.short_of_space) << c.free_kb << " " << c.size_kb;
}

}  // namespace

namespace {

// The 10000-byte source measures 10 KB and needs 15, so 1 KB free makes replica_plan ask.
int64_t no_space(const std::string&) { return 1; }

// Sets up a source and an older destination with different contents, so a test can tell whether
// the destination was touched.
class ReplicaPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.enter("replica"));
        dir_ = scratch_.dir();
        write(dir_ + "/s.tre", std::string(10000, 's'));
        write(dir_ + "/d.tre", "the old destination");
    }
    void TearDown() override { scratch_.leave(); }
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    zepa::testing::ScratchDir scratch_;
    std::string dir_;
};

TEST_F(ReplicaPlanTest, NoToTheSpaceQuestionTouchesNothing) {
    REPLICA_OPTIONS o;
    ASSERT_EQ(parse_command_line({"s.dod", dir_ + "/s.tre", dir_ + "/d.tre"}, o), Parse::Run);
    // The answer is queued before the call, because replica_plan waits for a key.
    const unsigned char key = 'n';
    zepa::con_feed_input(&key, 1);
    ReplicaPlan plan;
    EXPECT_EQ(replica_plan(o, plan, no_space), -1);
    EXPECT_EQ(read(dir_ + "/d.tre"), "the old destination");
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
    // Still the two files from SetUp: the refused plan left no new file behind.
    EXPECT_EQ(files, 2u);

    const unsigned char yes = 'Y';
    zepa::con_feed_input(&yes, 1);
    // The same plan goes through once the answer is Y, which shows that the key alone decided the
    // -1.
    EXPECT_EQ(replica_plan(o, plan, no_space), 0);
    EXPECT_FALSE(plan.in_place);
}

TEST_F(ReplicaPlanTest, SameFileByAnyNameIsRebuiltInPlace) {
    std::filesystem::create_symlink(dir_ + "/s.tre", dir_ + "/link.tre");
    std::filesystem::create_hard_link(dir_ + "/s.tre", dir_ + "/hard.tre");
    // The plain name, a name with a dot step, a symbolic link and a hard link reach one inode;
    // comparing names alone would miss the hard link.
    for (const std::string other : {"/s.tre", "/./s.tre", "/link.tre", "/hard.tre"}) {
        REPLICA_OPTIONS o;
        ASSERT_EQ(parse_command_line({"s.dod", dir_ + "/s.tre", dir_ + other}, o), Parse::Run);
        ReplicaPlan plan;
        EXPECT_EQ(replica_plan(o, plan, replica_free_kb), 0) << other;
        EXPECT_TRUE(plan.in_place) << other;
        // The plan carries the source's own name even when the destination was given as a link.
        EXPECT_EQ(plan.dst_tree, plan.src_full) << other;
    }
    REPLICA_OPTIONS o;
    ASSERT_EQ(parse_command_line({"s.dod", dir_ + "/none.tre", dir_ + "/d.tre"}, o), Parse::Run);
    ReplicaPlan plan;
    // The missing source is reported although the destination exists.
    EXPECT_EQ(replica_plan(o, plan, replica_free_kb), -102);
}

}  // namespace
