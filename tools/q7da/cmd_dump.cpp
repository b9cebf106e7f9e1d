// Dump: a DA file with its header, block lines, vertices and summary, or an
// undo journal with its header copy and one line per record.
#include <cstdio>
#include <cstring>

#include "common/vertex_decode.h"
#include "q7da/commands.h"
#include "q7da/report.h"

namespace zepa::q7da {

namespace {

bool in_range(int32_t v, int32_t from, int32_t to) { return (from < 0 || v >= from) && (to < 0 || v <= to); }

struct DumpContext {
    const Options& opt;
    const DaHeader& h;
    bool ark;
    int bs;
};

bool inside_both_ranges(const DumpContext& c, int32_t n, int32_t fcounter) {
    return in_range(n, c.opt.block_from, c.opt.block_to) && in_range(fcounter, c.opt.counter_from, c.opt.counter_to);
}

// The block-header checks of the dump: each failure prints a BAD BLOCK line.
void check_block(const DumpContext& c, const uint8_t* b, int32_t n) {
    const auto bad = [n](const char* why) { std::printf("\nBAD BLOCK #%ld -- %s", static_cast<long>(n), why); };
    int16_t cordt[6];
    read_cordt(b, cordt);
    if (!(c.ark ? date_ok(cordt, 80, 210) : date_ok(cordt, 1980, 2110))) bad("Bad Date/Time");
    const uint16_t flags = u16_at(b, 16);
    if ((flags & ~(B_FREE | B_CRYPT)) != 0) bad("Bad Flags");
    if ((flags & B_FREE) != 0) {
        const int32_t next = i32_at(b, 18);
        if (next < 0 || next >= c.h.notused) bad("Bad Next Free");
        return;
    }
    const unsigned used = u16_at(b, tools::TREE_USED_AT);
    if (used == 0 || used >= static_cast<unsigned>(c.bs - 26)) bad("Bad Tree End field");
    const int32_t own = i32_at(b, tools::TREE_OWN_ADDRESS_AT);
    if (own != (c.ark ? n : tools::block_to_ref(n, c.bs))) bad("Number of Block field");
}

int dump_da(const Options& opt, BlockFile& f, const DaHeader& h, Workspace& ws) {
    const DumpContext c{opt, h, h.generation() == Generation::Ark, h.block_size};
    const int v = verbosity();
    if (!opt.quiet) {
        std::printf("\nZEPA DA file: %s\n", f.name().c_str());
        if (v >= 2) print_header(h);
    }
    uint8_t* b = ws.block.data();
    // A damaged block count may be negative: no block is listed then.
    int32_t first = 1, last = h.notused > 1 ? h.notused - 1 : 0;
    if (opt.quiet && opt.range_given) {
        if (opt.block_from > first) first = opt.block_from;
        if (opt.block_to >= 0 && opt.block_to < last) last = opt.block_to;
    }
    long free_blocks = 0;
    int64_t used_bytes = 0;
    for (int32_t n = first; n <= last; ++n) {
        const IoResult r = f.read_block(n, c.bs, b);
        if (r == IoResult::Error) return fail(EXIT_READ_ERROR, "Read error from file: ", f.name());
        if (r == IoResult::Short) return fail(EXIT_UNEXPECTED_EOF, "unexpected end of file: ", f.name());
        check_block(c, b, n);
        const bool is_free = (u16_at(b, 16) & B_FREE) != 0;
        const bool show = inside_both_ranges(c, n, i32_at(b, 12));
        if (is_free) {
            ++free_blocks;
            if (show && !opt.quiet && v >= 3) print_block_line(b, n, c.ark ? 1900 : 0);
            continue;
        }
        const size_t used = u16_at(b, tools::TREE_USED_AT);
        used_bytes += static_cast<int64_t>(used > static_cast<size_t>(c.bs - 27) ? c.bs - 27 : used) + 27;
        if (!show || v < 3) continue;
        print_block_line(b, n, c.ark ? 1900 : 0);
        if (v < 5) continue;
        if (opt.hex) {
            dump_hex(b, c.bs);
        } else {
            dump_vertices(b, c.bs, h.notused, c.ark);
        }
    }
    if (!opt.quiet && v >= 2) {
        int64_t total = static_cast<int64_t>(last) * c.bs;
        int64_t used = used_bytes;
        while (total > 200000) {
            total /= 2;
            used /= 2;
        }
        long p = 0, decimals = 0;
        if (used_bytes > 0 && total > 0) {
            const int64_t unused = total - used;
            p = static_cast<long>(unused * 100 / total);
            decimals = static_cast<long>((unused - total * p / 100) * 10000 / total);
        }
        std::printf("\nNumber of free blocks = %ld", free_blocks);
        std::printf("\nUnused space of the file: %ld.%02ld%c\n", p, decimals, '%');
    }
    return EXIT_OK;
}

// Journal records: '0' a free block's 22 bytes, '1' a whole block, '2' the
// first `length` bytes of a block; '*' or the end of the file ends.
int dump_journal(BlockFile& f, Workspace& ws, const uint8_t* head) {
    const int v = verbosity();
    std::printf("\nZEPA SJ file: %s\n", f.name().c_str());
    DaHeader h;
    decode_header(head + 4, HDR_NEW, h);
    if (!header_check(h, true)) return fail(EXIT_BAD_SJ_DUMP, "bad SJ file: ", f.name());
    if (v >= 2) print_header(h);
    const int bs = h.block_size;
    uint8_t* b = ws.block.data();
    int64_t at = static_cast<int64_t>(HDR_ARK);
    for (;;) {
        uint8_t kind = 0;
        size_t got = 0;
        if (f.read_at(at, &kind, 1, &got) == IoResult::Error) return fail(EXIT_READ_ERROR, "Read error from file: ", f.name());
        if (got == 0 || kind == '*') break;
        if (kind != '0' && kind != '1' && kind != '2') return fail(EXIT_BAD_SJ_DUMP, "bad SJ file: ", f.name());
        uint8_t rec[6] = {};
        const size_t head_len = kind == '2' ? 6 : 4;
        if (f.read_at(at + 1, rec, head_len) != IoResult::Ok) {
            return fail(EXIT_UNEXPECTED_EOF, "unexpected end of file: ", f.name());
        }
        const int32_t block = i32_at(rec, 0);
        size_t len = kind == '0' ? BLK_FREE_IMAGE : static_cast<size_t>(bs);
        if (kind == '2') {
            const int l = static_cast<int16_t>(u16_at(rec, 4));
            if (l < 19 || l > bs) return fail(EXIT_BAD_SJ_DUMP, "bad SJ file: ", f.name());
            len = static_cast<size_t>(l);
        }
        std::memset(b, 0, static_cast<size_t>(bs));
        if (f.read_at(at + 1 + static_cast<int64_t>(head_len), b, len) != IoResult::Ok) {
            return fail(EXIT_UNEXPECTED_EOF, "unexpected end of file: ", f.name());
        }
        at += 1 + static_cast<int64_t>(head_len + len);
        if (v < 2) continue;
        print_block_line(b, block, 0);
        if (kind != '0' && v >= 5 && (u16_at(b, 16) & B_FREE) == 0) dump_vertices(b, bs, h.notused, false);
    }
    std::printf("\n");
    return EXIT_OK;
}

}  // namespace

void print_block_line(const uint8_t* b, int32_t n, int year_add) {
    const uint16_t flags = u16_at(b, 16);
    const bool is_free = (flags & B_FREE) != 0;
    std::printf(is_free ? "\nfree #%ld" : "\nused #%ld", static_cast<long>(n));
    int16_t cordt[6];
    read_cordt(b, cordt);
    print_cordt(cordt, year_add);
    std::printf("   fcounter=%ld", static_cast<long>(i32_at(b, 12)));
    const bool crypt = (flags & B_CRYPT) != 0;
    if (is_free && crypt) {
        std::printf("  FREE,CRYPT");
    } else if (is_free) {
        std::printf("  FREE");
    } else if (crypt) {
        std::printf("  CRYPT");
    }
    if (is_free) std::printf("   next=%ld", static_cast<long>(i32_at(b, 18)));
}

int cmd_dump(const Options& opt, Workspace& ws) {
    BlockFile f;
    if (!f.open(opt.file1, false)) return fail(EXIT_CANT_OPEN, "Can't open file: ", opt.file1);
    uint8_t head[HDR_READ] = {};
    size_t got = 0;
    if (f.read_at(0, head, sizeof head, &got) == IoResult::Error) {
        return fail(EXIT_READ_ERROR, "Read error from file: ", opt.file1);
    }
    if (got >= 3 && ((head[0] == 'S' && head[1] == 'J') || (head[0] == 'J' && head[1] == 'S')) && head[2] == 0x17) {
        if (got < HDR_ARK) return fail(EXIT_UNEXPECTED_EOF, "unexpected end of file: ", opt.file1);
        return dump_journal(f, ws, head);
    }
    DaHeader h;
    decode_header(head, got, h);
    const Generation g = h.generation();
    const bool known = g == Generation::Ark ? ark_header_check(h, true) : (g != Generation::Unknown && header_check(h, true));
    if (got < 24 || !known) return fail(EXIT_FORMAT, "unknown file format: ", opt.file1);
    if (got < h.blk0_size) return fail(EXIT_UNEXPECTED_EOF, "unexpected end of file: ", opt.file1);
    return dump_da(opt, f, h, ws);
}

}  // namespace zepa::q7da
