// Tree ops with the kth file operation failing from then on.
//
// A data rewrite that replaces a multi-block subtree by long byte data. An op that fails must change
// nothing: after it the commit stores the tree as it was (the subtree's
// blocks still referenced, the free chain as it was), or, when its undo
// could not finish, the file refuses to commit and its next open recovers
// the last commit. An op that succeeds stores the new data.
#include <array>
#include <cstring>
#include <functional>

#include "fault_fs.h"
#include "tree_check.h"
#include "tree_fixture.h"

namespace tree_test {
namespace {

using zepa::testing::FaultFs;
using zepa::testing::FaultOp;

constexpr int kChildren = 300;
constexpr int32_t kNewData = 30000;

// Level 1 in order: each key, then its data (an integer, the length and a
// sum of byte data, or the keys and data of its children).
std::string snapshot(TREECB* h) {
    std::string out;
    if (TreeSGLVL(h, 0) != 0) return "no root";
    int32_t key = 0;
    int rc = TreeSK(h, Dn_Frst, Rd_Key, TREE_T_INT, &key);
    while (rc == 0) {
        out += "k" + std::to_string(key) + ":";
        TREE_REQ* r = &h->req;
        if (r->data_type == TREE_T_TREE) {
            int32_t child = 0;
            char text[256];
            int c = TreeSKD(h, Dn_Frst, Rd_Vrt, TREE_T_INT, &child, TREE_T_TEXT, text);
            while (c == 0) {
                out += std::to_string(child) + "=" + text + ",";
                c = TreeSKD(h, Lvl_Nxt, Rd_Vrt, TREE_T_INT, &child, TREE_T_TEXT, text);
            }
            if (c != -CURSOR_G_E) return out + " walk " + std::to_string(c);
            TreeS(h, Up_Stk, 24);
        } else if (r->data_type == TREE_T_BYTES) {
            std::vector<uint8_t> bytes(kNewData + 1);
            TREE_BYTES b{static_cast<int32_t>(bytes.size()), bytes.data()};
            if (TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &b) != 0) return out + " bytes unreadable";
            uint64_t sum = 0;
            for (int32_t i = 0; i < b.len; ++i) sum = sum * 31 + bytes[static_cast<size_t>(i)];
            out += "bytes" + std::to_string(b.len) + "/" + std::to_string(sum);
        } else {
            int32_t d = 0;
            TreeSD(h, 21, Rd_Dat, TREE_T_INT, &d);
            out += std::to_string(d);
        }
        out += ";";
        rc = TreeSK(h, Lvl_Nxt, Rd_Key, TREE_T_INT, &key);
    }
    return rc == -CURSOR_G_E ? out : out + " level " + std::to_string(rc);
}

int put_children(TREECB* h, int32_t parent, int count) {
    int32_t k = parent;
    if (int rc = TreeSGLVL(h, 0); rc != 0) return rc;
    if (int rc = TreeSK(h, Dn_Key, Upd_Key, TREE_T_INT, &k); rc != 0) return rc;
    for (int32_t c = 0; c < count; ++c) {
        char text[64];
        std::snprintf(text, sizeof text, "child %05d of parent %d, some text", c, parent);
        const int rc = TreeSKD(h, c == 0 ? Dn_Key : Lvl_Key, Upd_Vrt, TREE_T_INT, &c, TREE_T_TEXT, text);
        if (rc != 0) return rc;
    }
    return 0;
}

struct Variant {
    const char* what;
    FaultOp op;
    int cache_buffers;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.what; }

class TreeFailedOp : public TreeTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(TreeFailedOp, FailedRewriteOfASubtreeChangesNothing) {
    const Variant v = GetParam();
    zepa::eng().cache_buffers.store(v.cache_buffers);
    zepa::eng().flags.store(zepa::eng().flags.load() | Q7FLAG_RECOVER_NO_ASK);
    // Key 1 holds the subtree; key 3's subtree is deleted, so its blocks
    // make a free chain that the new data is written into.
    {
        TREECB* h = open("base.tre", 's');
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(put_children(h, 1, kChildren), 0);
        int32_t k = 2, d = 20;
        ASSERT_EQ(TreeSGLVL(h, 0), 0);
        ASSERT_EQ(TreeSKD(h, Dn_Key, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &d), 0);
        ASSERT_EQ(put_children(h, 3, kChildren), 0);
        k = 3;
        ASSERT_EQ(TreeSGLVL(h, 0), 0);
        const int deleted = TreeSK(h, Dn_Key, Del_Vrt, TREE_T_INT, &k);
        ASSERT_TRUE(deleted <= 0 && deleted >= -8) << deleted;
        ASSERT_EQ(TreeClose(h), 0);
    }
    const auto base = zepa::testing::tree_check_file(path("base.tre"));
    ASSERT_TRUE(base.ok()) << base.text();
    ASSERT_GT(base.free_blocks, 4);
    std::string before;
    {
        TREECB* h = open("base.tre", 'o');
        ASSERT_NE(h, nullptr);
        before = snapshot(h);
        ASSERT_EQ(TreeClose(h), 0);
    }
    std::vector<uint8_t> data(kNewData);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);

