// What the randomized tree tests share: the fixture (a temporary directory,
// the engine attached, a block size), the seed and scale from the
// environment, and the batch loop that runs the workload against the model.
#pragma once

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "tree_check.h"
#include "tree_fixture.h"
#include "tree_model.h"
#include "tree_model_engine.h"

namespace tree_test {

// ZEPA_MODEL_SEED replays one seed; ZEPA_MODEL_SCALE multiplies the batches.
inline uint64_t model_seed(uint64_t fallback) {
    const char* s = std::getenv("ZEPA_MODEL_SEED");
    return s != nullptr && *s != '\0' ? std::strtoull(s, nullptr, 0) : fallback;
}
inline int model_scale() {
    const char* s = std::getenv("ZEPA_MODEL_SCALE");
    const int n = s != nullptr ? std::atoi(s) : 1;
    return n > 0 ? n : 1;
}

class TreeModelTest : public TreeTest {
protected:
    void TearDown() override {
        q7daPrm(DAPRM_SET_BLOCK, 2048);
        TreeTest::TearDown();
    }
};

// The outcome of running batches of the workload.
struct BatchRun {
    std::string fault;   // empty: the engine agreed with the model throughout
    std::string where;   // seed, batch, operation and the operations before it
};

// Hooks of the crash test into the batch loop, and where the file lives.
struct BatchHooks {
    std::function<void(int batch, bool done)> on_commit = [](int, bool) {};   // before and after each commit
    std::function<void(int64_t steps)> on_step = [](int64_t) {};              // before each generator step
    std::function<void(int64_t op)> on_refused = [](int64_t) {};              // an operation the engine refused
    // A Tree file on a server: its path on the server's disk for the
    // structural check (empty: the file itself), and the changes made inside
    // write transactions, a commit ending one and beginning the next.
    std::string disk_file;
    bool write_transactions = false;
};

// Runs `batches` batches of `ops` generator steps on `file`; after each batch
// a commit, then (with `checks`) the close, the structural check, the reopen
// and the full comparison.
inline BatchRun run_batches(const std::string& file, int block_size, uint64_t seed, int batches, int ops, bool checks,
                            const BatchHooks& hooks = {}) {
    using namespace tree_model;
    BatchRun out;
    Generator gen(seed, Shape(block_size));
    MNode model;
    EngineRun engine(file, seed ^ 0xA5A5A5A5ULL);
    engine.in_write_transactions(hooks.write_transactions);
    const std::string checked = hooks.disk_file.empty() ? file : hooks.disk_file;
    std::deque<std::string> recent;
    std::vector<std::string> refused;
    auto failed = [&](const std::string& fault, int batch, int step) {
        out.fault = fault;
        // ZEPA_MODEL_KEEP names a directory that keeps the file of a failed run.
        if (const char* keep = std::getenv("ZEPA_MODEL_KEEP"); keep != nullptr && *keep != '\0') {
            std::error_code ec;
            std::filesystem::copy_file(checked, std::filesystem::path(keep) / std::filesystem::path(checked).filename(),
                                       std::filesystem::copy_options::overwrite_existing, ec);
        }
        out.where = "seed " + std::to_string(seed) + " (ZEPA_MODEL_SEED), block size " + std::to_string(block_size) +
                    ", batch " + std::to_string(batch) + ", step " + std::to_string(step) + "; last operations:\n";
        for (const std::string& r : recent) out.where += "  " + r + "\n";
        for (const std::string& r : refused) out.where += "refused earlier: " + r + "\n";
        return out;
    };
    if (std::string f = engine.open(model); !f.empty()) return failed(f, 0, 0);
    int64_t op_index = 0;
    for (int batch = 0; batch < batches; ++batch) {
        for (int step = 0; step < ops; ++step) {
            hooks.on_step(static_cast<int64_t>(batch) * ops + step);
            for (const Op& op : gen.next(model)) {
                recent.push_back(op.show());
                if (recent.size() > 12) recent.pop_front();
                std::string f = engine.apply(op, model);
                ++op_index;
                if (f == EngineRun::kRefusedText) {
                    recent.back() += " (refused)";
                    refused.push_back("batch " + std::to_string(batch) + " step " + std::to_string(step) + ": " + op.show());
                    hooks.on_refused(op_index - 1);
                    continue;
                }
                if (!f.empty()) return failed(f, batch, step);
                apply(model, op);
                if (f = engine.after(op, model); !f.empty()) return failed(f, batch, step);
            }
        }
        hooks.on_commit(batch, false);
        if (std::string f = engine.commit(); !f.empty()) return failed(f, batch, ops);
        hooks.on_commit(batch, true);
        if (!checks) continue;
        if (std::string f = engine.close(); !f.empty()) return failed(f, batch, ops);
        const zepa::testing::TreeCheck check = zepa::testing::tree_check_file(checked);
        if (!check.ok()) return failed("structure:\n" + check.text(), batch, ops);
        if (check.vertices != count_vertices(model)) {
            return failed("the file holds " + std::to_string(check.vertices) + " vertices, the model " +
                              std::to_string(count_vertices(model)),
                          batch, ops);
        }
        if (std::string f = engine.open(model); !f.empty()) return failed("reopen: " + f, batch, ops);
        if (std::string f = engine.compare(model); !f.empty()) return failed(f, batch, ops);
    }
    if (std::string f = engine.close(); !f.empty()) return failed(f, batches, 0);
    return out;
}

// The model after each batch of the workload of `seed`, without the engine;
// the operations numbered in `refused` are left out.
inline std::vector<tree_model::MNode> model_batches(int block_size, uint64_t seed, int batches, int ops,
                                                    const std::set<int64_t>& refused) {
    using namespace tree_model;
    Generator gen(seed, Shape(block_size));
    MNode model;
    std::vector<MNode> out;
    int64_t op_index = 0;
    for (int batch = 0; batch < batches; ++batch) {
        for (int step = 0; step < ops; ++step) {
            for (const Op& op : gen.next(model)) {
                if (refused.count(op_index++) == 0) apply(model, op);
            }
        }
        out.push_back(model);
    }
    return out;
}

}  // namespace tree_test
