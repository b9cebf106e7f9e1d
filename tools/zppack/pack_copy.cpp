/*
 * Walks the source depth first and writes each vertex into the target as it is met, so that both
 * cursors go down and climb in step. The target's append flag is set for the walk and put back
 * afterwards, on failure too. The header fields are carried separately and in memory, so that step
 * has to come before the target is closed.
 */
#include "pack_copy.h"

#include <cstring>
#include <vector>

#include "dafile.h"
#include "tree_engine.h"

namespace zepa::pack {

namespace {

class TreeCopy {
public:
    TreeCopy(TREECB* s, TREECB* t, const PackProgress& progress)
        : s_(s), t_(t), progress_(progress), total_(tree_file(s)->hdr.notused) {
        // One bit per block number: 20 blocks give 20 / 8 + 1 = 3 bytes, and the highest number
        // accepted, 19, falls in byte 2.
        seen_.assign(static_cast<size_t>(total_) / 8 + 1, 0);
    }

    int run() {
        if (TreeSGLVL(s_, 0) < -8 || TreeSGLVL(t_, 0) < -8) return failed(TE_LEVEL);
        const int rc = level();
        return rc;
    }

private:
    static int failed(int rc) { return rc - 100; }

    // The source blocks the cursor has stood on, counted once each.
    bool count_block() {
        const STACK* top = s_->top;
        if (!top || top->block <= 0 || top->block >= total_) return true;
        const auto b = static_cast<size_t>(top->block);
        // Block 13 is byte 1, bit 5. A block met again returns before the progress call, so Esc is
        // polled only when a new block is entered.
        if (seen_[b >> 3] & (1u << (b & 7))) return true;
        seen_[b >> 3] = static_cast<uint8_t>(seen_[b >> 3] | (1u << (b & 7)));
        ++entered_;
        return !progress_ || progress_(entered_, total_);
    }

    // Copies the children of the source's current vertex under the target's
    // current vertex; both cursors end on the level copied.
    int level() {
        int rc = TreeS(s_, Dn_Frst, 24);
        if (rc == -CURSOR_LVL) return 0;
        if (rc < -8) return failed(rc);
        if (const int t = TreeS(t_, Dn_Frst, 24); t < -8) return failed(t);
        bool first = true;
        while (rc == 0) {
            if (!count_block()) return PACK_USER_BREAK;
            const int kt = s_->req.key_type;
            const int dt = s_->req.data_type;
            std::memset(key_, 0, sizeof key_);
            if (const int r = TreeSK(s_, 21, Rd_Key, kt, key_); r < -8) return failed(r);
            void* data = nullptr;
            int write_type = dt;
            TREE_BYTES bytes{0, nullptr};
            switch (dt) {
            case TREE_T_TEXT:
            case TREE_T_INT:
            case TREE_T_FLOAT:
            case TREE_T_DOUBLE:
                if (const int r = TreeSD(s_, 21, Rd_Dat, dt, value_); r < -8) return failed(r);
                data = value_;
                break;
            case TREE_T_BYTES: {
                // The first read has no buffer and yields the length; the second fills the buffer
                // sized from it. The extra byte keeps the pointer valid for empty data.
                if (const int r = TreeSD(s_, 21, Rd_Dat, TREE_T_BYTES, &bytes); r < -8) return failed(r);
                long_data_.resize(static_cast<size_t>(bytes.len > 0 ? bytes.len : 0) + 1);
                bytes.ptr = long_data_.data();
                if (const int r = TreeSD(s_, 21, Rd_Dat, TREE_T_BYTES, &bytes); r < -8) return failed(r);
                data = &bytes;
                break;
            }
            default:
                // A subtree vertex comes here too: it is written with its key alone, and the
                // recursion below adds its children.
                write_type = TREE_T_NONE;
                break;
            }
            if (const int w = TreeSKD(t_, first ? 21 : Lvl_Key, Wrt_Vrt, kt, key_, write_type, data); w < -8)
                return failed(w);
            first = false;
            if (dt == TREE_T_TREE) {
                // This code is already shifted by 100 or is the user break, so it goes up
                // unchanged; shifting it again would alter it at each level.
                if (const int sub = level(); sub != 0) return sub;
                if (const int up = TreeSGLVL(s_, -1); up < -8) return failed(up);
                if (const int up = TreeSGLVL(t_, -1); up < -8) return failed(up);
            }
            rc = TreeS(s_, Lvl_Nxt, 24);
        }
        return rc == -CURSOR_G_E ? 0 : failed(rc);
    }

    TREECB* s_;
    TREECB* t_;
    const PackProgress& progress_;
    int32_t total_;
    int64_t entered_ = 0;
    std::vector<uint8_t> seen_;
    // The buffers are shared by all recursion levels, which works because a vertex is written
    // before the walk goes below it.
    uint8_t key_[264] = {};
    uint8_t value_[264] = {};
    std::vector<uint8_t> long_data_;
};

}  // namespace

int pack_copy_tree(TREECB* source, TREECB* target, const PackProgress& progress) {
    const uint8_t saved = target->append;
    target->append = 1;
    TreeCopy copy(source, target, progress);
    const int rc = copy.run();
    target->append = saved;
    return rc;
}

void pack_put_blk0(TREECB* source, TREECB* target) {
    const DA_HEADER& s = tree_file(source)->hdr;
    DA_HEADER& t = tree_file(target)->hdr;
    if (s.fcounter > t.fcounter) t.fcounter = s.fcounter;
    t.fixed = s.fixed;
    std::memcpy(t.version, s.version, sizeof t.version);
    t.code_t = s.code_t;
    t.reserve = s.reserve;
    std::memcpy(t.sysj_name, s.sysj_name, sizeof t.sysj_name);
    // Clearing the bit first lets a source without NOSJ switch it off in the target.
    t.flags = static_cast<uint16_t>((t.flags & ~DA_NOSJ) | (s.flags & DA_NOSJ));
}

}  // namespace zepa::pack
