// Fix: rewrites the header of an old or damaged DA file in the current form
// and restamps every block (counter 1, the header's time, only FREE and
// CRYPT of the flags, the own address, zeros behind the content). "ARK"
// files also get the next standard block size, and their references,
// stored as plain block numbers, become block addresses.
//
// The new file is built beside the old one and replaces it only when it is
// complete, so a failing run leaves the original as it was.
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/replace_file.h"
#include "common/tree_walk.h"
#include "q7da/block_walk_errors.h"
#include "q7da/commands.h"
#include "q7da/report.h"

namespace zepa::q7da {

namespace {

// A notused this far beyond the file's end is damage, not missing blocks:
// restamping it would write a file of gigabytes of free blocks.
constexpr int64_t kMissingBlocksMax = 4096;

int standard_block_size(int bs) {
    for (int s : {1024, 2048, 4096, 8192}) {
        if (bs <= s) return s;
    }
    return 0;
}

// The references of an "ARK" block: plain block numbers, each naming a
// block of 2..notused-1 that no other reference names.
class ArkReferences : public tools::BlockVisitor {
public:
    ArkReferences(uint8_t* block, int new_bs, int32_t notused, std::vector<bool>& seen)
        : b_(block), bs_(new_bs), notused_(notused), seen_(seen) {}
    const char* error = nullptr;

