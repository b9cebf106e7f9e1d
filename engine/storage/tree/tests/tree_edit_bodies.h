// Test bodies of the editing tests that run on a local Tree file and again
// on a Tree file of a server (engine/net/remote_tree): block splits at every
// insertion order and long data of every length. A TreePlace says where the
// files live; on a server every change runs inside a write transaction, a
// commit ending one and beginning the next, and every read inside a read
// transaction.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_params.h"
#include "q7zepa32.h"
#include "tree_edit_check.h"

namespace tree_test {

struct TreePlace {
    std::function<std::string(const std::string&)> name;  // what TreeOpen takes
    std::function<std::string(const std::string&)> disk;  // the file for the checker
    bool in_transactions = false;

    // Opens (and, on a server, begins the transaction that its changes or
    // reads need).
    TREECB* open(const std::string& file, int mode) const {
        int err = 0;
        TREECB* h = TreeOpen(&err, name(file).c_str(), mode);
        EXPECT_NE(h, nullptr) << file << ": " << err;
        if (h != nullptr && in_transactions) {
            EXPECT_EQ(q7TransBegin(mode == 'r' ? 'r' : 'w', 0, h, nullptr), 0);
        }
        return h;
    }
    TREECB* create(const std::string& file, int block_size) const {
        zepa::eng().block_size.store(block_size);
        return open(file, 'c');
    }
    int commit(TREECB* h) const {
        if (!in_transactions) return TreeCP(h);
        const int rc = q7TransEnd(h);
        return rc != 0 ? rc : q7TransBegin('w', 0, h, nullptr);
    }
    int close(TREECB* h) const {
        if (in_transactions) {
            const int rc = q7TransEnd(h);
            if (rc != 0) return rc;
        }
        return TreeClose(h);
    }
    TreeFileCheck check(const std::string& file) const {
        TreeChecker c(disk(file));
        EXPECT_EQ(c.result().error, "") << file;
        return c.result();
    }
};

// Files in the directory `dir`.
inline TreePlace local_place(const std::string& dir) {
    auto at = [dir](const std::string& f) { return dir + "/" + f; };
    return TreePlace{at, at, false};
}

inline int put_int(TREECB* h, int32_t key, int32_t data) {
    return TreeSKD(h, Lvl_Key, Upd_Vrt, TREE_T_INT, &key, TREE_T_INT, &data);
}

// Walks level 1 from its first vertex: the keys and data in order.
inline std::vector<std::pair<int32_t, int32_t>> int_level(TREECB* h) {
    std::vector<std::pair<int32_t, int32_t>> out;
    EXPECT_GE(TreeSGLVL(h, 0), -8);
    int rc = TreeS(h, Dn_Frst, 24);
    while (rc == 0) {
        int32_t k = 0, d = 0;
        EXPECT_EQ(TreeSKD(h, 21, Rd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0);
        out.emplace_back(k, d);
        rc = TreeS(h, Lvl_Nxt, 24);
    }
    EXPECT_TRUE(rc == -CURSOR_G_E || (rc == -CURSOR_LVL && out.empty())) << rc;
    return out;
}

inline void expect_int_level(TREECB* h, const std::map<int32_t, int32_t>& model) {
    const auto lv = int_level(h);
    ASSERT_EQ(lv.size(), model.size());
    size_t i = 0;
    for (const auto& [k, d] : model) {
        ASSERT_EQ(lv[i].first, k) << i;
        ASSERT_EQ(lv[i].second, d) << k;
        ++i;
    }
}

struct SplitCase {
    int block_size;
    const char* order;  // "last", "first", "middle", "random"
};

inline void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.block_size << " " << c.order; }

inline std::vector<SplitCase> split_cases() {
    std::vector<SplitCase> out;
    for (int bs : {1024, 2048, 8192})
        for (const char* order : {"last", "first", "middle", "random"}) out.push_back({bs, order});
    return out;
}

inline std::string split_case_name(const ::testing::TestParamInfo<SplitCase>& p) {
    return std::to_string(p.param.block_size) + "_" + p.param.order;
}

inline std::vector<int32_t> ordered_keys(const std::string& order, int n) {
    std::vector<int32_t> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) keys[static_cast<size_t>(i)] = i * 3;
    if (order == "first") std::reverse(keys.begin(), keys.end());
    if (order == "middle") {
        // Each key lands between the two halves inserted so far.
        std::vector<int32_t> m;
        for (int i = 0; i < n / 2; ++i) {
            m.push_back(keys[static_cast<size_t>(i)]);
            m.push_back(keys[static_cast<size_t>(n - 1 - i)]);
        }
        keys = m;
    }
    if (order == "random") std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    return keys;
}

