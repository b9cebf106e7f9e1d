// A power loss at every write, cut and flush of two committed two-file
// transactions (system journal, linked commits, the journal cleared): every
// crash image, with the unflushed writes kept, lost or torn in any
// combination, opens both files to the same transaction, the last one
// committed or the one under way. The crash and each check run in a child
// process, so that no system journal stays open across images.
//
// ZEPA_CRASH_SCALE (default 1) multiplies the images taken at each event.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "crash_sim.h"
#include "trans_fixture.h"

namespace zepa::testing {
namespace {

constexpr int kNoCrash = 100;
constexpr int kTransactions = 2;
int g_done = 0;  // transactions that ended with 0 in this process

class TransCrashSweep : public TransTest {
protected:
    void SetUp() override {
        TransTest::SetUp();
        eng().cache_buffers.store(8);
        make_tree("a.tre");
        make_tree("b.tre");
        a0_ = read_file(path("a.tre"));
        b0_ = read_file(path("b.tre"));
    }

    void reset_files() {
        write_file(path("a.tre"), a0_);
        write_file(path("b.tre"), b0_);
        for (const char* name : {"a.tSJ", "b.tSJ", kJournal}) std::remove(path(name).c_str());
    }

    // Both files change in each transaction: block 2 gets the seed 2, 3, ...
    // and one block is appended.
    void run_transactions() {
        int err = 0;
        TREECB* a = TreeOpen(&err, path("a.tre").c_str(), 'o');
        TREECB* b = TreeOpen(&err, path("b.tre").c_str(), 'o');
        if (a == nullptr || b == nullptr) _exit(101);
        for (int i = 0; i < kTransactions; ++i) {
            if (q7TransBegin('w', 0, a, b, nullptr) != 0) return;
            if (change(a, 2 + i) != 0 || change(b, 2 + i) != 0) return;
            if (q7TransEnd(a) != 0) return;
            ++g_done;
        }
        TreeClose(a);
        TreeClose(b);
    }

    // Runs `body` in a child and returns its exit code (-1 for a signal).
    template <class Body>
    static int in_child(Body body) {
        const pid_t pid = fork();
        if (pid == 0) {
            body();
            _exit(kNoCrash);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int count_events() {
        reset_files();
        const std::string out = path("events.txt");
        in_child([&] {
            CrashSim sim;
            run_transactions();
            std::ofstream(out) << sim.events();
        });
        int n = 0;
        std::ifstream(out) >> n;
        std::remove(out.c_str());
        return n;
    }

    // What the two files open to: "seedA seedB blocksA blocksB", or the code
    // of the open that failed.
    std::string reopened() {
        const std::string out = path("state.txt");
        in_child([&] {
            eng().flags.fetch_or(Q7FLAG_RECOVER_NO_ASK | Q7FLAG_SILENT);
            int err = 0;
            TREECB* a = TreeOpen(&err, path("a.tre").c_str(), 'o');
            if (a == nullptr) {
                std::ofstream(out) << "a fails " << err;
                _exit(0);
            }
            TREECB* b = TreeOpen(&err, path("b.tre").c_str(), 'o');
            if (b == nullptr) {
                std::ofstream(out) << "b fails " << err;
                _exit(0);
            }
            std::ofstream(out) << seed_of_block2(a) << ' ' << seed_of_block2(b) << ' ' << blocks(a) << ' ' << blocks(b);
            _exit(0);
        });
        std::string s;
        std::getline(std::ifstream(out), s);
        std::remove(out.c_str());
        return s;
    }

    static std::string state_after(int transactions) {
        const int seed = 1 + transactions;
        const int blocks = 3 + transactions;
        return std::to_string(seed) + ' ' + std::to_string(seed) + ' ' + std::to_string(blocks) + ' ' +
               std::to_string(blocks);
    }

    Bytes a0_, b0_;
};

TEST_F(TransCrashSweep, EveryCrashImageOpensBothFilesToOneTransaction) {
    const int events = count_events();
    ASSERT_GT(events, 20);
    ASSERT_EQ(reopened(), state_after(kTransactions)) << "the run without a crash";
    const int trials = 2 * crash_sweep_scale();
    for (int k = 1; k <= events; ++k) {
        for (int t = 0; t < trials; ++t) {
            reset_files();
            const uint32_t seed = static_cast<uint32_t>(k * 7919 + t);
            const int done = in_child([&] {
                g_done = 0;
                CrashSim sim(k, seed, t % 2 == 1);
                sim.on_crash([] { _exit(g_done); });
                run_transactions();
            });
            const std::string what = "event " + std::to_string(k) + " trial " + std::to_string(t);
            ASSERT_TRUE(done >= 0 && done <= kTransactions) << what << ": the child ended with " << done;
            const std::string state = reopened();
            EXPECT_TRUE(state == state_after(done) || state == state_after(done + 1))
                << what << ": " << state << " after " << done << " transactions";
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace zepa::testing