    bool on_vertex(const tools::Vertex& v, int, bool, size_t) override {
        if (v.kind != tools::VertexKind::Reference) return true;
        if (v.ref < 2 || v.ref >= notused_) return stop("Bad Reference in DA file: ");
        if (seen_[static_cast<size_t>(v.ref)]) return stop("Recursion while processing DA file: ");
        seen_[static_cast<size_t>(v.ref)] = true;
        put_i32(b_, v.data_pos, tools::block_to_ref(v.ref, bs_));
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
    std::vector<bool>& seen_;
};

// Checks the old header and builds the new one; 0 or the exit code.
int new_header(const Options& opt, const DaHeader& old, size_t got, DaHeader& h, int& new_bs) {
    const Generation g = old.generation();
    const bool dates = !opt.quiet;
    if (g == Generation::Unknown) return fail(EXIT_FORMAT, "unknown file format: ", opt.file1);
    const bool ok = g == Generation::Ark ? ark_header_check(old, dates) : header_check(old, dates);
    if (!ok) return fail(EXIT_FORMAT, "unknown file format: ", opt.file1);
    if (got < old.blk0_size) return fail(EXIT_UNEXPECTED_EOF, "unexpected end of file: ", opt.file1);
    uint16_t flags = old.flags;
    if (g == Generation::OldOld) flags &= F_UNCOMPLETE;
    // A file with an unfinished commit, or linked to a system journal, still
    // has a rollback pending: restamping it would drop that rollback.
    const uint16_t refused = g == Generation::New ? (F_UNCOMPLETE | F_LINKED) : (F_CRYP | F_PSW | F_CRYP0 | F_UNCOMPLETE);
    if ((flags & refused) != 0 || old.notused < 1) return fail(EXIT_CANT_FIX, "Can't fix file: ", opt.file1);

    new_bs = g == Generation::Ark ? standard_block_size(old.block_size) : old.block_size;
    h = old;
    h.flags = flags & (F_CRYP | F_PSW);
    h.blk0_size = HDR_NEW;
    h.block_size = static_cast<uint16_t>(new_bs);
    h.user_size = static_cast<uint16_t>(new_bs - BLK_HEADER);
    h.fixed = FIXED_FIELD;
    h.fcounter = 1;
    std::memset(h.version, 0, sizeof h.version);
    std::memcpy(h.version, VERSION_TEXT, sizeof VERSION_TEXT);
    h.reserve = 0;
    h.code_t = static_cast<uint8_t>(opt.code_table);
    std::memset(h.sysj_name, 0, sizeof h.sysj_name);
    std::memcpy(h.sysj_name, SYSJ_NAME, sizeof SYSJ_NAME);
    h.trans_time = 0;
    if ((h.flags & (F_CRYP | F_PSW)) == 0 || g != Generation::New) std::memset(h.cryptkey, 0, sizeof h.cryptkey);
    h.space = h.notused;
    if (opt.quiet) {
        const int16_t fixed_time[6] = {2000, 1, 1, 12, 0, 0};
        std::memcpy(h.cordt, fixed_time, sizeof h.cordt);
    } else if (h.cordt[0] < 1000) {
        h.cordt[0] = static_cast<int16_t>(h.cordt[0] + 1900);
    }
    return EXIT_OK;
}

// Restamps block n (read into b with the old size, b holding new_bs bytes).
int restamp(const Options& opt, uint8_t* b, int32_t n, bool present, DaHeader& h, int new_bs, bool ark,
            std::vector<bool>& seen) {
    if (!present) {
        std::memset(b, 0, static_cast<size_t>(new_bs));
        put_u16(b, 16, B_FREE);
        put_i32(b, 18, h.freelist);
        h.freelist = n;
    }
    const uint16_t flags = u16_at(b, 16) & (B_FREE | B_CRYPT);
    put_u16(b, 16, flags);
    put_i32(b, 12, 1);
    write_cordt(b, h.cordt);
    size_t content = BLK_FREE_IMAGE;
    if ((flags & B_FREE) == 0) {
        put_i32(b, tools::TREE_OWN_ADDRESS_AT, tools::block_to_ref(n, new_bs));
        const size_t used = tools::clamp_used(u16_at(b, tools::TREE_USED_AT), static_cast<size_t>(new_bs));
        content = tools::TREE_VERTEX_AREA + used + 1;
        if (ark) {
            if ((flags & B_CRYPT) != 0) return fail(EXIT_FORMAT, "Unexpected FREE or CRYPTED block in DA file: ", opt.file1);
            ArkReferences refs(b, new_bs, h.notused, seen);
            if (!tools::walk_block(b, static_cast<size_t>(new_bs), used, refs)) return fail(EXIT_FORMAT, refs.error, opt.file1);
        }
    }
    std::memset(b + content, 0, static_cast<size_t>(new_bs) - content);
    return EXIT_OK;
}

// Whether block 1, as restamped, is the root block that a Tree open
// accepts: a used block whose first vertex has a TEXT key beginning with the
// version text and no data or a subtree.
bool root_block_ok(const uint8_t* b, int bs) {
    if ((u16_at(b, 16) & (B_FREE | B_CRYPT)) != 0) return false;
    const size_t at = tools::TREE_VERTEX_AREA;
    static constexpr char kVersion[] = "ZEPA  Version ";
    const size_t n = sizeof kVersion - 1;
    if (at + 2 + n > static_cast<size_t>(bs)) return false;
    const uint8_t code = b[at];
    if ((code & 7) != 1 || ((code >> 3) != 0 && (code >> 3) != 17) || b[at + 1] < n) return false;
    return std::memcmp(b + at + 2, kVersion, n) == 0;
}

// Whether the free chain from `head` runs through free blocks of the file
// only and ends: next_of holds each free block's link, -2 for a used block.
bool chain_ok(int32_t head, const std::vector<int32_t>& next_of) {
    const int32_t notused = static_cast<int32_t>(next_of.size());
    for (int32_t n = head, steps = 0; n != 0; n = next_of[static_cast<size_t>(n)], ++steps) {
        if (n < 2 || n >= notused || next_of[static_cast<size_t>(n)] == -2 || steps >= notused) return false;
    }
    return true;
}

}  // namespace

int cmd_fix(const Options& opt, Workspace& ws) {
    BlockFile f;
    if (!f.open(opt.file1, true)) return fail(EXIT_CANT_OPEN, "Can't open file: ", opt.file1);
    uint8_t head[HDR_READ] = {};
    size_t got = 0;
    if (f.read_at(0, head, sizeof head, &got) == IoResult::Error) {
        return fail(EXIT_READ_ERROR, "Read error from file: ", opt.file1);
    }
    DaHeader old, h;
    decode_header(head, got, old);
    int new_bs = 0;
    int rc = new_header(opt, old, got, h, new_bs);
    if (rc != EXIT_OK) return rc;
    const int old_bs = old.block_size;
    const bool ark = old.generation() == Generation::Ark;
    const int64_t file_blocks = (f.size() + old_bs - 1) / old_bs;
    if (h.notused > file_blocks + kMissingBlocksMax) return fail(EXIT_CANT_FIX, "Can't fix file: ", opt.file1);

    tools::ReplacementFile temp;
    if (!temp.create(opt.file1, "$$q7da$$.", f.mode())) return fail(EXIT_CANT_CREATE, "Can't create file: ", opt.file1);
    BlockFile out;
    out.adopt(temp.fd(), temp.path());
    uint8_t* b = ws.block.data();
    std::vector<bool> seen(static_cast<size_t>(h.notused), false);
    // What the engine needs to open the result: the root block whole in the
    // file, and a free chain of free blocks. A repair that cannot give it
    // that says so instead of answering OK.
    if (h.notused < 2 || f.size() < 2 * static_cast<int64_t>(old_bs)) {
        return fail(EXIT_CANT_FIX, "Can't fix file: ", opt.file1);
    }
    std::vector<int32_t> next_of(static_cast<size_t>(h.notused), -2);
    for (int32_t n = 1; n < h.notused && rc == EXIT_OK; ++n) {
        std::memset(b, 0, BLOCK_MAX);
        const IoResult r = f.read_block(n, old_bs, b);
        if (r == IoResult::Error) {
            rc = fail(EXIT_READ_ERROR, "Read error from file: ", opt.file1);
            break;
        }
        rc = restamp(opt, b, n, r == IoResult::Ok, h, new_bs, ark, seen);
        if (rc == EXIT_OK && (u16_at(b, 16) & B_FREE) != 0) next_of[static_cast<size_t>(n)] = i32_at(b, 18);
        if (rc == EXIT_OK && n == 1 && !root_block_ok(b, new_bs)) rc = fail(EXIT_CANT_FIX, "Can't fix file: ", opt.file1);
        if (rc == EXIT_OK && !out.write_block(n, new_bs, b)) rc = fail(EXIT_WRITE_ERROR, "Write error to file: ", temp.path());
    }
    if (rc == EXIT_OK && !chain_ok(h.freelist, next_of)) rc = fail(EXIT_CANT_FIX, "Can't fix file: ", opt.file1);
    if (rc == EXIT_OK) {
        // Block 0 last: it carries the free chain that the restamp extended.
        std::memset(b, 0, BLOCK_MAX);
        encode_new_header(h, b);
        if (!out.write_block(0, new_bs, b)) rc = fail(EXIT_WRITE_ERROR, "Write error to file: ", temp.path());
    }
    out.release();
    if (rc != EXIT_OK) return rc;
    if (!temp.commit()) return fail(EXIT_WRITE_ERROR, "Write error to file: ", opt.file1);
    std::printf("\nOK\n");
    return EXIT_OK;
}

}  // namespace zepa::q7da
