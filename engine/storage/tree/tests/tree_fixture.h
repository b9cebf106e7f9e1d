// Shared fixture of the tree tests: a fresh temporary directory as the
// current directory, the engine attached without a message library (texts
// read "Message #n file 'q7tr'"), the user interface captured, and helpers
// that build Tree files with the test builder.
#pragma once

#include "engine_test.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "q7zepa32.h"
#include "attach.h"
#include "engine_params.h"
#include "capture_ui.h"
#include "tree_builder.h"

namespace tree_test {

class TreeTest : public zepa::testing::EngineTest {
protected:
    TreeTest() : EngineTest("tree") {}

    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        dir_ = scratch_.dir();
    }


    TREECB* open(const std::string& name, int mode, int* err = nullptr) {
        int e = 0;
        TREECB* h = TreeOpen(&e, path(name).c_str(), mode);
        if (err != nullptr) *err = e;
        return h;
    }

    std::string debug() const { return ui_->printed("DEBUG"); }

    std::string dir_;
};

// Level 1 of integer keys first..last (data key * 10) spread over blocks the
// way the block split leaves them: the root holds REFs, every run holds
// `per_block` vertices, every third run hands its middle part on to a
// nested block, and the first run starts with the MinKEY placeholder behind
// a MinKEY reference. Returns the root's children.
inline void build_int_level(TreeImage& img, int first, int last, int per_block) {
    const int bs = img.block_size();
    Bytes root;
    int run_index = 0;
    for (int k = first; k <= last; k += per_block, ++run_index) {
        const int end = std::min(last, k + per_block - 1);
        const bool last_run = end == last;
        const uint8_t closing = last_run ? 0xB9 - 8 : 0xB9;  // END_G at the level's end
        const int32_t block = img.reserve();
        Bytes run;
        if (run_index == 0) run.push_back(0x07);
        if (run_index % 3 == 1 && end - k >= 4) {
            // k, k+1, REF(k+2 -> nested: k+2 .. end-2), end-1, end
            for (int i = k; i < k + 2; ++i) append(run, vertex(kint(i), dint(i * 10)));
            const int32_t nested = img.reserve();
            Bytes inner;
            for (int i = k + 2; i <= end - 2; ++i) append(inner, vertex(kint(i), dint(i * 10)));
            img.set_run(nested, inner, 0xB9);
            append(run, ref(kint(k + 2), nested, bs));
            for (int i = end - 1; i <= end; ++i) append(run, vertex(kint(i), dint(i * 10)));
        } else {
            for (int i = k; i <= end; ++i) append(run, vertex(kint(i), dint(i * 10)));
        }
        img.set_run(block, run, closing);
        append(root, ref(run_index == 0 ? kmin() : kint(k), block, bs));
    }
    img.set_root(root);
}

}  // namespace tree_test
