// The randomized workload killed in a child process: the child runs batches
// with a commit after each and reports every commit through a pipe; it ends
// itself with _exit at a random step, or the parent kills it with SIGKILL at
// a random moment. With a small block cache, changed blocks reach the file
// before their commit. Reopened (crash recovery rolls back without asking),
// the tree must equal the model at the child's last commit, and its structure
// must be whole.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "engine_params.h"
#include "tree_model_support.h"

namespace tree_test {
namespace {

constexpr int kBatches = 4;
// Generator steps per batch: more on bigger blocks, so that their blocks
// fill up (and their journal records grow) before the child dies.
int ops_for(int block_size) { return 200 * std::max(1, block_size / 1024); }

// What the child told the parent before it died.
struct ChildReport {
    int committed = -1;   // the last batch whose commit returned
    int committing = -1;  // a batch whose commit began
    std::string fault;    // the child's own disagreement with the model
    int status = 0;
    std::set<int64_t> refused;  // operations the engine refused (left out of the model)
};

void send(int fd, const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t w = ::write(fd, c, n);
        if (w <= 0) return;
        c += w;
        n -= static_cast<size_t>(w);
    }
}

[[noreturn]] void child(int fd, const std::string& file, int block_size, uint64_t seed, int64_t exit_at) {
    BatchHooks hooks;
    hooks.on_commit = [fd](int batch, bool done) {
        const char msg[2] = {done ? 'c' : 'b', static_cast<char>(batch)};
        send(fd, msg, 2);
    };
    hooks.on_refused = [fd](int64_t op) {
        char msg[9] = {'r'};
        std::memcpy(msg + 1, &op, 8);
        send(fd, msg, 9);
    };
    hooks.on_step = [exit_at](int64_t steps) {
        if (steps == exit_at) ::_exit(0);
    };
    const BatchRun run = run_batches(file, block_size, seed, kBatches, ops_for(block_size), false, hooks);
    if (!run.fault.empty()) {
        const std::string text = "F" + run.fault + "\n" + run.where;
        send(fd, text.data(), text.size());
        ::_exit(2);
    }
    ::_exit(0);
}

class TreeModelCrash : public TreeModelTest, public ::testing::WithParamInterface<int> {
protected:
    // Runs one child and collects its report; kill_after >= 0: SIGKILL once
    // that batch's commit is reported, after `delay_us`.
    ChildReport run_child(const std::string& file, int block_size, uint64_t seed, int64_t exit_at, int kill_after,
                          int delay_us) {
        ChildReport r;
        int fds[2];
        if (::pipe(fds) != 0) {
            r.fault = "pipe";
            return r;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            child(fds[1], file, block_size, seed, exit_at);
        }
        ::close(fds[1]);
        char msg[2];
        bool killed = false;
        for (;;) {
            const ssize_t n = ::read(fds[0], msg, 1);
            if (n <= 0) break;
            if (msg[0] == 'F') {
                char buf[512];
                ssize_t m;
                while ((m = ::read(fds[0], buf, sizeof buf)) > 0) r.fault.append(buf, static_cast<size_t>(m));
                break;
            }
            if (msg[0] == 'r') {
                int64_t op = 0;
                if (::read(fds[0], &op, 8) != 8) break;
                r.refused.insert(op);
                continue;
            }
            if (::read(fds[0], msg + 1, 1) != 1) break;
            if (msg[0] == 'b') r.committing = msg[1];
            if (msg[0] == 'c') r.committed = msg[1];
            if (!killed && msg[0] == 'c' && msg[1] == kill_after) {
                ::usleep(static_cast<useconds_t>(delay_us));
                ::kill(pid, SIGKILL);
                killed = true;
            }
        }
        ::close(fds[0]);
        ::waitpid(pid, &r.status, 0);
        return r;
    }
};

TEST_P(TreeModelCrash, ReopenedTreeEqualsTheLastCommit) {
    const int block_size = GetParam();
    q7daPrm(DAPRM_SET_BLOCK, block_size);
    // A small cache: changed blocks are evicted, and so written, long before
    // their commit.
    zepa::eng().cache_buffers.store(24);
    zepa::eng().flags.store(zepa::eng().flags.load() | Q7FLAG_RECOVER_NO_ASK);

    const int rounds = 4 * model_scale();
    tree_model::Rng rng(model_seed(0xC0A5ULL + static_cast<uint64_t>(block_size)));
    for (int round = 0; round < rounds; ++round) {
        const uint64_t seed = rng.next();
        const std::string file = path("crash" + std::to_string(round) + ".tre");
        // Even rounds end themselves at a step after the first commit, odd
        // rounds are killed from outside.
        const bool self = round % 2 == 0;
        const int64_t exit_at = self ? rng.between(ops_for(block_size) + 1, kBatches * ops_for(block_size) - 1) : -1;
        const int kill_after = self ? -1 : static_cast<int>(rng.below(kBatches - 1));
        const int delay_us = rng.between(0, 4000);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", block size " + std::to_string(block_size) +
                     (self ? ", _exit at step " + std::to_string(exit_at)
                           : ", SIGKILL " + std::to_string(delay_us) + " us after commit " + std::to_string(kill_after)));
        const ChildReport r = run_child(file, block_size, seed, exit_at, kill_after, delay_us);
        ASSERT_EQ(r.fault, "");
        ASSERT_GE(r.committed, 0) << "status " << r.status;

        const std::vector<tree_model::MNode> models = model_batches(block_size, seed, kBatches, ops_for(block_size), r.refused);
        // A commit under way when the child died may or may not have landed.
        std::vector<int> candidates{r.committed};
        if (r.committing > r.committed) candidates.push_back(r.committing);
        std::string verdict;
        for (int batch : candidates) {
            tree_model::EngineRun engine(file, seed);
            verdict = engine.open(models[static_cast<size_t>(batch)]);
            if (verdict.empty()) verdict = engine.compare(models[static_cast<size_t>(batch)]);
            const std::string closed = engine.close();
            if (verdict.empty()) verdict = closed;
            if (verdict.empty()) {
                const zepa::testing::TreeCheck check = zepa::testing::tree_check_file(file);
                EXPECT_TRUE(check.ok()) << check.text();
                EXPECT_EQ(check.vertices, tree_model::count_vertices(models[static_cast<size_t>(batch)]));
                break;
            }
        }
        EXPECT_EQ(verdict, "") << "after commit " << r.committed << (r.committing > r.committed ? " (one more under way)" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(TreeModel, TreeModelCrash, ::testing::Values(1024, 2048, 4096, 8192),
                         [](const ::testing::TestParamInfo<int>& p) { return "Block" + std::to_string(p.param); });

}  // namespace
}  // namespace tree_test
