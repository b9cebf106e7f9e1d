// Commits under faults: for k = 1, 2, ... the kth write or flush of a change
// and its commit fails (once, or from then on, with the unflushed data then
// lost as in a power failure). After each, the reopened file holds exactly
// the old or exactly the new committed state, never a mix.
#include "da_fixture.h"

#include "fault_fs.h"

namespace zepa::testing {
namespace {

constexpr int kOld = 12;  // blocks of the old state, seed 1
constexpr int kNew = 14;  // blocks of the new state, seed 2

struct Variant {
    const char* what;
    FaultOp op;
    bool from;        // every call from the kth on fails
    bool power_loss;  // unflushed writes are lost before the reopen
    bool via_close;   // the commit is the one of the last close
    bool short_write = false;  // the kth write comes up short instead
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.what; }

class CommitFault : public DaTest, public ::testing::WithParamInterface<Variant> {
protected:
    int cache_buffers() const override { return 8; }  // evictions inside the period
};

TEST_P(CommitFault, EveryFailurePointLeavesOldOrNewState) {
    const Variant v = GetParam();
    make_file("f.tre", kOld, 1);
    const Bytes old_state = read_file(path("f.tre"));
    bool completed = false;
    int old_seen = 0, new_seen = 0;
    for (int k = 1; k <= 200 && !completed; ++k) {
        write_file(path("f.tre"), old_state);
        std::remove(path("f.tSJ").c_str());
        int e = 0;
        DAFILE* f = open("f.tre", 'o', &e);
        ASSERT_NE(f, nullptr) << e;
        int rc = 0;
        {
            FaultFs fs;
            if (v.short_write) {
                // The disk fills up in the middle of a write: part of it
                // lands, and nothing after it.
                fs.short_write_nth(k);
                fs.fail_from(FaultOp::Write, k + 1, ENOSPC);
            } else if (v.from) {
                fs.fail_from(v.op, k, EIO);
            } else {
                fs.fail_nth(v.op, k, EIO);
            }
            rc = rewrite_blocks(f, kOld, 2);
            if (rc == 0) {
                for (int i = kOld; i < kNew && rc == 0; ++i) {
                    int32_t b = 0;
                    uint8_t* u = dio_new_block(&e, f, &b);
                    if (u == nullptr) { rc = e; break; }
                    put_pattern(u, b, 2);
                    rc = dio_unpin(&e, f, &b);
                }
            }
            if (rc == 0) rc = v.via_close ? dio_close(&e, f, nullptr) : dio_commit(&e, f, nullptr);
            completed = rc == 0;
            fs.clear_faults();
            if (v.power_loss) fs.power_loss();
        }
        crash();  // whatever is still open ends without a commit
        eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB | Q7FLAG_RECOVER_NO_ASK);
        f = open("f.tre", 'o', &e);
        ASSERT_NE(f, nullptr) << v.what << " k=" << k << " e=" << e;
        const int blocks = f->hdr.notused - 1;
        const int seed = common_seed(f, blocks);
        if (blocks == kOld && seed == 1) {
            ++old_seen;
            EXPECT_FALSE(completed) << v.what << " k=" << k << ": a completed commit was lost";
        } else if (blocks == kNew && seed == 2) {
            ++new_seen;
        } else {
            ADD_FAILURE() << v.what << " k=" << k << ": " << blocks << " blocks, seed " << seed;
        }
        EXPECT_EQ(read_file(path("f.tre")).size(), static_cast<size_t>(blocks + 1) * 2048) << v.what << " k=" << k;
        ASSERT_EQ(dio_close(&e, f, nullptr), 0);
        crash();
        eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB);
    }
    EXPECT_TRUE(completed) << v.what << ": the commit never got through";
    EXPECT_GT(old_seen, 0) << v.what;
    EXPECT_GT(new_seen, 0) << v.what;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CommitFault,
    ::testing::Values(Variant{"write fails once", FaultOp::Write, false, false, false},
                      Variant{"flush fails once", FaultOp::Flush, false, false, false},
                      Variant{"writes stop, power lost", FaultOp::Write, true, true, false},
                      Variant{"flushes stop, power lost", FaultOp::Flush, true, true, false},
                      Variant{"write fails once in close", FaultOp::Write, false, false, true},
                      Variant{"flushes stop in close, power lost", FaultOp::Flush, true, true, true},
                      Variant{"truncates stop, power lost", FaultOp::Truncate, true, true, true},
                      Variant{"the disk fills up within a write", FaultOp::Write, false, false, false, true}),
    [](const ::testing::TestParamInfo<Variant>& p) { return "v" + std::to_string(p.index); });

// A failed flush of the file ends the period: Linux drops the pages that
// failed and a later flush reports no error, so no later commit of this
// process may declare them durable. The journal and the unfinished mark stay,
// and the next open rolls back to the last good commit.
TEST_F(DaTest, FailedFlushRefusesLaterCommitsAndTheNextOpenRollsBack) {
    make_file("r.tre", 4, 1);
    int e = 0;
    DAFILE* f = open("r.tre", 'o', &e);
    ASSERT_EQ(rewrite_blocks(f, 4, 2), 0);
    {
        FaultFs fs;
        fs.fail_nth(FaultOp::Flush, 2, EIO);  // the flush of the blocks, after the unfinished mark
        EXPECT_EQ(dio_commit(&e, f, nullptr), -112);
    }
    EXPECT_EQ(dio_commit(&e, f, nullptr), -112);
    EXPECT_EQ(dio_close(&e, f, nullptr), -112);
    EXPECT_TRUE(file_exists(path("r.tSJ")));
    eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB | Q7FLAG_RECOVER_NO_ASK);
    f = open("r.tre", 'o', &e);
    ASSERT_NE(f, nullptr) << e;
    EXPECT_EQ(common_seed(f, 4), 1);
}

}  // namespace
}  // namespace zepa::testing
