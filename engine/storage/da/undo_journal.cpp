// Writing the undo journal (format in undo_journal.h).
#include "undo_journal.h"

#include <cerrno>
#include <cstring>

#include "byte_io.h"
#include "engine_params.h"
#include "sys_journal.h"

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

// The undo journal name of the DA file `name` into buf: 0 or -116.
int journal_name_of(const char* name, char* buf);

// After a failed open: the file is there, but another process holds it open
// for writing (its share lock refused ours).
bool held_by_a_writer() { return os_last_errno() == EWOULDBLOCK; }

// True when the DA file `name` may still need the journal it names: its
// stored header is unfinished (UNCOMPLETE), or LINKED to a system journal
// that still asks for a recovery. A file that another process holds open
// for writing counts as well; anything that is no DA file does not.
bool needs_its_journal(const char* name) {
    const int h = os_open(name, OS_READ);
    if (h < 0) return held_by_a_writer();
    uint8_t bytes[DA_HEADER_SIZE];
    const bool read = os_size(h) >= DA_HEADER_SIZE && os_read_at(h, bytes, 0, DA_HEADER_SIZE) == 0;
    os_close(h);
    if (!read) return false;
    DA_HEADER hdr;
    da_header_decode(bytes, hdr);
    if (!da_block_size_valid(hdr.block_size) || hdr.user_size + BLK_HEADER_SIZE != hdr.block_size ||
        (hdr.blk0_size != DA_HEADER_SIZE && hdr.blk0_size != DA_HEADER_SIZE_OLD &&
         hdr.blk0_size != DA_HEADER_SIZE_OLDOLD)) {
        return false;
    }
    if ((hdr.flags & DA_UNCOMPLETE) != 0) return true;
    if ((hdr.flags & DA_LINKED) == 0 || hdr.blk0_size != DA_HEADER_SIZE) return false;
    hdr.sysj_name[sizeof hdr.sysj_name - 1] = '\0';
    if (!sysj_is_journal_name(hdr.sysj_name)) return false;
    // The process's own system journal is read through its handle (which
    // holds the file's lock).
    const bool own = sysj_handle() >= 0 && std::strcmp(hdr.sysj_name, sysj_name()) == 0;
    const int jh = own ? sysj_handle() : os_open(hdr.sysj_name, OS_READ);
    if (jh < 0) return held_by_a_writer();
    uint8_t head[SYSJ_HEADER_SIZE];
    SYSJ_HEADER_INFO info;
    const bool asks = os_size(jh) >= SYSJ_HEADER_SIZE && os_read_at(jh, head, 0, SYSJ_HEADER_SIZE) == 0 &&
                      sysj_parse_header(head, info) == 0 && (info.state == '+' || info.state == '=');
    if (!own) os_close(jh);
    return asks;
}

// A journal of this name that a crash left behind for another DA file of the
// same derived journal name (data.tre and data.txt share data.tSJ): cutting
// it would leave that file unrecoverable.
bool journal_left_for_another(const DAFILE* f, const char* journal) {
    if (os_exist(journal) != 0) return false;
    char pattern[OS_PATH_BUF];
    const char* slash = std::strrchr(f->name, '/');
    const size_t dir = slash == nullptr ? 0 : static_cast<size_t>(slash - f->name) + 1;
    if (dir + 2 > static_cast<size_t>(OS_MAX_NAME)) return false;
    std::memcpy(pattern, f->name, dir);
    std::strcpy(pattern + dir, "*");
    OS_FIND found;
    bool left = false;
    for (int rc = os_find_first(pattern, &found); rc == 0 && !left; rc = os_find_next(&found)) {
        if ((found.attrib & OS_ATTR_DIR) != 0) continue;
        char other[OS_PATH_BUF];
        const size_t n = std::strlen(found.name);
        if (dir + n >= sizeof other) continue;
        std::memcpy(other, f->name, dir);
        std::memcpy(other + dir, found.name, n + 1);
        if (std::strcmp(other, f->name) == 0 || std::strcmp(other, journal) == 0) continue;
        char derived[OS_PATH_BUF];
        if (journal_name_of(other, derived) != 0 || std::strcmp(derived, journal) != 0) continue;
        // A file open in this process is judged by its control block (the
        // lock of its own handle would refuse the look at its header): only
        // a journal that a failed write closed may still be needed by it.
        const DAFILE* open_file = nullptr;
        for (const DAFILE* g = dio_first_file(); g != nullptr && open_file == nullptr; g = g->next) {
            if (!dio_is_remote(g) && std::strcmp(g->name, other) == 0) open_file = g;
        }
        left = open_file != nullptr ? open_file->sj_failed : needs_its_journal(other);
    }
    os_find_close(&found);
    return left;
}