// Fills one level in the case's order until blocks split many times; the
// level reads in order before and after a commit, a close and a reopen.
inline void split_fill_body(const TreePlace& at, const SplitCase& c) {
    TREECB* h = at.create("s.tre", c.block_size);
    ASSERT_NE(h, nullptr);
    std::map<int32_t, int32_t> model;
    const int n = c.block_size == 8192 ? 12000 : 4000;
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    bool first = true;
    for (int32_t k : ordered_keys(c.order, n)) {
        const int32_t d = k * 7 - 100000;
        const int rc = first ? TreeSKD(h, 21, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, const_cast<int32_t*>(&d))
                             : TreeSKD(h, Lvl_Key, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, const_cast<int32_t*>(&d));
        ASSERT_EQ(rc, 0) << k;
        first = false;
        model[k] = d;
    }
    expect_int_level(h, model);
    ASSERT_EQ(at.commit(h), 0);
    ASSERT_EQ(at.close(h), 0);
    const TreeFileCheck fc = at.check("s.tre");
    EXPECT_GT(fc.blocks_in_use, 2);
    h = at.open("s.tre", 'r');
    ASSERT_NE(h, nullptr);
    expect_int_level(h, model);
    EXPECT_EQ(at.close(h), 0);
}

struct LongDataCase {
    int block_size;
    int32_t len;
};

// C = min(U / 4, 255): 249 on 1024-byte blocks, 255 above.
inline std::vector<LongDataCase> long_data_cases() {
    return {{2048, 0},     {2048, 1},       {2048, 255},     {2048, 256}, {1024, 249},
            {1024, 250},   {2048, 10000},   {2048, 1 << 20}, {8192, 1 << 20}};
}

// Byte data of the case's length between two small vertices: written, read
// back with length 0 (the stored length), in full and in part, and again
// after a reopen; replaced by an integer, it gives every block back.
inline void long_data_body(const TreePlace& at, const LongDataCase& c) {
    const std::string name = "l" + std::to_string(c.block_size) + "_" + std::to_string(c.len) + ".tre";
    TREECB* h = at.create(name, c.block_size);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> bytes(static_cast<size_t>(c.len));
    std::mt19937 rng(static_cast<unsigned>(c.len));
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
    int32_t k = 1, d = 7;
    ASSERT_EQ(TreeSKD(h, 21, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0);
    k = 2;
    TREE_BYTES in{c.len, bytes.data()};
    ASSERT_EQ(TreeSKD(h, Lvl_Key, Upd_Vrt, TREE_T_INT, &k, TREE_T_BYTES, &in), 0);
    EXPECT_EQ(h->req.data_type, TREE_T_BYTES);
    ASSERT_EQ(put_int(h, 3, 9), 0);
    for (int pass = 0; pass < 2; ++pass) {
        k = 2;
        ASSERT_EQ(TreeSGLVL(h, 0), 0);
        ASSERT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_INT, &k), 0);
        TREE_BYTES len{0, nullptr};
        ASSERT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &len), 0);
        EXPECT_EQ(len.len, c.len);
        std::vector<uint8_t> out(static_cast<size_t>(c.len) + 8, 0xEE);
        TREE_BYTES all{c.len + 8, out.data()};
        ASSERT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &all), 0);
        EXPECT_EQ(all.len, c.len);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
        EXPECT_EQ(out[static_cast<size_t>(c.len)], 0xEE);
        if (c.len >= 100) {
            std::vector<uint8_t> part(100);
            TREE_BYTES some{100, part.data()};
            ASSERT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &some), 0);
            EXPECT_EQ(some.len, 100);
            EXPECT_TRUE(std::equal(part.begin(), part.end(), bytes.begin()));
        }
        // The neighbours are untouched and the level walks past it.
        const auto lv = int_level(h);
        ASSERT_EQ(lv.size(), 3u);
        EXPECT_EQ(lv[0], std::make_pair(1, 7));
        EXPECT_EQ(lv[2], std::make_pair(3, 9));
        ASSERT_EQ(at.close(h), 0);
        at.check(name);
        h = at.open(name, 'o');
        ASSERT_NE(h, nullptr);
    }
    k = 2;
    d = 5;
    ASSERT_EQ(TreeSGLVL(h, 0), 0);
    ASSERT_EQ(TreeSKD(h, Dn_Key, Upd_Dat, TREE_T_INT, &k, TREE_T_INT, &d), 0);
    ASSERT_EQ(at.close(h), 0);
    EXPECT_EQ(at.check(name).blocks_in_use, 1);
}

}  // namespace tree_test
