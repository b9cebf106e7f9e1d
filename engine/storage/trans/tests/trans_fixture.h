// Shared fixture of the transaction tests: a fresh temporary directory as the
// current directory (the system journal is created there), the engine
// attached with a captured user interface, and Tree files whose block 2
// carries a recognisable pattern, so that a test can tell a committed change
// from a rolled-back one.
#pragma once

#include "scratch_dir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "da_fixture.h"
#include "sys_journal.h"
#include "tree_engine.h"

namespace zepa::testing {

constexpr char kJournal[] = "ZP$$$$$$.$SJ";

class TransTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.enter("trans"));
        dir_ = scratch_.dir();
        dll_attach();
        eng().cache_buffers.store(64);
        eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB);
        ui_ = std::make_unique<CaptureUi>();
    }
    void TearDown() override {
        for (TREECB* t : open_) {
            if (tree_magic_ok(t)) TreeClose(t);
        }
        ui_.reset();
        dll_detach();
        eng().flags.store(0x801);
        eng().cache_buffers.store(65536);
        scratch_.leave();
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    TREECB* open_tree(const std::string& name, int mode = 'o') {
        int err = 0;
        TREECB* t = TreeOpen(&err, path(name).c_str(), mode);
        EXPECT_NE(t, nullptr) << name << ": " << err;
        if (t != nullptr) open_.push_back(t);
        return t;
    }
    void close_tree(TREECB* t) {
        EXPECT_EQ(TreeClose(t), 0);
        std::erase(open_, t);
    }

    // A committed Tree file: the version vertex in block 1, block 2 with the
    // pattern of `seed`. Closed again.
    void make_tree(const std::string& name, int seed = 1) {
        TREECB* t = open_tree(name, 's');
        ASSERT_NE(t, nullptr);
        int e = 0;
        int32_t b = 0;
        uint8_t* u = dio_new_block(&e, tree_file(t), &b);
        ASSERT_NE(u, nullptr) << e;
        ASSERT_EQ(b, 2);
        put_pattern(u, b, seed);
        ASSERT_EQ(dio_unpin(&e, tree_file(t), &b), 0);
        close_tree(t);
    }

    // The change a transaction makes: block 2 gets the pattern of `seed` and
    // one block is appended. 0 or the DA layer's code.
    static int change(TREECB* t, int seed) { return change_block2(tree_file(t), seed); }

    // The seed block 2 carries, -1 for no pattern, or the read's code.
    static int seed_of_block2(TREECB* t) { return zepa::testing::seed_of_block2(tree_file(t)); }
    static int blocks(TREECB* t) { return tree_file(t)->hdr.notused; }

    bool journal_exists() const { return file_exists(path(kJournal)); }
    Bytes journal() const { return read_file(path(kJournal)); }

    zepa::testing::ScratchDir scratch_;
    std::string dir_;
    std::unique_ptr<CaptureUi> ui_;
    std::vector<TREECB*> open_;
};

}  // namespace zepa::testing