    int failed_ops = 0, refused_commits = 0;
    bool done = false;
    for (int k = 1; k <= 400 && !done; ++k) {
        SCOPED_TRACE("operation " + std::to_string(k) + " fails");
        const std::string name = "f" + std::to_string(k) + ".tre";
        std::filesystem::copy_file(path("base.tre"), path(name));
        TREECB* h = open(name, 'o');
        ASSERT_NE(h, nullptr);
        int rc = 0, cp = 0;
        {
            FaultFs fs;
            fs.fail_from(v.op, k, v.op == FaultOp::Write ? ENOSPC : EIO);
            int32_t key = 1;
            TREE_BYTES in{kNewData, data.data()};
            rc = TreeSGLVL(h, 0);
            if (rc == 0) rc = TreeSKD(h, Dn_Key, Upd_Dat, TREE_T_INT, &key, TREE_T_BYTES, &in);
            if (rc < -8) {
                ++failed_ops;
                fs.clear_faults();
                // Nothing of the op may reach the commit.
                cp = TreeCP(h);
                if (cp == 0) {
                    EXPECT_EQ(snapshot(h), before);
                } else {
                    ++refused_commits;
                }
            } else {
                done = fs.count(v.op) < k;  // no fault was met
            }
            TreeClose(h);
        }
        // The open recovers what a refused commit left.
        h = open(name, 'o');
        ASSERT_NE(h, nullptr);
        const std::string now = snapshot(h);
        TreeClose(h);
        const auto check = zepa::testing::tree_check_file(path(name));
        if (rc < -8) {
            EXPECT_EQ(now, before) << "after the failed op (" << rc << "), commit " << cp;
            EXPECT_TRUE(check.ok()) << check.text();
            EXPECT_EQ(check.notused, base.notused);
            EXPECT_EQ(check.free_blocks, base.free_blocks);
        } else if (now != before) {
            // The op held; its commit may have failed at the close.
            EXPECT_NE(now.find("k1:bytes30000"), std::string::npos) << now.substr(0, 80);
        }
        std::remove(path(name).c_str());
    }
    EXPECT_TRUE(done);
    EXPECT_GT(failed_ops, 3);
    if (v.cache_buffers < 16) {
        EXPECT_GT(refused_commits, 0) << "no undo met a failed read";
    }
}

// With a cache of 8 blocks the saved blocks are written and evicted during
// the op, so its undo has to read them back, and those reads fail too.
INSTANTIATE_TEST_SUITE_P(Tree, TreeFailedOp,
                         ::testing::Values(Variant{"WritesFail", FaultOp::Write, 256},
                                           Variant{"ReadsFailWithEvictions", FaultOp::Read, 8}),
                         [](const ::testing::TestParamInfo<Variant>& p) { return std::string(p.param.what); });

