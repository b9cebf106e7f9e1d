// The process-wide list of DA files and the helpers shared by the DA layer.
#include <cstring>

#include "dafile.h"
#include "engine_params.h"

namespace zepa {

// Holds what the DA layer shares across the process: the operation tables, the transaction hooks
// and the head of the file list. The list is linked through DAFILE::next, and dio_open pushes a
// new file through the reference that dio_file_list_head returns. The other helpers work on one
// control block or its header.
const CRY_OPS* dio_cry_ops = nullptr;
const RMT_OPS* dio_rmt_ops = nullptr;
DIO_TRANS_HOOKS dio_trans_hooks;

namespace {
DAFILE* g_files = nullptr;
}  // namespace

DAFILE*& dio_file_list_head() { return g_files; }
DAFILE* dio_first_file() { return g_files; }

// Compares addresses before it reads the magic, so a pointer that is not in the list is never
// dereferenced.
bool dio_file_valid(const DAFILE* f) {
    if (f == nullptr) return false;
    for (const DAFILE* g = g_files; g != nullptr; g = g->next) {
        if (g == f) return std::memcmp(f->magic, DAFILE_MAGIC, 4) == 0;
    }
    return false;
}

bool dio_is_remote(const DAFILE* f) { return (f->hdr.flags & DA_REMOTE) != 0; }

int dio_report(const DAFILE* f, int code, int message) {
    if (f == nullptr) return dio_error(code, message);
    return dio_error_named(code, message, f->server[0] != '\0' ? f->server : nullptr, f->name);
}

int dio_write_header(DAFILE* f) {
    uint8_t bytes[DA_HEADER_SIZE];
    da_header_encode(f->hdr, bytes);
    return os_pwrite_at(f->handle, bytes, 0, DA_HEADER_SIZE) == 0 ? 0 : -112;
}

int dio_flush_file(DAFILE* f) {
    if (os_flush(f->handle) == 0) return 0;
    f->flush_failed = true;
    return -112;
}

void dio_track_event(DAFILE* f, int event, int result, int32_t counter, intptr_t extra) {
    DA_TRACK* t = f->track;
    if (t == nullptr || event < 0 || event > 6 || t->desc.on_event[event] == nullptr) return;
    t->result = result;
    t->counter = counter;
    t->extra = extra;
    t->desc.on_event[event](event, t);
}

// Runs on freshly decoded flags, before the open sets its own bits: a stored 0x0113 becomes
// 0x0003, keeping DA_CRYP and DA_PSW.
void dio_clear_read_bits(DA_HEADER& h) {
    h.flags &= static_cast<uint16_t>(~(DA_OLD | DA_BIT10 | DA_WORKING_BITS));
}

int dio_block_limit(int block_size) { return block_size > 0 ? (1 << 30) / block_size : 0; }

}  // namespace zepa
