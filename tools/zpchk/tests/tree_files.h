// Test support shared by the zpChk and zpPack tests: a scratch directory,
// Tree files made by the engine (several levels, thousands of keys, long
// data), a walk of a whole tree through the Tree API, byte patches of
// stored blocks, and a runner of the built programs without a terminal.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/vertex_decode.h"
#include "console/tests/run_program.h"
#include "q7zepa32.h"
#include "scratch_dir.h"
#include "attach.h"

namespace tooltest {

using Bytes = std::vector<uint8_t>;

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline void write_file(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
inline int get16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
inline int32_t get32(const Bytes& b, size_t at) {
    return static_cast<int32_t>(static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
                                (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}
inline void put16(Bytes& b, size_t at, int v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(Bytes& b, size_t at, int32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

using zepa::testing::RunResult;

inline std::string tool_path(const std::string& program) {
    const char* build = std::getenv("ZEPA_BUILD_DIR");
    return std::string(build ? build : "..") + "/bin/" + program;
}

inline RunResult run_path(const std::string& path, const std::vector<std::string>& args,
                          const std::string& input = "") {
    return zepa::testing::run_without_terminal(path, args, input);
}

inline RunResult run_tool(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input = "") {
    return run_path(tool_path(program), args, input);
}

// The exit code of a program that a sanitizer stopped (set for the programs
// the tests run, so that a fault in them is never taken for a result).
constexpr int SANITIZER_EXIT = 99;

inline void mark_sanitizer_exit(const char* variable) {
    const char* now = std::getenv(variable);
    std::string value = now ? now : "";
    if (value.find("exitcode=") != std::string::npos) return;
    value += (value.empty() ? "" : ":") + std::string("exitcode=") + std::to_string(SANITIZER_EXIT);
    setenv(variable, value.c_str(), 1);
}

// A fresh directory made current for one test, removed after it.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        mark_sanitizer_exit("ASAN_OPTIONS");
        mark_sanitizer_exit("UBSAN_OPTIONS");
        zepa::dll_attach();
        ASSERT_TRUE(scratch_.enter("tools"));
        dir_ = scratch_.dir();
        saved_block_ = static_cast<int>(q7daPrm(DAPRM_GET_BLOCK, 0));
    }
    void TearDown() override {
        q7daPrm(DAPRM_SET_BLOCK, saved_block_);
        zepa::dll_detach();
        scratch_.leave();
    }
    zepa::testing::ScratchDir scratch_;
    std::string dir_;
    int saved_block_ = 2048;
};

// ---- engine-made trees -------------------------------------------------------

// Adds (or replaces) the child `key` under the vertex the cursor stands on
// and leaves the cursor on it.
inline int put_child(TREECB* h, int key_type, void* key, int data_type, void* data) {
    const int rc = TreeSK(h, Dn_Key, 24, key_type, key);
    if (rc < -8) return rc;
    // On an empty level the insertion goes where the cursor stands; in a
    // gap or on the key the level is searched again.
    return TreeSKD(h, rc == -CURSOR_LVL ? 21 : Lvl_Key, Upd_Vrt, key_type, key, data_type, data);
}

// Goes down to the child `key` of the cursor's vertex, adding it (without
// data) when it is not there; a child that is there keeps its subtree.
inline int enter_child(TREECB* h, int key_type, void* key) {
    const int rc = TreeSK(h, Dn_Key, 24, key_type, key);
    if (rc == 0 || rc < -8) return rc;
    return TreeSKD(h, rc == -CURSOR_LVL ? 21 : Lvl_Key, Upd_Vrt, key_type, key, TREE_T_NONE, nullptr);
}

inline Bytes pattern(size_t n, int seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 31 + static_cast<size_t>(seed) * 7) & 0xFF);
    return b;
}

// Three levels below the root: `groups` text keys, each with `per_group`
// integer children; every third child holds long byte data, every fifth a
// subtree of three text vertices, the rest integer data.
inline void make_deep_tree(const std::string& name, int groups, int per_group, int block_size = 2048) {
    q7daPrm(DAPRM_SET_BLOCK, block_size);
    int err = 0;
    TREECB* h = TreeOpen(&err, name.c_str(), 's');
    ASSERT_NE(h, nullptr) << err;
    for (int g = 0; g < groups; ++g) {
        char gk[32];
        std::snprintf(gk, sizeof gk, "group-%04d", g);
        ASSERT_GE(TreeSGLVL(h, 0), -8);
        ASSERT_GE(put_child(h, TREE_T_TEXT, gk, TREE_T_NONE, nullptr), -8) << gk;
        for (int i = 0; i < per_group; ++i) {
            int32_t k = i * 3 - 50;
            if (i % 3 == 0) {
                Bytes data = pattern(static_cast<size_t>(300 + (i * 97) % 900), i + g);
                TREE_BYTES pair{static_cast<int32_t>(data.size()), data.data()};
                ASSERT_GE(put_child(h, TREE_T_INT, &k, TREE_T_BYTES, &pair), -8);
            } else if (i % 5 == 0) {
                ASSERT_GE(put_child(h, TREE_T_INT, &k, TREE_T_NONE, nullptr), -8);
                for (int j = 0; j < 3; ++j) {
                    char lk[16], ld[32];
                    std::snprintf(lk, sizeof lk, "leaf%d", j);
                    std::snprintf(ld, sizeof ld, "value %d/%d/%d", g, i, j);
                    ASSERT_GE(put_child(h, TREE_T_TEXT, lk, TREE_T_TEXT, ld), -8);
                    ASSERT_GE(TreeSGLVL(h, -1), -8);
                }
            } else {
                int32_t d = g * 1000 + i;
                ASSERT_GE(put_child(h, TREE_T_INT, &k, TREE_T_INT, &d), -8);
            }
            ASSERT_GE(TreeSGLVL(h, -1), -8);
        }
    }
    ASSERT_EQ(TreeClose(h), 0);
}

// One level of integer keys 0..n-1 with integer data (inserted in order).
inline void make_flat_tree(const std::string& name, int n, int block_size = 2048) {
    q7daPrm(DAPRM_SET_BLOCK, block_size);
    int err = 0;
    TREECB* h = TreeOpen(&err, name.c_str(), 's');
    ASSERT_NE(h, nullptr) << err;
    for (int32_t k = 0; k < n; ++k) {
        ASSERT_GE(TreeSGLVL(h, 0), -8);
        int32_t d = k * 10;
        ASSERT_GE(put_child(h, TREE_T_INT, &k, TREE_T_INT, &d), -8);
    }
    ASSERT_EQ(TreeClose(h), 0);
}

// Every vertex of the tree, depth first, as a line of text: its level, key
// and data (byte data in full).
inline std::string value_text(int type, const uint8_t* v) {
    int32_t i;
    float f;
    double d;
    switch (type) {
    case TREE_T_TEXT: return std::string("t:") + reinterpret_cast<const char*>(v);
    case TREE_T_INT: std::memcpy(&i, v, 4); return "i:" + std::to_string(i);
    case TREE_T_FLOAT: std::memcpy(&f, v, 4); return "f:" + std::to_string(f);
    case TREE_T_DOUBLE: std::memcpy(&d, v, 8); return "d:" + std::to_string(d);
    default: return "-";
    }
}

inline void walk_level(TREECB* h, int depth, std::vector<std::string>& out) {
    int rc = TreeS(h, Dn_Frst, 24);
    while (rc == 0) {
        const int kt = h->req.key_type, dt = h->req.data_type;
        uint8_t key[260] = {};
        uint8_t data[260] = {};
        TreeSK(h, 21, Rd_Key, kt, key);
        std::string line = std::to_string(depth) + ":" + value_text(kt, key) + "=";
        if (dt == TREE_T_BYTES) {
            TREE_BYTES probe{0, nullptr};
            TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &probe);
            Bytes b(static_cast<size_t>(probe.len));
            TREE_BYTES pair{probe.len, b.data()};
            TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &pair);
            line += "bytes:" + std::to_string(b.size()) + ":" +
                    std::to_string(std::hash<std::string>{}(std::string(b.begin(), b.end())));
        } else if (dt == TREE_T_TREE) {
            line += "tree";
        } else if (dt != TREE_T_NONE) {
            TreeSD(h, 21, Rd_Dat, dt, data);
            line += value_text(dt, data);
        }
        out.push_back(line);
        if (dt == TREE_T_TREE) {
            walk_level(h, depth + 1, out);
            TreeSGLVL(h, -1);
        }
        rc = TreeS(h, Lvl_Nxt, 24);
    }
}

