// Comp: two DA files compared block by block.
#include <cstdio>
#include <cstring>

#include "common/tree_walk.h"
#include "q7da/commands.h"
#include "q7da/report.h"

namespace zepa::q7da {

namespace {

// The difference of two blocks of equal size, or null when they are equal.
const char* block_difference(const uint8_t* a, const uint8_t* b, int bs) {
    const uint16_t mask = B_FREE | B_CRYPT;
    const uint16_t fa = u16_at(a, 16) & mask, fb = u16_at(b, 16) & mask;
    if (fa != fb) return "Different flags";
    if ((fa & B_FREE) != 0) return nullptr;
    const size_t ua = u16_at(a, tools::TREE_USED_AT), ub = u16_at(b, tools::TREE_USED_AT);
    // A used count that reaches past the block is damage, and no content to compare.
    if (ua != ub || ua != tools::clamp_used(ua, static_cast<size_t>(bs))) return "Different data size";
    if (std::memcmp(a + tools::TREE_VERTEX_AREA, b + tools::TREE_VERTEX_AREA, ua + 1) != 0) return "Different data";
    return nullptr;
}

}  // namespace

int cmd_comp(const Options& opt, Workspace& ws) {
    BlockFile f1, f2;
    DaHeader h1, h2;
    int rc = open_checked(f1, opt.file1, false, h1);
    if (rc != EXIT_OK) return rc;
    rc = open_checked(f2, opt.file2, false, h2);
    if (rc != EXIT_OK) return rc;
    const int v = verbosity();
    if (h1.block_size != h2.block_size) {
        if (v >= 2) std::printf("\nFiles have different block size\n");
        return EXIT_DIFFERENT;
    }
    if (h1.notused != h2.notused) {
        if (v >= 2) std::printf("\nFiles have different size\n");
        return EXIT_DIFFERENT;
    }
    const int bs = h1.block_size;
    uint8_t* a = ws.block.data();
    uint8_t* b = ws.work.data();
    bool differ = false;
    for (int32_t n = 1; n < h1.notused; ++n) {
        for (BlockFile* f : {&f1, &f2}) {
            const IoResult r = f->read_block(n, bs, f == &f1 ? a : b);
            if (r == IoResult::Error) return fail(EXIT_READ_ERROR, "Read error from file: ", f->name());
            if (r == IoResult::Short) return fail(EXIT_UNEXPECTED_EOF, "unexpected end of file: ", f->name());
        }
        const char* why = block_difference(a, b, bs);
        if (why == nullptr) continue;
        differ = true;
        if (v >= 2) std::printf("Block: %ld -- %s\n", static_cast<long>(n), why);
    }
    if (v >= 1) std::printf("\nFiles are %s\n", differ ? "different" : "identical");
    return differ ? EXIT_DIFFERENT : EXIT_OK;
}

}  // namespace zepa::q7da
