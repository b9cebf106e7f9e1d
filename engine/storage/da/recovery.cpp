// Replay of undo journals, the recovery question and the system-journal check.
#include "recovery.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "block_cache.h"
#include "byte_io.h"
#include "engine_params.h"
#include "msg_library.h"
#include "rmt_ops.h"
#include "sys_journal.h"
#include "ui_backend.h"
#include "undo_journal.h"

namespace zepa {
namespace {

// Reads exactly n bytes at `at` of a file of `size` bytes.
bool read_exact(int h, int64_t size, int64_t at, void* out, int n) {
    if (at < 0 || n < 0 || at + n > size) return false;
    return os_read_at(h, out, at, n) == 0;
}

struct Record {
    int kind;
    int32_t block;
    int64_t data_at;  // offset of the record's bytes in the journal
    int length;
    bool last;        // nothing follows it in the journal
};

// The size of a record of `kind` with the data length `length`.
int64_t record_size(const Record& rec) { return (rec.kind == '2' ? 7 : 5) + rec.length; }

// Whether a record's block image fits the period that the header copy
// starts: a block of the file as it was at the period's start, last changed
// in an earlier period at a well-formed time; a block from the free chain
// marked free with a link inside the file; a partial image exactly as long
// as its used count asks. The format has no checksum: a record torn by a
// power loss (zeros, or stale bytes where sectors never landed) fails this.
bool record_plausible(const Record& rec, const uint8_t* image, const DA_HEADER& copy) {
    if (rec.block < 1 || rec.block >= copy.notused) return false;
    BLK_HEADER bh;
    blk_header_decode(image, bh);
    if (!da_time_valid(bh.cordt) || bh.fcounter < 0 || bh.fcounter >= copy.fcounter) return false;
    if (rec.kind == '0') {
        const int32_t next = blk_next_free(image);
        return (bh.flags & BLK_FREE) != 0 && next >= 0 && next < copy.notused;
    }
    if (rec.kind == '2') {
        if ((bh.flags & BLK_CRYPT) != 0) return false;  // enciphered blocks are recorded whole
        return rec.length == blk_content_length(image, copy.block_size) || rec.length == copy.block_size;
    }
    return true;
}

// True when a plausible record starts inside region[1..n) and ends at its
// end (or at the end mark there): the region then holds more than one record.
bool holds_a_later_record(const uint8_t* region, int64_t n, const DA_HEADER& copy) {
    for (int64_t q = 1; q + 5 + BLK_FREE_IMAGE_SIZE <= n; ++q) {
        const uint8_t kind = region[q];
        if (kind != '0' && kind != '1' && kind != '2') continue;
        ByteReader r(region + q, static_cast<size_t>(n - q));
        Record rec{kind, r.i32(1), 0, 0, true};
        rec.length = kind == '0' ? BLK_FREE_IMAGE_SIZE : kind == '1' ? copy.block_size : r.i16(5);
        if (rec.length < 19 || rec.length > copy.block_size) continue;
        // A later record ends at the journal's end, or just before the end
        // mark written behind it.
        const int64_t end = q + record_size(rec);
        if (end != n && !(end == n - 1 && region[n - 1] == '*')) continue;
        const uint8_t* image = region + q + (kind == '2' ? 7 : 5);
        if (rec.length >= BLK_FREE_IMAGE_SIZE && record_plausible(rec, image, copy)) return true;
    }
    return false;
}

// True when the record at `at` that does not parse (at byte `pos`) is the
// torn tail of the last append: no more than one record spans from `at` to
// the journal's end, the disk sector holding `pos` never landed (it reads as
// the zeros past the journal's old end), and no whole record follows.
bool torn_tail(int jh, int64_t size, int64_t at, int64_t pos, const DA_HEADER& copy) {
    const int64_t n = size - at;
    if (n > 7 + copy.block_size + 1 || pos < at || pos >= size) return false;  // one record and its end mark
    uint8_t region[7 + DA_MAX_BLOCK + 1];
    if (!read_exact(jh, size, at, region, static_cast<int>(n))) return false;
    constexpr int64_t kSector = 512;
    const int64_t from = std::max(at, pos - pos % kSector) - at;
    const int64_t to = std::min(size, pos - pos % kSector + kSector) - at;
    for (int64_t i = from; i < to; ++i) {
        if (region[i] != 0) return false;
    }
    return !holds_a_later_record(region, n, copy);
}

// Walks the records from offset SJ_HEADER_SIZE. Each record is checked for
// form (kind, length) and plausibility against the header copy before
// `apply` sees it; the walk stops at '*' or at the end of the file.
// The journal is written one record at a time, each flushed before its
// block changes: only the last record can be torn by a power loss, and its
// block never reached the disk. A last record cut short or implausible
// therefore ends the journal; any earlier record that fails is -132.
template <class Apply>
int walk_records(int jh, int64_t size, const DA_HEADER& copy, Apply apply) {
    const int block_size = copy.block_size;
    int64_t at = SJ_HEADER_SIZE;
    while (at < size) {
        uint8_t head[7];
        if (!read_exact(jh, size, at, head, 1)) return -132;
        if (head[0] == '*') return 0;
        const bool known = head[0] == '0' || head[0] == '1' || head[0] == '2';
        if (!known) return torn_tail(jh, size, at, at, copy) ? 0 : -132;
        if (!read_exact(jh, size, at, head, 5)) return 0;  // a torn last append
        ByteReader r(head, sizeof head);
        Record rec{head[0], r.i32(1), at + 5, 0, false};
        switch (rec.kind) {
        case '0': rec.length = BLK_FREE_IMAGE_SIZE; break;
        case '1': rec.length = block_size; break;
        default:
            if (!read_exact(jh, size, at + 5, head + 5, 2)) return 0;
            rec.length = r.i16(5);
            rec.data_at = at + 7;
            if (rec.length < 19 || rec.length > block_size) return torn_tail(jh, size, at, at + 5, copy) ? 0 : -132;
            break;
        }
        if (rec.data_at + rec.length > size) return 0;  // a torn last append
        // The last record is the one no record follows: the journal's end,
        // its end mark, or the zeros of a torn append's size extension.
        const int64_t next = at + record_size(rec);
        uint8_t after = 0;
        const bool last = next >= size || !read_exact(jh, size, next, &after, 1) ||
                          (after != '0' && after != '1' && after != '2');
        rec.last = last;
        uint8_t image[BLK_FREE_IMAGE_SIZE] = {};
        if (!read_exact(jh, size, rec.data_at, image, rec.length < BLK_FREE_IMAGE_SIZE ? rec.length : BLK_FREE_IMAGE_SIZE))
            return -132;
        if (!record_plausible(rec, image, copy)) return last ? 0 : -132;
        const int rc = apply(rec);
        if (rc < 0) return rc;
        at += record_size(rec);
    }
    return 0;
}

// Whether the journal's last record must be written back. A record is
// flushed before its block changes, so a block changed on disk (its header
// carries the period's counter) proves the record whole. A block that still
// holds its old header either never changed, and then differs from the
// record only where the record's sectors never landed (zeros), or took a
// torn write whose first sector stayed old, and then differs in its content.
bool last_record_needed(DAFILE* f, int jh, const Record& rec, const DA_HEADER& copy, uint8_t* record,
                        uint8_t* disk) {
    const int bs = copy.block_size;
    std::memset(disk, 0, static_cast<size_t>(bs));
    if (os_read_at(jh, record, rec.data_at, rec.length) != 0) return true;
    const int64_t at = static_cast<int64_t>(rec.block) * bs;
    const int64_t file_size = os_size(f->handle);
    if (file_size >= at + rec.length && os_read_at(f->handle, disk, at, rec.length) != 0) return true;
    if (blk_fcounter(disk) == copy.fcounter) return true;
    for (int i = 0; i < rec.length; ++i) {
        if (record[i] != disk[i] && record[i] != 0) return true;
    }
    return false;
}

// Flags a commit period cannot change: how the file is enciphered.
constexpr uint16_t kFixedFlags = DA_CRYP | DA_PSW | DA_CRYP0;

// Whether the journal's header copy can be the start of a period of this
// file: the same block layout and cipher, a well-formed header, and (within
// the same period) the block count of the last commit, which the file's own
// header keeps until the next commit.
bool copy_fits(const DA_HEADER& copy, const DA_HEADER& file) {
    if (copy.block_size != file.block_size || copy.user_size != file.user_size ||
        copy.blk0_size != DA_HEADER_SIZE || dio_validate_header(copy) != 0)
        return false;
    if ((copy.flags & kFixedFlags) != (file.flags & kFixedFlags)) return false;
    if ((copy.flags & (DA_CRYP | DA_PSW)) != 0 && std::memcmp(copy.cryptkey, file.cryptkey, DA_CRYPTKEY_SIZE) != 0)
        return false;
    // At a period's first change nothing has moved the block count since the
    // last commit (or the open) set the space to it.
    if (copy.space != copy.notused) return false;
    if (copy.fcounter == file.fcounter && copy.space != file.space) return false;
    return true;
}

// The header after the rollback: what the period could change (time,
// counter, free chain, block count, the link to a system journal) comes
// from the copy, everything else stays as the file has it.
DA_HEADER restored_header(const DA_HEADER& file, DA_HEADER copy) {
    DA_HEADER h = file;
    dio_clear_read_bits(copy);
    h.cordt = copy.cordt;
    h.fcounter = copy.fcounter;
    h.freelist = copy.freelist;
    h.notused = copy.notused;
    h.space = copy.space;
    std::memcpy(h.sysj_name, copy.sysj_name, sizeof h.sysj_name);
    h.trans_time = copy.trans_time;
    h.flags = static_cast<uint16_t>((file.flags & ~(DA_LINKED | DA_UNCOMPLETE | DA_WORKING_BITS)) |
                                    (copy.flags & DA_LINKED));
    dio_clear_read_bits(h);
    return h;
}

// Replays the journal open on `jh` into the file. With check_counter the
// file's counter must match the header copy (recovery at open). Nothing is
// written unless the whole journal reads as well formed.
int replay(DAFILE* f, int jh, bool check_counter) {
    const int64_t size = os_size(jh);
    uint8_t head[SJ_HEADER_SIZE];
    if (size < SJ_HEADER_SIZE || !read_exact(jh, size, 0, head, SJ_HEADER_SIZE)) return -132;
    const bool magic = (head[0] == 'S' && head[1] == 'J') || (head[0] == 'J' && head[1] == 'S');
    if (!magic || head[2] != SJ_TAG) return -132;
    DA_HEADER copy;
    da_header_decode(head + 4, copy);
    // A journal of another file with the same derived name does not fit; a
    // damaged header copy would become the file's header.
    if (!copy_fits(copy, f->hdr)) return -132;
    if (check_counter) {
        const bool linked_only = (f->hdr.flags & DA_LINKED) != 0 && (f->hdr.flags & DA_UNCOMPLETE) == 0;
        if (f->hdr.fcounter != copy.fcounter && !(linked_only && f->hdr.fcounter == copy.fcounter + 1))
            return -135;
    }
    const int bs = f->hdr.block_size;
    int rc = walk_records(jh, size, copy, [](const Record&) { return 0; });
    if (rc < 0) return rc;
    uint8_t* block = dio_scratch();
    uint8_t disk[DA_MAX_BLOCK];
    rc = walk_records(jh, size, copy, [&](const Record& rec) {
        if (rec.last && !last_record_needed(f, jh, rec, copy, block, disk)) return 0;
        // The rest of a written-back block is zeros.
        std::memset(block, 0, static_cast<size_t>(bs));
        if (os_read_at(jh, block, rec.data_at, rec.length) != 0) return -132;
        if (os_write_at(f->handle, block, static_cast<int64_t>(rec.block) * bs, bs) != 0) return -133;
        return 0;
    });
    std::memset(block, 0, static_cast<size_t>(bs));
    std::memset(disk, 0, sizeof disk);
    if (rc < 0) return rc;
    // The restored blocks and the old length are durable before the header
    // that declares the file clean again: a replay cut short before that
    // leaves the UNCOMPLETE mark, and the next open replays again.
    if (os_truncate(f->handle, copy.notused, bs) < 0 || os_flush(f->handle) != 0) return -133;
    const uint16_t keep = f->hdr.flags & (DA_RDONLY | DA_REMOTE | DA_RECOVER_LINK);
    const DA_HEADER before = f->hdr;
    f->hdr = restored_header(f->hdr, copy);
    if (dio_write_header(f) != 0 || os_flush(f->handle) != 0) {
        f->hdr = before;
        return -133;
    }
    f->hdr.flags |= keep;
    return 0;
}

// The recovery question; 0 for yes, -136 for no.
int ask_recovery(const DAFILE* f) {
    if (eng_flag(Q7FLAG_RECOVER_NO_ASK)) return eng_flag(Q7FLAG_RECOVER_REFUSE) ? -136 : 0;
    char text[OS_PATH_BUF + 64];
    if (msg_read_cfg() == 'R') {
        // "Восстанавливать файл '%s'? " in code page 866, the engine's own.
        std::snprintf(text, sizeof text, "\x82\xAE\xE1\xE1\xE2\xA0\xAD\xA0\xA2\xAB\xA8\xA2\xA0\xE2\xEC \xE4\xA0\xA9\xAB '%s'? ",
                      f->name);
    } else {
        std::snprintf(text, sizeof text, "Recover file '%s'? ", f->name);
    }
    return ui().yes_no(UiQuestion::Recovery, "ZEPA", text) == 1 ? 0 : -136;
}

int rollback_open_file(DAFILE* f, uint32_t time, const char* via_journal) {
    if ((f->hdr.flags & DA_NOSJ) != 0) return -134;
    if ((f->hdr.flags & DA_RDONLY) != 0) {
        const int rc = dio_reopen_rw(f);
        if (rc < 0) return rc;
    }
    if ((f->hdr.flags & DA_UNCOMPLETE) == 0) {
        if ((f->hdr.flags & DA_LINKED) == 0) return 0;
        if (time != 0 && time != f->hdr.trans_time) return -138;
        // A listed file follows only the journal that lists it.
        if (via_journal != nullptr && std::strcmp(f->hdr.sysj_name, via_journal) != 0) return -138;
    }
    int rc = ask_recovery(f);
    if (rc < 0) return rc;
    char name[OS_PATH_BUF];
    if (sj_undo_name(f, name) != 0) return -116;
    const int jh = os_open(name, OS_READ);
    if (jh < 0) return -131;
    rc = replay(f, jh, true);
    os_close(jh);
    if (rc == 0) os_unlink(name);
    return rc;
}

int rollback_prompt(DAFILE* f, uint32_t time, const char* via_journal) {
    bool opened_here = false;
    if (f->handle < 0) {
        const int rc = dio_read_header(f, 'o', 0, nullptr, true, nullptr);
        if (rc < 0) return rc;  // reported by the header read
        opened_here = true;
    }
    const int rc = rollback_open_file(f, time, via_journal);
    if (opened_here) {
        os_close(f->handle);
        f->handle = -1;
    }
    if (rc < 0 && !(rc == -138 && via_journal != nullptr)) dio_report(f, rc);
    return rc;
}

// The control block of a local file open in this process, or null.
const DAFILE* open_in_process(const char* name) {
    for (DAFILE* g = dio_first_file(); g != nullptr; g = g->next) {
        if (!dio_is_remote(g) && std::strcmp(g->name, name) == 0) return g;
    }
    return nullptr;
}

// Steps 3..5 of the check on the system journal open on `jh`.
int check_journal(DAFILE* f, int jh, const char* journal_name) {
    const int64_t size = os_size(jh);
    uint8_t head[SYSJ_HEADER_SIZE];
    SYSJ_HEADER_INFO info;
    if (!read_exact(jh, size, 0, head, SYSJ_HEADER_SIZE) || sysj_parse_header(head, info) != 0)
        return dio_report(f, -137);
    if (info.state == ' ' || info.state == '-') return 0;
    if (info.state != '+' && info.state != '=') return dio_report(f, -137);
    const bool first_open = (f->hdr.flags & DA_RECOVER_LINK) != 0;
    if (!first_open && f->hdr.trans_time != info.time) return 0;
    if (info.state == '=') {
        // Only the server can tell whether it committed: while it holds the
        // acknowledgement its side did not, and the local files go back too;
        // once it is gone the server committed, and so do the local files.
        if (dio_rmt_ops == nullptr || dio_rmt_ops->trans_ack == nullptr) return dio_report(f, -124);
        const int held = dio_rmt_ops->trans_ack(info.server, info.time);
        if (held < 0) return dio_report(f, held);
        if (held == 0) return 0;
    }
    // A listed file whose rollback the user refused (or failed in this
    // process) still holds its half of the transaction: the journal then
    // stays unfinished, so that the question comes again at the next open.
    bool refused = false;
    for (int64_t at = SYSJ_HEADER_SIZE;; at += SYSJ_LINE_SIZE) {
        uint8_t line[SYSJ_LINE_SIZE];
        if (!read_exact(jh, size, at, line, SYSJ_LINE_SIZE)) return dio_report(f, -137);
        const char kind = static_cast<char>(line[0]);
        if (kind == ' ' || kind == '-' || kind == '=') continue;
        if (kind == '*') {
            if (refused) return 0;
            head[3] = ' ';  // the journal that was read is clean now
            if (os_write_at(jh, head, 0, SYSJ_HEADER_SIZE) != 0 || os_flush(jh) != 0) return dio_report(f, -112);
            return 0;
        }
        if (kind != '+') return dio_report(f, -137);
        char name[OS_PATH_BUF];
        int n = 0;
        while (n < 77 && line[1 + n] >= '!') {
            name[n] = static_cast<char>(line[1 + n]);
            ++n;
        }
        name[n] = '\0';
        int rc = 0;
        if (std::strcmp(name, f->name) == 0) {
            rc = rollback_prompt(f, info.time, nullptr);
        } else if (const DAFILE* g = n == 0 ? nullptr : open_in_process(name)) {
            // An open file is not rolled back under its opener. One whose own
            // rollback failed still holds its half of the transaction.
            if (g->rollback_failed != 0) refused = true;
            continue;
        } else if (n == 0 || os_exist(name) != 0) {
            continue;
        } else {
            DAFILE other = *f;
            std::memcpy(other.magic, DAFILE_MAGIC, 4);
            std::snprintf(other.name, sizeof other.name, "%s", name);
            other.handle = -1;
            other.sj_handle = -1;
            other.first_buf = -1;
            other.track = nullptr;
            other.next = nullptr;
            other.hdr = DA_HEADER{};
            rc = rollback_prompt(&other, info.time, journal_name);
            // A listed file that is not part of this transaction, or whose
            // rollback the user refused, does not block this open.
            if (rc == -136) refused = true;
            if (rc == -138 || rc == -136) rc = 0;
        }
        if (rc < 0) return rc;
    }
}

}  // namespace

int sj_rollback_prompt(DAFILE* f, uint32_t time) { return rollback_prompt(f, time, nullptr); }

int sj_rollback(DAFILE* f) {
    if ((f->hdr.flags & DA_NOSJ) != 0) return dio_report(f, -134);
    dio_drop_blocks(f, DA_ALL_BLOCKS);
    if (dio_is_remote(f)) {
        f->hdr.flags &= static_cast<uint16_t>(~DA_CHANGED);
        return 0;
    }
    const uint16_t deferred = f->hdr.flags & DA_DEFERRED;
    int rc = 0;
    if (f->sj_handle >= 0 && (f->hdr.flags & DA_RESET_SJ) == 0) {
        rc = replay(f, f->sj_handle, false);
    } else if (f->sj_failed && (f->hdr.flags & DA_CHANGED) != 0) {
        // A failed journal write closed the journal in mid-period; what it
        // holds up to its last whole record covers every block the period
        // may have changed on disk, and the header still has to go back.
        char name[OS_PATH_BUF];
        const int jh = sj_undo_name(f, name) == 0 ? os_open(name, OS_READ) : -1;
        rc = jh < 0 ? -131 : replay(f, jh, false);
        if (jh >= 0) os_close(jh);
        if (rc == 0) f->sj_failed = false;  // the next change starts a new journal
    }
    if (rc < 0) {
        // Half of the period may be back: nothing of this file may be read or
        // committed any more; the journal and the UNCOMPLETE mark on disk
        // stay for the recovery at the next open.
        f->rollback_failed = rc;
        return dio_report(f, rc);
    }
    f->hdr.flags |= deferred;
    f->hdr.flags &= static_cast<uint16_t>(~(DA_CHANGED | DA_UNCOMPLETE));
    f->hdr.flags |= DA_RESET_SJ;
    return 0;
}

int sj_recover_check(DAFILE* f) {
    if ((f->hdr.flags & DA_UNCOMPLETE) != 0) return sj_rollback_prompt(f, 0);
    const bool first_open = (f->hdr.flags & DA_RECOVER_LINK) != 0;
    if (first_open) return check_journal(f, sysj_handle(), sysj_name());
    if ((f->hdr.flags & DA_LINKED) == 0) return 0;
    const char* journal = f->hdr.sysj_name;
    // The header names the journal; only a system journal is followed.
    if (!sysj_is_journal_name(journal)) return 0;
    int jh = -1;
    bool own = false;
    if (sysj_handle() >= 0 && std::strcmp(journal, sysj_name()) == 0) {
        jh = sysj_handle();
        own = true;
    } else {
        jh = os_open(journal, OS_READWRITE);
        if (jh < 0) {
            // A journal that another process holds cannot be read now; it
            // may still ask for this file's rollback, so the file is not
            // taken as committed. Without a journal no transaction was left
            // unfinished.
            if (os_last_errno() == EWOULDBLOCK && os_exist(journal) == 0) return dio_report(f, -104, 2);
            return 0;
        }
    }
    const int rc = check_journal(f, jh, journal);
    if (!own) os_close(jh);
    return rc;
}

}  // namespace zepa
