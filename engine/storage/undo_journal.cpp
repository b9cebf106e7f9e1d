// Writing the undo journal (format in undo_journal.h).
#include "storage/undo_journal.h"

#include <cstring>

#include "storage/byte_io.h"
#include "storage/engine_params.h"

namespace zepa {
namespace {

int report_journal(const DAFILE* f, int code) {
    char name[OS_PATH_BUF];
    if (sj_undo_name(f, name) != 0) std::strcpy(name, "?");
    return dio_error_named(code, 0, f->server, name);
}

// Another open file whose journal would have the same name.
bool journal_in_use(const DAFILE* f, const char* name) {
    char other[OS_PATH_BUF];
    for (DAFILE* g = dio_first_file(); g != nullptr; g = g->next) {
        if (g == f || dio_is_remote(g)) continue;
        if (sj_undo_name(g, other) == 0 && std::strcmp(other, name) == 0 && g->sj_handle >= 0) return true;
    }
    return false;
}

int fail_write(DAFILE* f) {
    // Best effort: cut a partly written record, so that the journal still
    // reads up to its last whole record (whose blocks are the only ones the
    // period may have changed on disk).
    if (f->sj_handle >= 0 && f->sj_size >= SJ_HEADER_SIZE) {
        if (os_truncate(f->sj_handle, f->sj_size, 1) == 0) os_flush(f->sj_handle);
    }
    if (f->sj_handle >= 0) os_close(f->sj_handle);
    f->sj_handle = -1;
    f->sj_failed = true;
    return report_journal(f, -112);
}

}  // namespace

int sj_undo_name(const DAFILE* f, char* buf) {
    const char* name = f->name;
    const size_t len = std::strlen(name);
    size_t base = 0;
    for (size_t i = 0; i < len; ++i) {
        if (name[i] == '/' || name[i] == '\\') base = i + 1;
    }
    const char* dot = std::strrchr(name + base, '.');
    size_t keep;
    const char* tail;
    if (dot == nullptr) {
        keep = len;
        tail = ".0SJ";
    } else if (dot[1] == '\0') {
        keep = len;
        tail = "0SJ";
    } else {
        keep = static_cast<size_t>(dot - name) + 2;  // the dot and one character
        tail = "SJ";
    }
    if (keep + std::strlen(tail) > static_cast<size_t>(OS_MAX_NAME)) return -116;
    std::memcpy(buf, name, keep);
    std::strcpy(buf + keep, tail);
    return 0;
}

int sj_append(DAFILE* f, int kind, const BUF* b) {
    if (kind != 0 && kind != '0' && kind != '1' && kind != '2' && kind != '*') return report_journal(f, -199);
    if (f->sj_failed) return report_journal(f, -112);
    const int bs = f->hdr.block_size;
    if (f->sj_handle < 0) {
        char name[OS_PATH_BUF];
        if (sj_undo_name(f, name) != 0) return dio_report(f, -116);
        // A journal of the same name that another open file writes belongs
        // to that file: never truncate it.
        if (journal_in_use(f, name)) return report_journal(f, -103);
        const int h = os_create(name, 0);
        if (h < 0) return report_journal(f, h);
        f->sj_handle = h;
        f->sj_size = 0;
        f->hdr.flags |= DA_RESET_SJ;
    }
    if ((f->hdr.flags & DA_RESET_SJ) != 0) {
        uint8_t head[SJ_HEADER_SIZE];
        head[0] = 'S';
        head[1] = 'J';
        head[2] = SJ_TAG;
        head[3] = 0;
        da_header_encode(f->hdr, head + 4);
        if (os_write_at(f->sj_handle, head, 0, SJ_HEADER_SIZE) < 0) return fail_write(f);
        if (os_truncate(f->sj_handle, SJ_HEADER_SIZE, 1) < 0) return fail_write(f);
        f->sj_size = SJ_HEADER_SIZE;
        f->hdr.flags &= static_cast<uint16_t>(~DA_RESET_SJ);
    }
    if (kind != 0) {
        // kind, block, [length], data: one write of at most 7 + 8,192 bytes.
        uint8_t rec[7 + DA_MAX_BLOCK];
        ByteWriter w(rec, sizeof rec);
        size_t n = 1;
        if (kind == '*') {
            w.u8(0, '*');
        } else {
            const uint8_t* src = b->data;
            int length = BLK_FREE_IMAGE_SIZE;
            if (kind != '0' && (blk_flags(src) & BLK_CRYPT) != 0) {
                // An enciphered block is recorded whole, as it is stored.
                if (dio_cry_ops == nullptr) return dio_report(f, -150);
                uint8_t* s = dio_scratch();
                std::memcpy(s, src, static_cast<size_t>(bs));
                const int content = blk_content_length(s, bs);
                std::memset(s + content, 0, static_cast<size_t>(bs - content));
                dio_cry_ops->encrypt_block(f, s);
                src = s;
                kind = '1';
            }
            if (kind == '1') length = bs;
            if (kind == '2') length = blk_content_length(src, bs);
            if (length < BLK_FREE_IMAGE_SIZE && kind == '2') length = bs;
            w.u8(0, static_cast<uint8_t>(kind));
            w.i32(1, b->block);
            n = 5;
            if (kind == '2') {
                w.i16(5, static_cast<int16_t>(length));
                n = 7;
            }
            w.bytes(n, src, static_cast<size_t>(length));
            n += static_cast<size_t>(length);
            if (src == dio_scratch()) std::memset(dio_scratch(), 0, static_cast<size_t>(bs));
        }
        if (os_write_at(f->sj_handle, rec, f->sj_size, static_cast<int>(n)) < 0) return fail_write(f);
        f->sj_size += static_cast<int64_t>(n);
        if (kind == '*' && os_truncate(f->sj_handle, f->sj_size, 1) < 0) return fail_write(f);
    }
    // The record is durable before the caller changes the block.
    if (os_flush(f->sj_handle) != 0) return fail_write(f);
    return 0;
}

void sj_close_delete(DAFILE* f) {
    // Only a journal this file holds open is its own: a file of the same
    // derived name may belong to another DA file and must stay.
    if (f->sj_handle < 0) return;
    os_close(f->sj_handle);
    f->sj_handle = -1;
    char name[OS_PATH_BUF];
    if (sj_undo_name(f, name) == 0) os_unlink(name);
}

}  // namespace zepa
