// Shared fixture of the DA-file tests: a fresh temporary directory as the
// current directory (the system journal lives there), the engine attached
// with a small cache, and helpers that fill and check blocks.
#pragma once

#include "scratch_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "q7zepa32.h"
#include "attach.h"
#include "block_cache.h"
#include "dafile.h"
#include "engine_params.h"
#include "capture_ui.h"
#include "fault_fs.h"
#include "block_pattern.h"

namespace zepa::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

// In a recorded order of writes and flushes: the last header write of
// `file` (offset 0) comes after a flush that follows every block write
// before it, and is itself flushed. That is what keeps a crash from leaving
// a header that declares blocks the disk does not hold.
template <class Events>
void expect_blocks_durable_before_header(const Events& events, const std::string& file) {
    int last_header = -1;
    for (int i = 0; i < static_cast<int>(events.size()); ++i) {
        const auto& ev = events[static_cast<size_t>(i)];
        if (ev.path == file && ev.op == FaultOp::Write && ev.offset == 0) last_header = i;
    }
    ASSERT_GE(last_header, 0) << "no header write";
    bool unflushed_block = false;
    for (int i = 0; i < last_header; ++i) {
        const auto& ev = events[static_cast<size_t>(i)];
        if (ev.path != file) continue;
        if (ev.op == FaultOp::Write && ev.offset > 0) unflushed_block = true;
        if (ev.op == FaultOp::Flush) unflushed_block = false;
    }
    EXPECT_FALSE(unflushed_block) << "a block write is not flushed before the header";
    bool flushed = false;
    for (size_t i = static_cast<size_t>(last_header) + 1; i < events.size(); ++i) {
        if (events[i].path == file && events[i].op == FaultOp::Flush) flushed = true;
    }
    EXPECT_TRUE(flushed) << "the header is not flushed";
}

class DaTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.enter("da"));
        dir_ = scratch_.dir();
        dll_attach();
        saved_cry_ops_ = dio_cry_ops;
        dio_cry_ops = nullptr;  // tests that need a cipher install one
        eng().cache_buffers.store(cache_buffers());
        eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB);
    }
    void TearDown() override {
        dio_cleanup();
        dio_cry_ops = saved_cry_ops_;
        eng().flags.store(0x801);
        eng().cache_buffers.store(65536);
        dll_detach();
        scratch_.leave();
    }
    virtual int cache_buffers() const { return 64; }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    DAFILE* open(const std::string& name, int mode, int* err = nullptr, const char* password = nullptr) {
        int e = 0;
        DAFILE* f = dio_open(&e, path(name).c_str(), mode, nullptr, password, nullptr);
        if (err != nullptr) *err = e;
        return f;
    }

    // Appends n blocks with the pattern of `seed`, unpinned.
    static void append_blocks(DAFILE* f, int n, int seed) {
        for (int i = 0; i < n; ++i) {
            int e = 0;
            int32_t b = 0;
            uint8_t* u = dio_new_block(&e, f, &b);
            ASSERT_NE(u, nullptr) << e;
            put_pattern(u, b, seed);
            ASSERT_EQ(dio_unpin(&e, f, &b), 0);
        }
    }

    // Rewrites blocks 1..n with the pattern of `seed`.
    static int rewrite_blocks(DAFILE* f, int n, int seed) {
        for (int32_t b = 1; b <= n; ++b) {
            int e = 0;
            uint8_t* u = dio_get_block(&e, f, &b);
            if (u == nullptr) return e;
            if (dio_get_block_upd(&e, f, &b) != 0) {
                dio_unpin(nullptr, f, &b);
                return e;
            }
            put_pattern(u, b, seed);
            dio_unpin(&e, f, &b);
        }
        return 0;
    }

    // The seed that every block 1..n carries, or -1 when they differ.
    static int common_seed(DAFILE* f, int n) {
        int seed = -2;
        for (int32_t b = 1; b <= n; ++b) {
            int e = 0;
            uint8_t* u = dio_get_block(&e, f, &b);
            if (u == nullptr) return -1;
            const int s = seed_of(u, b);
            dio_unpin(&e, f, &b);
            if (seed == -2) seed = s;
            if (s != seed) return -1;
        }
        return seed;
    }

    // A committed file of n blocks with the pattern of `seed`, closed.
    void make_file(const std::string& name, int n, int seed) {
        int e = 0;
        DAFILE* f = open(name, 's', &e);
        ASSERT_NE(f, nullptr) << e;
        append_blocks(f, n, seed);
        ASSERT_EQ(dio_close(&e, f, nullptr), 0);
    }

    // What a crash leaves: every handle closed without a commit.
    static void crash() { dio_cleanup(); }

    zepa::testing::ScratchDir scratch_;
    std::string dir_;
    const CRY_OPS* saved_cry_ops_ = nullptr;
};

}  // namespace zepa::testing