// A cursor as a list of its nodes, top first.
std::vector<std::array<int32_t, 5>> nodes_of(const TREECB* h) {
    std::vector<std::array<int32_t, 5>> out;
    for (const STACK* n = h->top; n != nullptr; n = n->next) {
        out.push_back({n->kind, n->state, n->block, n->offset, n->saved_level});
    }
    return out;
}

// An insert that splits the block under two cursors fails at every write in
// turn. The running handle stands under 200 Dn_Root frames; both cursors
// must come back node for node as they stood before the op, although the
// split had already moved one of them into a new block.
TEST_F(TreeTest, CursorsComeBackAfterAFailedSplittingInsert) {
    {
        TREECB* h = open("base.tre", 's');
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
        for (int32_t k = 10; k <= 6000; k += 10) {
            const char* text = "forty characters of text in every vertex";
            ASSERT_EQ(TreeSKD(h, k == 10 ? 21 : Lvl_Key, Upd_Vrt, TREE_T_INT, &k, TREE_T_TEXT,
                              const_cast<char*>(text)),
                      0);
        }
        // A free chain: the insert below takes blocks from it, and each
        // taken block is one more journal write inside the op.
        std::vector<uint8_t> big(30000, 0x33);
        TREE_BYTES in{static_cast<int32_t>(big.size()), big.data()};
        int32_t k = 7000;
        ASSERT_EQ(TreeSKD(h, Lvl_Key, Upd_Vrt, TREE_T_INT, &k, TREE_T_BYTES, &in), 0);
        ASSERT_EQ(TreeCP(h), 0);
        ASSERT_LE(TreeS(h, 21, Del_Vrt), 0);
        ASSERT_EQ(TreeClose(h), 0);
    }
    std::vector<uint8_t> data(20000, 0x5A);
    int failed = 0;
    bool done = false;
    for (int k = 1; k <= 300 && !done; ++k) {
        SCOPED_TRACE("write " + std::to_string(k) + " fails");
        const std::string name = "c" + std::to_string(k) + ".tre";
        std::filesystem::copy_file(path("base.tre"), path(name));
        TREECB* h1 = open(name, 'o');
        ASSERT_NE(h1, nullptr);
        for (int i = 0; i < 200; ++i) ASSERT_LE(TreeS(h1, Dn_Root, 24), 0);
        int32_t key = 3000;
        ASSERT_EQ(TreeSK(h1, Dn_Key, 24, TREE_T_INT, &key), 0);
        TREECB* h2 = nullptr;
        ASSERT_EQ(TreeDUP(h1, &h2), 0);
        key = 3010;
        ASSERT_EQ(TreeSK(h2, Lvl_Key, 24, TREE_T_INT, &key), 0);
        const auto before1 = nodes_of(h1);
        const auto before2 = nodes_of(h2);
        int rc = 0;
        {
            zepa::testing::FaultFs fs;
            fs.fail_from(zepa::testing::FaultOp::Write, k, ENOSPC);
            key = 3005;
            TREE_BYTES in{static_cast<int32_t>(data.size()), data.data()};
            rc = TreeSKD(h1, Lvl_Key, Upd_Vrt, TREE_T_INT, &key, TREE_T_BYTES, &in);
            done = rc >= -8 && fs.count(zepa::testing::FaultOp::Write) < k;
            fs.clear_faults();
            if (rc < -8) {
                ++failed;
                // The search moved the top node; everything below it and the
                // other cursor are as they were.
                const auto after1 = nodes_of(h1);
                ASSERT_EQ(after1.size(), before1.size());
                EXPECT_TRUE(std::equal(after1.begin() + 1, after1.end(), before1.begin() + 1));
                EXPECT_EQ(nodes_of(h2), before2);
            }
        }
        TreeDLT(h1, &h2);
        TreeClose(h1);
        std::remove(path(name).c_str());
    }
    EXPECT_TRUE(done);
    EXPECT_GT(failed, 3);
}

