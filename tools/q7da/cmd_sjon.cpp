// SJon: links an undo journal to its DA file, so that the engine rolls the
// file back from it at the next open. The engine looks for the journal only
// under the name derived from the DA file's name, so the journal named must
// be that file.
#include <cstdio>

#include "common/replace_file.h"
#include "q7da/commands.h"
#include "q7da/report.h"
#include "q7da/sj_name.h"

namespace zepa::q7da {

int cmd_sjon(const Options& opt, Workspace&) {
    BlockFile da;
    if (!da.open(opt.file1, true)) return fail(EXIT_CANT_OPEN, "Can't open file: ", opt.file1);
    uint8_t head[HDR_NEW] = {};
    const IoResult r = da.read_at(0, head, sizeof head);
    if (r != IoResult::Ok) return fail(EXIT_READ_ERROR, "Read error from file: ", opt.file1);
    DaHeader h;
    decode_header(head, sizeof head, h);
    if (h.generation() != Generation::New || !header_check(h, true)) {
        return fail(EXIT_FORMAT, "Unknown file format: ", opt.file1);
    }
    if ((h.flags & F_UNCOMPLETE) != 0) return fail(EXIT_UNCOMPLETE, "Uncomplete file: ", opt.file1);
    if ((h.flags & (F_CRYP | F_PSW | F_LINKED)) != 0) {
        return fail(EXIT_NOT_REQUIRED, "Encrypted or Linked file: ", opt.file1);
    }

    BlockFile sj;
    if (!sj.open(opt.file2, false)) return fail(EXIT_CANT_OPEN, "Can't open file: ", opt.file2);
    if (!tools::same_file(opt.file2, sj_journal_name(opt.file1))) {
        return fail(EXIT_FORMAT, "Bad SJ file: ", opt.file2);
    }
    uint8_t sj_head[HDR_ARK] = {};
    const bool whole = sj.read_at(0, sj_head, sizeof sj_head) == IoResult::Ok;
    const bool magic = (sj_head[0] == 'S' && sj_head[1] == 'J') || (sj_head[0] == 'J' && sj_head[1] == 'S');
    if (!whole || !magic || sj_head[2] != 0x17) return fail(EXIT_FORMAT, "Bad SJ file: ", opt.file2);
    DaHeader copy;
    decode_header(sj_head + 4, HDR_NEW, copy);
    if (!header_check(copy, true)) return fail(EXIT_FORMAT, "Bad SJ file: ", opt.file2);

    if (h.fcounter != copy.fcounter + 1) {
        const std::string text = "Bad checkpoint difference: " + opt.file1 + " <-> " + opt.file2;
        return fail(EXIT_COUNTER, text.c_str(), "");
    }
    h.fcounter = copy.fcounter;
    h.flags |= F_UNCOMPLETE;
    encode_new_header(h, head);
    if (!da.write_at(0, head, sizeof head) || !da.flush()) return fail(EXIT_WRITE_ERROR, "Write error to file: ", opt.file1);
    std::printf("\nOK\n");
    return EXIT_OK;
}

}  // namespace zepa::q7da
