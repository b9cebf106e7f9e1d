// Undo: takes back the changes made to a DA file since an older copy of it:
// every block changed after the copy's commit comes back from the copy, then
// the copy's header, then the file is cut to the copy's length. The header
// is written last, so an interrupted run can simply be repeated.
#include <cstdio>

#include "q7da/commands.h"
#include "q7da/report.h"

namespace zepa::q7da {

int cmd_undo(const Options& opt, Workspace& ws) {
    BlockFile changed, copy;
    DaHeader hc, h0;
    int rc = open_checked(changed, opt.file1, true, hc);
    if (rc != EXIT_OK) return rc;
    rc = open_checked(copy, opt.file2, false, h0);
    if (rc != EXIT_OK) return rc;
    if (hc.block_size != h0.block_size) {
        std::printf("\nFiles have different block size\n");
        return EXIT_BLOCK_SIZE;
    }
    if (h0.fcounter >= hc.fcounter) {
        std::printf("\nOriginal fcounter not lower than modified\n");
        return EXIT_COUNTER;
    }
    const int bs = h0.block_size;
    const int v = verbosity();
    if (v >= 5) std::printf("max block #%ld\n", static_cast<long>(h0.notused - 1));
    const int64_t changed_blocks = changed.size() / bs;
    uint8_t* b = ws.block.data();
    uint8_t* old = ws.work.data();
    for (int32_t n = 1; n < h0.notused; ++n) {
        bool restore = n >= changed_blocks;
        if (!restore) {
            const IoResult r = changed.read_block(n, bs, b);
            if (r == IoResult::Error) return fail(EXIT_READ_ERROR, "Read error from file: ", opt.file1);
            restore = r == IoResult::Short || i32_at(b, 12) > h0.fcounter;
        }
        if (!restore) continue;
        const IoResult r = copy.read_block(n, bs, old);
        if (r == IoResult::Error) return fail(EXIT_READ_ERROR, "Read error from file: ", opt.file2);
        if (r == IoResult::Short) return fail(EXIT_UNEXPECTED_EOF, "unexpected end of file: ", opt.file2);
        if (!changed.write_block(n, bs, old)) return fail(EXIT_WRITE_ERROR, "Write error to file: ", opt.file1);
        if (v >= 5) std::printf("block #%ld restored\n", static_cast<long>(n));
    }
    // The restored blocks reach the disk before the header that declares them.
    if (!changed.flush()) return fail(EXIT_WRITE_ERROR, "Write error to file: ", opt.file1);
    uint8_t head[HDR_NEW] = {};
    if (copy.read_at(0, head, sizeof head) != IoResult::Ok) return fail(EXIT_READ_ERROR, "Read error from file: ", opt.file2);
    if (!changed.write_at(0, head, sizeof head) || !changed.truncate(static_cast<int64_t>(h0.notused) * bs) ||
        !changed.flush()) {
        return fail(EXIT_WRITE_ERROR, "Write error to file: ", opt.file1);
    }
    return EXIT_OK;
}

}  // namespace zepa::q7da