// A subtree delete and its commit, with every write (or every flush) from
// the kth on failing and the unflushed writes then lost as in a power
// failure; a cache of 8 blocks writes blocks in the middle of the delete.
// The journal's records wait for the flush before the first block write:
// the disk image, reopened, holds the tree before the delete or after it,
// and after it whenever the commit returned.
class TreeDeleteCrash : public TreeTest, public ::testing::WithParamInterface<FaultOp> {};

TEST_P(TreeDeleteCrash, PowerLossAtEveryWriteAndFlushOfASubtreeDelete) {
    zepa::eng().cache_buffers.store(8);
    zepa::eng().flags.store(zepa::eng().flags.load() | Q7FLAG_RECOVER_NO_ASK);
    {
        TREECB* h = open("base.tre", 's');
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(put_children(h, 1, kChildren), 0);
        ASSERT_EQ(put_children(h, 2, 20), 0);
        ASSERT_EQ(TreeClose(h), 0);
    }
    std::string before, after;
    {
        std::filesystem::copy_file(path("base.tre"), path("want.tre"));
        TREECB* h = open("want.tre", 'o');
        ASSERT_NE(h, nullptr);
        before = snapshot(h);
        int32_t key = 1;
        ASSERT_EQ(TreeSGLVL(h, 0), 0);
        const int rc = TreeSK(h, Dn_Key, Del_Vrt, TREE_T_INT, &key);
        ASSERT_TRUE(rc <= 0 && rc >= -8) << rc;
        after = snapshot(h);
        ASSERT_EQ(TreeClose(h), 0);
    }
    ASSERT_NE(before, after);
    const FaultOp op = GetParam();
    int old_seen = 0, new_seen = 0;
    bool completed = false;
    for (int k = 1; k <= 200 && !completed; ++k) {
        SCOPED_TRACE("from call " + std::to_string(k) + " on");
        std::filesystem::copy_file(path("base.tre"), path("d.tre"), std::filesystem::copy_options::overwrite_existing);
        std::remove(path("d.tSJ").c_str());
        std::remove(path("img.tre").c_str());
        std::remove(path("img.tSJ").c_str());
        TREECB* h = open("d.tre", 'o');
        ASSERT_NE(h, nullptr);
        {
            FaultFs fs;
            fs.fail_from(op, k, EIO);
            int32_t key = 1;
            int rc = TreeSGLVL(h, 0);
            if (rc == 0) rc = TreeSK(h, Dn_Key, Del_Vrt, TREE_T_INT, &key);
            const bool deleted = rc <= 0 && rc >= -8;
            completed = deleted && TreeCP(h) == 0;
            fs.clear_faults();
            fs.power_loss();
            // What the disk holds now, under names of its own.
            std::filesystem::copy_file(path("d.tre"), path("img.tre"));
            if (std::filesystem::exists(path("d.tSJ"))) std::filesystem::copy_file(path("d.tSJ"), path("img.tSJ"));
        }
        TreeClose(h);
        TREECB* g = open("img.tre", 'o');
        ASSERT_NE(g, nullptr);
        const std::string now = snapshot(g);
        ASSERT_EQ(TreeClose(g), 0);
        if (now == before) {
            ++old_seen;
            EXPECT_FALSE(completed) << "a completed commit was lost";
        } else if (now == after) {
            ++new_seen;
        } else {
            ADD_FAILURE() << "neither the tree before nor after the delete: " << now.substr(0, 80);
        }
        const auto check = zepa::testing::tree_check_file(path("img.tre"));
        EXPECT_TRUE(check.ok()) << check.text();
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(old_seen, 2);
    EXPECT_GT(new_seen, 0);
}

INSTANTIATE_TEST_SUITE_P(Tree, TreeDeleteCrash, ::testing::Values(FaultOp::Write, FaultOp::Flush),
                         [](const ::testing::TestParamInfo<FaultOp>& p) {
                             return p.param == FaultOp::Write ? std::string("Writes") : std::string("Flushes");
                         });

}  // namespace
}  // namespace tree_test
