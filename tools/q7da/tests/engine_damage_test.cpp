// Seeded damage of a file that the engine made (random bytes in random
// blocks, the header, used counts, references to block 0, past the end or to
// their own block, free-chain loops, truncations): each damaged copy is
// opened, walked and changed through the exported Tree functions, and read
// by q7da. Nothing crashes, hangs or reads outside a buffer: the result is
// a clear error or a walk that ends, each vertex's key and data read back.
// (A damaged byte inside a key or a value reads as another key or value:
// the format has no checksum to tell.)
//
// ZEPA_DAMAGE_SCALE (default 1) multiplies the number of cases.
#include <cstdlib>
#include <cstring>
#include <random>

#include "q7da_fixture.h"

namespace q7test {
namespace {

constexpr int kBlockSize = 1024;
constexpr int kCases = 300;
constexpr long kStepLimit = 200000;  // a walk that takes more steps hangs

int damage_scale() {
    const char* s = std::getenv("ZEPA_DAMAGE_SCALE");
    const int n = s != nullptr ? std::atoi(s) : 1;
    return n > 0 ? n : 1;
}

// The walk of a whole tree, depth first: 0 when it ends, else the first
// error (-1001: it does not end).
class Walker {
public:
    explicit Walker(TREECB* h) : h_(h) {}
    long steps = 0;
    long vertices = 0;

    int walk_level() {
        int rc = TreeS(h_, Dn_Frst, 24);
        if (rc == -CURSOR_LVL) return TreeS(h_, Up_Stk, 24) < 0 ? -1000 : 0;
        while (rc == 0) {
            if (++steps > kStepLimit) return -1001;
            ++vertices;
            const bool subtree = h_->req.data_type == TREE_T_TREE;
            char key[256] = {};
            if ((rc = TreeSK(h_, 21, Rd_Key, h_->req.key_type, key)) < 0) return rc;
            if (!subtree && (rc = read_data()) < 0) return rc;
            if (subtree && (rc = walk_level()) < 0) return rc;
            rc = TreeS(h_, Lvl_Nxt, 24);
        }
        if (rc != -CURSOR_G_E) return rc < 0 ? rc : -1003;
        return TreeS(h_, Up_Stk, 24) < 0 ? -1000 : 0;
    }

private:
    // The vertex's data in its own type; byte data into a buffer of its size.
    int read_data() {
        if (h_->req.data_type == TREE_T_BYTES) {
            TREE_BYTES p{0, nullptr};
            int rc = TreeSD(h_, 21, Rd_Dat, TREE_T_BYTES, &p);
            if (rc < 0 || p.len <= 0 || p.len > (1 << 20)) return rc;
            std::vector<uint8_t> out(static_cast<size_t>(p.len));
            p.ptr = out.data();
            return TreeSD(h_, 21, Rd_Dat, TREE_T_BYTES, &p);
        }
        char data[256] = {};
        return TreeSD(h_, 21, Rd_Dat, h_->req.data_type, data);
    }
    TREECB* h_;
};

// The positions of the block addresses of the references in one block's
// vertex area (subtrees read inline), as far as the bytes decode.
std::vector<size_t> reference_positions(const Bytes& file, size_t block) {
    std::vector<size_t> out;
    const size_t base = block * kBlockSize;
    const size_t area = base + 26;
    const size_t end = area + std::min<size_t>(get16(file, base + 18), kBlockSize - 26);
    static const int kKey[8] = {0, -1, 1, 2, 4, 4, 8, 0};
    for (size_t p = area; p < end && p < file.size();) {
        const uint8_t c = file[p];
        const int dc = c >> 3;
        if (dc == 22 || dc == 23) {
            ++p;
            continue;
        }
        size_t q = p + 1;
        if (q >= end) break;
        q += kKey[c & 7] >= 0 ? static_cast<size_t>(kKey[c & 7]) : 1u + file[q];
        if (q >= end) break;
        if (dc >= 28) {
            out.push_back(q);
            p = q + 4;
        } else if (dc == 15 || dc == 17) {
            p = q + 2;  // into the subtree
        } else if (dc == 1 || dc == 16) {
            p = q + 1 + file[q];
        } else if (dc >= 0 && dc <= 6) {
            static const int kData[7] = {0, 0, 1, 2, 4, 4, 8};
            p = q + static_cast<size_t>(kData[dc]);
        } else {
            break;
        }
    }
    return out;
}

class EngineDamageTest : public Q7daTest {
protected:
    void TearDown() override {
        zepa::eng().block_size.store(2048);
        Q7daTest::TearDown();
    }

