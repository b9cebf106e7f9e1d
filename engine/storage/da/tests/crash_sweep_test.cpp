// A power loss at every write, cut and flush of a few committed batches
// (rewrites, blocks appended, freed and taken back from the free chain, a
// small cache so that evictions write blocks in mid-period): with the
// unflushed writes kept or lost in any combination, and torn by sectors,
// every crash image opens to the last commit or to the one under way. The
// same for a flush that fails the way Linux fails it: no later commit of the
// process may take the lost pages for durable.
//
// ZEPA_CRASH_SCALE (default 1) multiplies the images taken at each event.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "crash_sim.h"
#include "cry_ops.h"
#include "da_fixture.h"

namespace zepa::testing {
namespace {

constexpr int kInitialBlocks = 10;
constexpr int kFree = -2;  // a block on the free chain
constexpr int kNoCrash = 100;
constexpr char kPassword[] = "secret";

// The logical content of a file: per block 1..notused-1 the seed of its
// pattern, kFree, or -1 for anything else.
using State = std::vector<int>;

struct Batch {
    int seed;
    int rewrite;                  // blocks 1..rewrite get the seed
    int append;                   // new blocks (from the chain first)
    std::vector<int32_t> frees;   // then these blocks are freed
};
const Batch kBatches[] = {
    {2, 8, 3, {9, 10}},   // blocks past the end, two freed
    {3, 5, 2, {12}},      // both taken back from the chain
    {4, 11, 1, {13}},     // the last block freed: the file shrinks
};

int g_done = 0;  // commits that returned 0 in this process

class CrashSweep : public DaTest, public ::testing::WithParamInterface<bool> {
protected:
    int cache_buffers() const override { return 6; }
    void SetUp() override {
        DaTest::SetUp();
        enciphered_ = GetParam();
        if (enciphered_) {
            if (cry_ops_table() == nullptr) GTEST_SKIP() << "built without the cipher";
            dio_cry_ops = cry_ops_table();
        }
        int e = 0;
        DAFILE* f = open("c.tre", 's', &e);
        ASSERT_NE(f, nullptr) << e;
        if (enciphered_) {
            f->hdr.flags |= DA_CRYP | DA_PSW;
            dio_cry_ops->make_key(f, kPassword);
        }
        append_blocks(f, kInitialBlocks, 1);
        ASSERT_EQ(dio_close(&e, f, nullptr), 0);
        initial_ = read_file(path("c.tre"));
    }

    DAFILE* open_file() {
        int e = 0;
        DAFILE* f = open("c.tre", 'o', &e, enciphered_ ? kPassword : nullptr);
        EXPECT_NE(f, nullptr) << e;
        return f;
    }

    void reset_files() {
        write_file(path("c.tre"), initial_);
        std::remove(path("c.tSJ").c_str());
    }

    static State snapshot(DAFILE* f) {
        const int saved = eng().flags.load();
        eng().flags.store(saved | Q7FLAG_SILENT);  // free blocks answer -120
        State s;
        for (int32_t b = 1; b < f->hdr.notused; ++b) {
            int e = 0;
            uint8_t* u = dio_get_block(&e, f, &b);
            if (u == nullptr) {
                s.push_back(e == -120 ? kFree : e);
                continue;
            }
            s.push_back(seed_of(u, b));
            dio_unpin(&e, f, &b);
        }
        eng().flags.store(saved);
        return s;
    }

    static int apply(DAFILE* f, const Batch& b) {
        int rc = rewrite_blocks(f, b.rewrite, b.seed);
        for (int i = 0; i < b.append && rc == 0; ++i) {
            int e = 0;
            int32_t n = 0;
            uint8_t* u = dio_new_block(&e, f, &n);
            if (u == nullptr) return e;
            put_pattern(u, n, b.seed);
            rc = dio_unpin(&e, f, &n);
        }
        for (int32_t n : b.frees) {
            int e = 0;
            if (rc != 0) break;
            if (dio_get_block(&e, f, &n) == nullptr) return e;
            rc = dio_free_block(&e, f, &n);
        }
        return rc;
    }

    // The batches, each committed; g_done counts the commits that went
    // through. At the first failure the commit is tried once more, as an
    // application would, and the run stops.
    static int run_batches(DAFILE* f, std::vector<State>* states) {
        for (const Batch& b : kBatches) {
            int e = 0;
            int rc = apply(f, b);
            if (rc == 0) rc = dio_commit(&e, f, nullptr);
            if (rc != 0) {
                if (dio_commit(&e, f, nullptr) == 0) ++g_done;
                return rc;
            }
            ++g_done;
            if (states != nullptr) states->push_back(snapshot(f));
        }
        return 0;
    }

    // The run without a crash: the state after each commit, and the events.
    void dry_run() {
        reset_files();
        CrashSim sim;
        DAFILE* f = open_file();
        ASSERT_NE(f, nullptr);
        states_.push_back(snapshot(f));
        g_done = 0;
        ASSERT_EQ(run_batches(f, &states_), 0);
        int e = 0;
        ASSERT_EQ(dio_close(&e, f, nullptr), 0);
        events_ = sim.events();
        ASSERT_EQ(states_.size(), std::size(kBatches) + 1);
    }