inline std::vector<std::string> walk_tree(const std::string& name) {
    std::vector<std::string> out;
    int err = 0;
    TREECB* h = TreeOpen(&err, name.c_str(), 'r');
    EXPECT_NE(h, nullptr) << err;
    if (!h) return out;
    TreeSGLVL(h, 0);
    walk_level(h, 1, out);
    TreeClose(h);
    return out;
}

// ---- stored blocks -------------------------------------------------------------

inline int block_size_of(const Bytes& f) { return get16(f, 20); }
inline int32_t blocks_of(const Bytes& f) { return get32(f, 28); }
inline size_t block_at(const Bytes& f, int32_t b) { return static_cast<size_t>(b) * static_cast<size_t>(block_size_of(f)); }
inline bool block_free(const Bytes& f, int32_t b) { return (get16(f, block_at(f, b) + 16) & 0x40) != 0; }

// The vertices of the run at the start of block b (top level of the block
// only), as decoded by the shared decoder.
inline std::vector<zepa::tools::Vertex> run_vertices(const Bytes& f, int32_t b) {
    std::vector<zepa::tools::Vertex> out;
    const size_t base = block_at(f, b);
    const uint8_t* blk = f.data() + base;
    const size_t end = 26 + static_cast<size_t>(get16(f, base + 18));
    size_t pos = 26;
    while (pos < end) {
        zepa::tools::Vertex v;
        if (zepa::tools::decode_vertex(blk, end, pos, v) != zepa::tools::DecodeStatus::Ok) break;
        if (v.kind == zepa::tools::VertexKind::End) break;
        out.push_back(v);
        pos = v.kind == zepa::tools::VertexKind::Subtree ? v.next : v.next;
    }
    return out;
}

