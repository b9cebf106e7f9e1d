// Test-side structural check of a closed Tree file, read from its bytes: the
// tree is walked from block 1 through every subtree and reference; every
// block reached is in use, decodes whole with used < U and is reached
// exactly once; a REF's key is never greater than the first key of its run;
// every block not reached is on the free chain.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "byte_io.h"
#include "da_format.h"
#include "tree_format.h"

namespace tree_test {

struct TreeFileCheck {
    std::string error;       // empty when the file is sound
    int blocks_in_use = 0;   // tree blocks reached, block 1 included
    int blocks_free = 0;
    int notused = 0;
};

class TreeChecker {
public:
    explicit TreeChecker(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bytes_.size() < 512) {
            result_.error = "file too short";
            return;
        }
        zepa::da_header_decode(bytes_.data(), hdr_);
        bs_ = hdr_.block_size;
        usable_ = bs_ - 26;
        shift_ = zepa::tree_shift(bs_ - 18);
        result_.notused = hdr_.notused;
        if (static_cast<size_t>(hdr_.notused) * static_cast<size_t>(bs_) > bytes_.size()) {
            result_.error = "file shorter than notused";
            return;
        }
        if (!reach(1)) return;
        walk(1, 0, 0);
        if (!result_.error.empty()) return;
        for (int32_t b = 1; b < hdr_.notused; ++b) {
            if (seen_.count(b) != 0) continue;
            const uint8_t* blk = block(b);
            if ((blk[16] & zepa::BLK_FREE) == 0) {
                result_.error = "block " + std::to_string(b) + " neither reached nor free";
                return;
            }
            ++result_.blocks_free;
        }
        result_.blocks_in_use = static_cast<int>(seen_.size());
    }
    const TreeFileCheck& result() const { return result_; }

private:
    const uint8_t* block(int32_t b) const { return bytes_.data() + static_cast<size_t>(b) * static_cast<size_t>(bs_); }

    bool reach(int32_t b) {
        if (b <= 0 || b >= hdr_.notused) return fail("reference to block " + std::to_string(b) + " outside the file");
        if (!seen_.insert(b).second) return fail("block " + std::to_string(b) + " reached twice");
        if ((block(b)[16] & zepa::BLK_FREE) != 0) return fail("free block " + std::to_string(b) + " reached");
        return true;
    }
    bool fail(const std::string& e) {
        if (result_.error.empty()) result_.error = e;
        return false;
    }

    // The key of a vertex as a comparable value: integers by value, texts
    // by bytes; the class tells which.
    struct KeyVal {
        int cls = -1;  // -1 none (MinKEY or EMPTY)
        int64_t i = 0;
        std::string t;
    };
    KeyVal key_of(const zepa::TreeBlock& tb, const zepa::Vtx& v) const {
        KeyVal k;
        const uint8_t* p = tb.area() + v.key_off;
        switch (v.key_type) {
        case zepa::KT_CHAR:
        case zepa::KT_SHORT:
        case zepa::KT_LONG: k.cls = 2; k.i = zepa::vtx_int(p, v.key_len); break;
        case zepa::KT_TEXT: k.cls = 1; k.t.assign(reinterpret_cast<const char*>(p + 1), p[0]); break;
        default: break;
        }
        return k;
    }
    static bool greater(const KeyVal& a, const KeyVal& b) {
        if (a.cls < 0 || b.cls < 0 || a.cls != b.cls) return false;
        return a.cls == 2 ? a.i > b.i : a.t > b.t;
    }

    // Walks the run at `start` of block b; returns the first key of the run.
    KeyVal walk(int32_t b, int start, int depth) {
        KeyVal first;
        if (depth > 200) {
            fail("nesting too deep");
            return first;
        }
        zepa::TreeBlock tb;
        if (zepa::tree_block_view(block(b) + 18, usable_, tb) < 0) {
            fail("block " + std::to_string(b) + ": used not below U");
            return first;
        }
        bool have_first = false;
        for (int p = start;;) {
            zepa::Vtx v;
            if (zepa::vtx_decode(tb, p, v) < 0) {
                fail("block " + std::to_string(b) + ": bad vertex at " + std::to_string(p));
                return first;
            }
            if (v.is_end()) break;
            KeyVal k = key_of(tb, v);
            if (zepa::dc_has_subtree(v.data_code)) walk(b, v.child_off(), depth + 1);
            if (v.is_ref()) {
                const int32_t t = zepa::addr_decode(zepa::vtx_ref_address(tb, v), shift_);
                if (!reach(t)) return first;
                const KeyVal run_first = walk(t, 0, depth + 1);
                if (greater(k, run_first)) {
                    fail("REF key " + std::to_string(k.i) + k.t + " above the first key " + std::to_string(run_first.i) +
                         run_first.t + " of its run in block " + std::to_string(t) + " (REF in block " +
                         std::to_string(b) + " at " + std::to_string(p) + ")");
                }
            }
            if (!have_first && v.key_type != zepa::KT_MINKEY) {
                first = k;
                have_first = true;
            }
            if (!result_.error.empty()) return first;
            p += v.size;
        }
        return first;
    }

    std::vector<uint8_t> bytes_;
    zepa::DA_HEADER hdr_;
    int bs_ = 0, usable_ = 0, shift_ = 0;
    std::set<int32_t> seen_;
    TreeFileCheck result_;
};

}  // namespace tree_test
