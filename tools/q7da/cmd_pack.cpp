// Pack: copies the blocks reachable from the root block into a fresh file,
// numbered from 1 in the order of a depth-first walk, with every reference
// and own address rewritten, and puts the fresh file in place of the
// destination (the source when none is given).
//
// Invariant of the walk: every block is reached exactly once. A block that
// a second reference names (a shared or cyclic reference) is damage, and
// copying it twice would make two blocks of one.
#include <cstdio>
#include <vector>

#include "common/replace_file.h"
#include "common/tree_walk.h"
#include "q7da/block_walk_errors.h"
#include "q7da/commands.h"
#include "q7da/report.h"

namespace zepa::q7da {

namespace {

constexpr size_t kStackPairs = 8160;

struct PackStack {
    uint8_t* area;  // the work area: pairs of i32 {old, new}
    size_t count = 0;
    bool push(int32_t old_block, int32_t new_block) {
        if (count == kStackPairs) return false;
        put_i32(area, count * 8, old_block);
        put_i32(area, count * 8 + 4, new_block);
        ++count;
        return true;
    }
    void pop(int32_t& old_block, int32_t& new_block) {
        --count;
        old_block = i32_at(area, count * 8);
        new_block = i32_at(area, count * 8 + 4);
    }
};

class Renumber : public tools::BlockVisitor {
public:
    Renumber(uint8_t* block, int bs, int32_t notused, PackStack& stack, std::vector<bool>& seen, int32_t& last)
        : b_(block), bs_(bs), notused_(notused), stack_(stack), seen_(seen), last_(last) {}

    const char* error = nullptr;
    int code = EXIT_FORMAT;

    bool on_vertex(const tools::Vertex& v, int, bool, size_t) override {
        if (v.kind != tools::VertexKind::Reference) return true;
        const int32_t old_block = tools::ref_to_block(v.ref, bs_);
        if (old_block < 2 || old_block >= notused_) return stop("Bad Reference in DA file: ");
        if (seen_[static_cast<size_t>(old_block)] || last_ + 1 >= notused_) {
            return stop("Recursion while processing DA file: ");
        }
        seen_[static_cast<size_t>(old_block)] = true;
        const int32_t new_block = ++last_;
        if (!stack_.push(old_block, new_block)) {
            code = EXIT_NO_MEMORY;
            return stop("Block Stack Overflow. DA file: ");
        }
        // The reference's bytes lie before everything still to be decoded.
        put_i32(b_, v.data_pos, tools::block_to_ref(new_block, bs_));
        return true;
    }
    bool on_error(tools::WalkError e, const tools::Vertex&, int) override { return stop(walk_error_text(e)); }

private:
    bool stop(const char* text) {
        error = text;
        return false;
    }
    uint8_t* b_;
    int bs_;
    int32_t notused_;
    PackStack& stack_;
    std::vector<bool>& seen_;
    int32_t& last_;
};

// Copies the reachable blocks into `out`; the last new number goes to `last`.
int copy_blocks(const BlockFile& src, const BlockFile& out, const DaHeader& h, Workspace& ws, int32_t& last) {
    const int bs = h.block_size;
    uint8_t* b = ws.block.data();
    PackStack stack{ws.work.data()};
    if (h.notused < 2) return fail(EXIT_FORMAT, "Bad Reference in DA file: ", src.name());
    // A header that declares more blocks than the file holds is damage; it
    // must not size the visited map either.
    if (h.notused > src.size() / bs) return fail(EXIT_UNEXPECTED_EOF, "unexpected end of file: ", src.name());
    std::vector<bool> seen(static_cast<size_t>(h.notused), false);
    seen[1] = true;
    last = 1;
    stack.push(1, 1);
    while (stack.count > 0) {
        int32_t old_block = 0, new_block = 0;
        stack.pop(old_block, new_block);
        const IoResult r = src.read_block(old_block, bs, b);
        if (r == IoResult::Error) return fail(EXIT_READ_ERROR, "Read error from file: ", src.name());
        if (r == IoResult::Short) return fail(EXIT_UNEXPECTED_EOF, "unexpected end of file: ", src.name());
        if ((u16_at(b, 16) & (B_FREE | B_CRYPT)) != 0) {
            return fail(EXIT_FORMAT, "Unexpected FREE or CRYPTED block in DA file: ", src.name());
        }
        if (i32_at(b, tools::TREE_OWN_ADDRESS_AT) != tools::block_to_ref(old_block, bs)) {
            return fail(EXIT_FORMAT, "Bad block in DA file: ", src.name());
        }
        put_i32(b, tools::TREE_OWN_ADDRESS_AT, tools::block_to_ref(new_block, bs));
        const size_t used = u16_at(b, tools::TREE_USED_AT);
        // A used count past the block would leave part of the run uncopied.
        if (used != tools::clamp_used(used, static_cast<size_t>(bs))) {
            return fail(EXIT_FORMAT, "Bad block in DA file: ", src.name());
        }
        Renumber renumber(b, bs, h.notused, stack, seen, last);
        if (!tools::walk_block(b, static_cast<size_t>(bs), used, renumber)) {
            return fail(renumber.code, renumber.error, src.name());
        }
        if (!out.write_block(new_block, bs, b)) return fail(EXIT_WRITE_ERROR, "Write error to file: ", out.name());
        if (verbosity() >= 3) std::printf(".");
    }
    return EXIT_OK;
}

}  // namespace

int cmd_pack(const Options& opt, Workspace& ws) {
    BlockFile src;
    DaHeader h;
    int rc = open_checked(src, opt.file1, false, h);
    if (rc != EXIT_OK) return rc;
    const std::string dest = opt.file2.empty() ? opt.file1 : opt.file2;
    tools::ReplacementFile temp;
    if (!temp.create(dest, "$$q7da$$.", src.mode())) return fail(EXIT_CANT_CREATE, "Can't create file: ", dest);
    BlockFile out;
    out.adopt(temp.fd(), temp.path());

    int32_t last = 0;
    rc = copy_blocks(src, out, h, ws, last);
    if (rc != EXIT_OK) {
        out.release();
        return rc;
    }
    // Block 0: the source header, now without free blocks, and unlinked from
    // any system journal: the renumbered blocks must never be rolled back
    // from a journal of the old numbering.
    uint8_t* b = ws.block.data();
    const size_t keep = h.blk0_size;
    if (src.read_at(0, b, keep) != IoResult::Ok) {
        out.release();
        return fail(EXIT_READ_ERROR, "Read error from file: ", src.name());
    }
    for (size_t i = keep; i < static_cast<size_t>(h.block_size); ++i) b[i] = 0;
    put_i32(b, 24, 0);
    put_i32(b, 28, last + 1);
    put_i32(b, 32, last + 1);
    if (h.generation() == Generation::New) {
        put_u16(b, 16, static_cast<uint16_t>(u16_at(b, 16) & ~F_LINKED));
        put_i32(b, 127, 0);
    }
    const bool written = out.write_block(0, h.block_size, b);
    out.release();
    if (!written) return fail(EXIT_WRITE_ERROR, "Write error to file: ", temp.path());
    if (verbosity() >= 3) std::printf(" OK\n");
    // The file stays locked until the new one has taken its place.
    if (!temp.commit()) return fail(EXIT_WRITE_ERROR, "Write error to file: ", dest);
    std::printf("\nOK\n");
    return EXIT_OK;
}

}  // namespace zepa::q7da