// The first used block (from 2 on) whose run holds only plain vertices, at
// least `min` of them, with keys of `key_type`.
inline int32_t find_leaf_block(const Bytes& f, int key_type, size_t min = 2) {
    for (int32_t b = 2; b < blocks_of(f); ++b) {
        if (block_free(f, b)) continue;
        const auto vs = run_vertices(f, b);
        if (vs.size() < min) continue;
        bool plain = true;
        for (const auto& v : vs) plain = plain && v.kind == zepa::tools::VertexKind::Plain && v.key_type == key_type;
        if (plain) return b;
    }
    return -1;
}

}  // namespace tooltest

#include "common/tree_walk.h"

namespace tooltest {

// Every vertex of block b (at every depth inside the block), in order.
inline std::vector<zepa::tools::Vertex> block_vertices(const Bytes& f, int32_t b) {
    struct Collect : zepa::tools::BlockVisitor {
        std::vector<zepa::tools::Vertex> all;
        bool on_vertex(const zepa::tools::Vertex& v, int, bool, size_t) override {
            all.push_back(v);
            return true;
        }
        bool on_error(zepa::tools::WalkError, const zepa::tools::Vertex&, int) override { return true; }
    } c;
    const size_t base = block_at(f, b);
    const size_t bs = static_cast<size_t>(block_size_of(f));
    zepa::tools::walk_block(f.data() + base, bs, static_cast<size_t>(get16(f, base + 18)), c);
    return c.all;
}

// The first reference found from block 1 on: its block and vertex.
inline bool find_reference(const Bytes& f, int32_t& block, zepa::tools::Vertex& ref) {
    for (int32_t b = 1; b < blocks_of(f); ++b) {
        if (block_free(f, b)) continue;
        for (const auto& v : block_vertices(f, b)) {
            if (v.kind == zepa::tools::VertexKind::Reference) {
                block = b;
                ref = v;
                return true;
            }
        }
    }
    return false;
}

// The head of the free chain (0: none).
inline int32_t free_head(const Bytes& f) { return get32(f, 24); }

}  // namespace tooltest