int fail_write(DAFILE* f) {
    // Best effort: cut a partly written record (and whatever an old period
    // left behind it), so that the journal still reads up to its last whole
    // record (whose blocks are the only ones the period may have changed on
    // disk).
    if (f->sj_handle >= 0 && f->sj_size >= SJ_HEADER_SIZE) {
        if (os_truncate(f->sj_handle, f->sj_size, 1) == 0 && os_flush(f->sj_handle) == 0) f->sj_unflushed = false;
    }
    if (f->sj_handle >= 0) os_close(f->sj_handle);
    f->sj_handle = -1;
    f->sj_failed = true;
    return report_journal(f, -112);
}

// A failed flush of the journal: Linux may have dropped the records it
// was to make durable, and a later flush would not tell. The period ends
// as after a failed flush of the file (no commit in this process); what the
// journal held durably covers every block that reached the disk.
int fail_flush(DAFILE* f) {
    f->flush_failed = true;
    return fail_write(f);
}

}  // namespace

int sj_undo_name(const DAFILE* f, char* buf) { return journal_name_of(f->name, buf); }

namespace {

int journal_name_of(const char* name, char* buf) {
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

}  // namespace

int sj_append(DAFILE* f, int kind, const BUF* b) {
    if (kind != 0 && kind != '0' && kind != '1' && kind != '2' && kind != '*') return report_journal(f, -199);
    if (f->sj_failed) return report_journal(f, -112);
    const int bs = f->hdr.block_size;
    if (f->sj_handle < 0) {
        char name[OS_PATH_BUF];
        if (sj_undo_name(f, name) != 0) return dio_report(f, -116);
        // A journal of the same name that another open file writes belongs
        // to that file: never truncate it.
        if (journal_in_use(f, name) || journal_left_for_another(f, name)) return report_journal(f, -103);
        const int h = os_create(name, 0);
        if (h < 0) return report_journal(f, h);
        f->sj_handle = h;
        f->sj_size = 0;
        f->hdr.flags |= DA_RESET_SJ;
    }
    if ((f->hdr.flags & DA_RESET_SJ) != 0) {
        // The journal restarts: header and end mark, and the file cut behind
        // them. A recovery treats what follows the last record as the torn
        // tail of an append (zeros where its sectors never landed): bytes an
        // older period left there could be read as records of this one and
        // put old block images over committed blocks.
        uint8_t head[SJ_HEADER_SIZE + 1];
        head[0] = 'S';
        head[1] = 'J';
        head[2] = SJ_TAG;
        head[3] = 0;
        da_header_encode(f->hdr, head + 4);
        head[SJ_HEADER_SIZE] = '*';
        if (os_pwrite_at(f->sj_handle, head, 0, SJ_HEADER_SIZE + 1) < 0) return fail_write(f);
        if (os_truncate(f->sj_handle, SJ_HEADER_SIZE + 1, 1) < 0) return fail_write(f);
        f->sj_size = SJ_HEADER_SIZE;
        f->hdr.flags &= static_cast<uint16_t>(~DA_RESET_SJ);
    }
    if (kind != 0) {
        // kind, block, [length], data, then the end mark that the next
        // record overwrites: one write of at most 7 + 8,192 + 1 bytes.
        uint8_t rec[7 + DA_MAX_BLOCK + 1];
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
        const bool end = kind == '*';
        if (!end) rec[n] = '*';
        if (os_pwrite_at(f->sj_handle, rec, f->sj_size, static_cast<int>(end ? n : n + 1)) < 0) return fail_write(f);
        f->sj_size += static_cast<int64_t>(n);
        if (end && os_truncate(f->sj_handle, f->sj_size, 1) < 0) return fail_write(f);
    }
    if (kind != '*' && sj_may_wait(f)) {
        // While no block of the period has gone to the disk the journal
        // protects nothing on disk: its header and records wait for the
        // flush before the period's first block write.
        f->sj_unflushed = true;
        return 0;
    }
    // The record is durable before the caller changes the block.
    if (os_flush(f->sj_handle) != 0) return fail_flush(f);
    f->sj_unflushed = false;
    return 0;
}

bool sj_may_wait(const DAFILE* f) {
    return !f->blocks_out && f->trans_state == 0 && (f->hdr.flags & DA_LINKED) == 0;
}

int sj_flush(DAFILE* f) {
    if (!f->sj_unflushed) return 0;
    if (f->sj_failed || f->sj_handle < 0) return report_journal(f, -112);
    if (os_flush(f->sj_handle) != 0) return fail_flush(f);
    f->sj_unflushed = false;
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