    // Level 1: integer keys with integer data, every tenth with a subtree of
    // text keys, some with long byte data; then some removed, so that the
    // file has a free chain.
    Bytes make_file() {
        zepa::eng().block_size.store(kBlockSize);
        int err = 0;
        TREECB* h = TreeOpen(&err, path("e.tre").c_str(), 'c');
        EXPECT_NE(h, nullptr) << err;
        if (h == nullptr) return {};
        EXPECT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
        std::vector<uint8_t> bytes(700, 0x5A);
        for (int32_t k = 1; k <= 600; ++k) {
            int32_t data = k * 3;
            if (k % 10 == 0) {
                EXPECT_EQ(TreeSK(h, Lvl_Key, Upd_Key, TREE_T_INT, &k), 0);
                EXPECT_EQ(TreeS(h, Dn_Frst, 24), -CURSOR_LVL);
                for (int i = 0; i < 25; ++i) {
                    char key[16];
                    std::snprintf(key, sizeof key, "t%03d", i);
                    EXPECT_EQ(TreeSK(h, Lvl_Key, Upd_Key, TREE_T_TEXT, key), 0);
                }
                EXPECT_EQ(TreeS(h, Up_Stk, 24), 0);
            } else if (k % 37 == 0) {
                TREE_BYTES p{static_cast<int32_t>(bytes.size()), bytes.data()};
                EXPECT_EQ(TreeSKD(h, Lvl_Key, Wrt_Vrt, TREE_T_INT, &k, TREE_T_BYTES, &p), 0);
            } else {
                EXPECT_EQ(TreeSKD(h, Lvl_Key, Wrt_Vrt, TREE_T_INT, &k, TREE_T_INT, &data), 0);
            }
        }
        for (int32_t k = 20; k <= 200; k += 20) {
            EXPECT_GE(TreeSK(h, Lvl_Key, Del_Vrt, TREE_T_INT, &k), -CURSOR_G_S) << k;  // the cursor stays in the gap
        }
        EXPECT_EQ(TreeClose(h), 0);
        zepa::dio_cleanup();
        return read_file(path("e.tre"));
    }

