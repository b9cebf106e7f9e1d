// The children of a tree handle's vertex as text, shared by the tests that
// compare whole subtrees.
#pragma once

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "q7zepa32.h"

namespace tree_test {

// The children of h's vertex, recursively: "key=value" and "key(...)",
// blank-separated; h stays where it is.
inline std::string dump(TREECB* h, int depth = 0) {
    std::string out;
    int rc = TreeS(h, Dn_Frst, 24);
    // The last return code stays in rc after the loop, so the check below can tell the end of a
    // level, or a level with no children, from a real error.
    for (; rc == 0; rc = TreeS(h, Lvl_Nxt, 24)) {
        char key[256] = {};
        EXPECT_EQ(TreeSK(h, 21, Rd_Key, 0, key), 0);
        const int kt = h->req.key_type, dt = h->req.data_type;
        if (!out.empty()) out += ' ';
        // An integer key arrives as four raw bytes in the buffer. Other keys are taken as
        // zero-terminated text.
        if (kt == TREE_T_INT) {
            int32_t k;
            std::memcpy(&k, key, 4);
            out += std::to_string(k);
        } else {
            out += key;
        }
        if (dt == TREE_T_TREE) {
            // The nested call moves this same handle down and back up, so Lvl_Nxt then continues
            // from this vertex.
            out += "(" + dump(h, depth + 1) + ")";
        } else if (dt == TREE_T_INT) {
            int32_t d = 0;
            EXPECT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_INT, &d), 0);
            out += "=i" + std::to_string(d);
        } else if (dt == TREE_T_TEXT) {
            char d[256] = {};
            EXPECT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_TEXT, d), 0);
            out += "=t" + std::string(d);
        } else if (dt == TREE_T_BYTES) {
            // The first read, with length 0, only fetches the stored length. The second fills the
            // buffer, whose extra byte keeps it non-empty for zero-length data. Bytes 1, 2, 3
            // print as "=b3:6", length and sum.
            TREE_BYTES p{0, nullptr};
            EXPECT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &p), 0);
            std::vector<uint8_t> bytes(static_cast<size_t>(p.len) + 1);
            p.ptr = bytes.data();
            EXPECT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &p), 0);
            out += "=b" + std::to_string(p.len) + ":" +
                   std::to_string(std::accumulate(bytes.begin(), bytes.begin() + p.len, 0L));
        }
    }
    EXPECT_TRUE(rc == -CURSOR_LVL || rc == -CURSOR_G_E) << rc;
    EXPECT_EQ(TreeS(h, Up_Stk, 24), 0);
    return out;
}

}  // namespace tree_test
