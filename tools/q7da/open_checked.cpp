// The checked open shared by Comp, Pack and Undo.
#include "common/vertex_decode.h"
#include "q7da/commands.h"
#include "q7da/report.h"

namespace zepa::q7da {

int open_checked(BlockFile& f, const std::string& name, bool write, DaHeader& h) {
    if (!f.open(name, write)) return fail(EXIT_CANT_OPEN, "Can't open file: ", name);
    uint8_t head[HDR_NEW] = {};
    size_t got = 0;
    const IoResult r = f.read_at(0, head, sizeof head, &got);
    if (r == IoResult::Error) return fail(EXIT_READ_ERROR, "Read error from file: ", name);
    decode_header(head, got, h);
    const Generation g = h.generation();
    if (g == Generation::Unknown || g == Generation::Ark || got < h.blk0_size || !header_check(h, true)) {
        return fail(EXIT_FORMAT, "Unknown file format: ", name);
    }
    if (g == Generation::OldOld) h.flags &= F_UNCOMPLETE;
    uint16_t refused = F_CRYP | F_PSW | F_UNCOMPLETE;
    if (g != Generation::New) refused |= F_CRYP0;
    if ((h.flags & refused) != 0) return fail(EXIT_CANT_FIX, "Encrypted or Uncompleted file: ", name);
    if (h.notused < 1) return fail(EXIT_FORMAT, "Unknown file format: ", name);
    return EXIT_OK;
}

}  // namespace zepa::q7da