    // A child runs the batches under the simulator and ends at its crash
    // (or, with fail_flush, after the run); its exit code is the number of
    // commits that went through.
    int run_child(int crash_at, uint32_t seed, bool tear, int fail_flush) {
        reset_files();
        const pid_t pid = fork();
        if (pid == 0) {
            g_done = 0;
            CrashSim sim(crash_at, seed, tear);
            sim.on_crash([] { _exit(g_done); });
            if (fail_flush > 0) sim.fail_flush_linux(fail_flush);
            DAFILE* f = open_file();
            if (f == nullptr) _exit(101);
            const int rc = run_batches(f, nullptr);
            if (fail_flush > 0) {
                sim.write_image();
                _exit(rc == 0 ? kNoCrash : g_done);
            }
            int e = 0;
            dio_close(&e, f, nullptr);
            _exit(kNoCrash);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The file after the crash opens to one of the allowed states.
    void expect_state(int first, int last, const std::string& what) {
        eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB | Q7FLAG_RECOVER_NO_ASK | Q7FLAG_SILENT);
        int e = 0;
        DAFILE* f = open("c.tre", 'o', &e, enciphered_ ? kPassword : nullptr);
        eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB);
        ASSERT_NE(f, nullptr) << what << ": the open fails with " << e;
        const State s = snapshot(f);
        bool found = false;
        for (int i = first; i <= last && i < static_cast<int>(states_.size()); ++i) found = found || s == states_[i];
        EXPECT_TRUE(found) << what << ": not the state of commit " << first << " or " << last;
        EXPECT_EQ(dio_close(&e, f, nullptr), 0) << what;
        crash();
    }

    bool enciphered_ = false;
    Bytes initial_;
    std::vector<State> states_;
    int events_ = 0;
};

TEST_P(CrashSweep, EveryCrashImageOpensToTheLastOrTheCurrentCommit) {
    dry_run();
    ASSERT_GT(events_, 20);
    const int trials = 2 * crash_sweep_scale();
    for (int k = 1; k <= events_; ++k) {
        for (int t = 0; t < trials; ++t) {
            const bool tear = t % 2 == 1;
            const uint32_t seed = static_cast<uint32_t>(k * 7919 + t);
            const int done = run_child(k, seed, tear, 0);
            const std::string what = "event " + std::to_string(k) + " trial " + std::to_string(t);
            ASSERT_GE(done, 0) << what << ": the child crashed";
            ASSERT_NE(done, kNoCrash) << what << ": no crash";
            ASSERT_NE(done, 101) << what;
            expect_state(done, done + 1, what);
            if (HasFatalFailure()) return;
        }
    }
}

TEST_P(CrashSweep, FlushThatFailsAsOnLinuxIsNeverCommittedOver) {
    dry_run();
    int failures = 0;
    for (int j = 1; j <= events_; ++j) {
        for (int t = 0; t < crash_sweep_scale(); ++t) {
            const int done = run_child(0, static_cast<uint32_t>(j * 131 + t), t % 2 == 1, j);
            const std::string what = "flush " + std::to_string(j);
            ASSERT_GE(done, 0) << what << ": the child crashed";
            if (done == kNoCrash) break;  // past the last flush
            ++failures;
            // Only commits that were reported done may show.
            expect_state(done, done, what);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GT(failures, 5);
}

// A power loss in the middle of the recovery itself: the next open still
// finds the last commit.
TEST_P(CrashSweep, CrashDuringTheRecoveryLeavesItToTheNextOpen) {
    reset_files();
    DAFILE* f = open_file();
    ASSERT_NE(f, nullptr);
    states_.push_back(snapshot(f));
    ASSERT_EQ(apply(f, kBatches[0]), 0);  // evictions write some blocks
    crash();
    const Bytes crashed = read_file(path("c.tre"));
    const Bytes journal = read_file(path("c.tSJ"));
    ASSERT_GT(journal.size(), 167u);
    eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB | Q7FLAG_RECOVER_NO_ASK | Q7FLAG_SILENT);
    int events = 0;
    {
        CrashSim sim;
        ASSERT_NE(open_file(), nullptr);
        events = sim.events();
        crash();
    }
    ASSERT_GT(events, 5);
    for (int k = 1; k <= events; ++k) {
        for (int t = 0; t < 2 * crash_sweep_scale(); ++t) {
            write_file(path("c.tre"), crashed);
            write_file(path("c.tSJ"), journal);
            const pid_t pid = fork();
            if (pid == 0) {
                CrashSim sim(k, static_cast<uint32_t>(k * 31 + t), t % 2 == 1);
                sim.on_crash([] { _exit(0); });
                int e = 0;
                dio_open(&e, path("c.tre").c_str(), 'o', nullptr, enciphered_ ? kPassword : nullptr, nullptr);
                _exit(kNoCrash);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            const std::string what = "recovery event " + std::to_string(k) + " trial " + std::to_string(t);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;
            expect_state(0, 0, what);
            if (HasFatalFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CrashSweep, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? std::string("Enciphered") : std::string("Plain");
                         });

}  // namespace
}  // namespace zepa::testing