    // One seeded damage of the clean file.
    static Bytes damage(const Bytes& clean, std::mt19937& rng, int kind) {
        Bytes b = clean;
        const size_t blocks = b.size() / kBlockSize;
        const auto block = [&] { return 1 + rng() % (blocks - 1); };
        switch (kind) {
        case 0:  // random bytes in random blocks
            for (int i = 1 + static_cast<int>(rng() % 8); i > 0; --i) b[block() * kBlockSize + rng() % kBlockSize] = static_cast<uint8_t>(rng());
            break;
        case 1:  // the header
            b[rng() % 163] = static_cast<uint8_t>(rng());
            break;
        case 2: {  // a used count
            const uint16_t values[] = {0, 1, 997, 998, 1005, 0xFFFF, static_cast<uint16_t>(rng())};
            put16(b, block() * kBlockSize + 18, values[rng() % 7]);
            break;
        }
        case 3: {  // a reference to block 0, past the end or to its own block
            for (int tries = 0; tries < 50; ++tries) {
                const size_t n = block();
                const std::vector<size_t> refs = reference_positions(b, n);
                if (refs.empty()) continue;
                const int32_t targets[] = {0, static_cast<int32_t>(blocks) << 10, static_cast<int32_t>(n) << 10,
                                           static_cast<int32_t>(blocks + 5) << 10, -1, 1 << 10};
                put32(b, refs[rng() % refs.size()], targets[rng() % 6]);
                break;
            }
            break;
        }
        case 4: {  // a free-chain loop, or a chain into used blocks
            std::vector<size_t> free_blocks;
            for (size_t n = 1; n < blocks; ++n) {
                if ((get16(b, n * kBlockSize + 16) & 0x40) != 0) free_blocks.push_back(n);
            }
            if (free_blocks.empty() || rng() % 3 == 0) {
                put32(b, 24, static_cast<int32_t>(block()));
            } else {
                const size_t n = free_blocks[rng() % free_blocks.size()];
                const size_t to = rng() % 2 == 0 ? n : free_blocks[rng() % free_blocks.size()];
                put32(b, n * kBlockSize + 18, static_cast<int32_t>(to));
                put32(b, 24, static_cast<int32_t>(free_blocks[0]));
            }
            break;
        }
        default:  // a truncation
            b.resize(rng() % 2 == 0 ? (rng() % blocks) * kBlockSize : rng() % b.size());
            break;
        }
        return b;
    }

    // Opens the damaged copy, walks it, and for a writable open adds keys
    // (allocations that go through the free chain) before it closes.
    void open_and_walk(const std::string& what, bool write) {
        int err = 0;
        TREECB* h = TreeOpen(&err, path("e.tre").c_str(), write ? 'o' : 'r');
        if (h == nullptr) {
            EXPECT_LT(err, 0) << what;
            zepa::dio_cleanup();
            return;
        }
        Walker w(h);
        const int rc = w.walk_level();
        EXPECT_NE(rc, -1001) << what << ": the walk does not end";
        if (write && rc == 0) {
            for (int32_t k = 1001; k <= 1040; ++k) {
                int32_t data = k;
                if (TreeSKD(h, Lvl_Key, Wrt_Vrt, TREE_T_INT, &k, TREE_T_INT, &data) < 0) break;
            }
        }
        TreeClose(h);
        zepa::dio_cleanup();
    }
};

TEST_F(EngineDamageTest, DamagedFilesGiveAClearErrorOrAConsistentWalk) {
    const Bytes clean = make_file();
    ASSERT_GT(clean.size(), 20u * kBlockSize);
    {
        write_file(path("e.tre"), clean);
        int err = 0;
        TREECB* h = TreeOpen(&err, path("e.tre").c_str(), 'r');
        ASSERT_NE(h, nullptr) << err;
        Walker w(h);
        ASSERT_EQ(w.walk_level(), 0) << "the clean file";
        EXPECT_EQ(w.vertices, 590 + 50 * 25);
        TreeClose(h);
        zepa::dio_cleanup();
    }
    std::mt19937 rng(20261226);
    const int cases = kCases * damage_scale();
    for (int i = 0; i < cases; ++i) {
        const int kind = static_cast<int>(rng() % 6);
        const Bytes bad = damage(clean, rng, kind);
        const std::string what = "case " + std::to_string(i) + " kind " + std::to_string(kind);
        write_file(path("e.tre"), bad);
        std::remove(path("e.tSJ").c_str());
        open_and_walk(what, i % 2 == 1);
        if (i % 5 == 0) {
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{"dump", "-v5", "e"}, std::vector<std::string>{"pack", "e", "p.tre"}}) {
                write_file(path("e.tre"), bad);
                const RunResult r = q7da(args);
                ASSERT_TRUE(r.exited) << what << " q7da " << args[0] << " crashed";
                const bool known = r.rc == 0 || (r.rc >= 11 && r.rc <= 25) || (r.rc >= 101 && r.rc <= 105);
                EXPECT_TRUE(known) << what << " q7da " << args[0] << " exit " << r.rc;
                std::remove(path("p.tre").c_str());
            }
        }
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace q7test
