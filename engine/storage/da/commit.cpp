// Commit points, close, the journal switch and the shutdown of DA files.
//
// Durability order of a commit: the period's dirty blocks are written and
// flushed first, then the header that declares them committed is written and
// flushed. A crash before the header is durable leaves the UNCOMPLETE mark
// (written before the first block of the period), so the next open rolls the
// file back to the previous commit; after it, the file holds the new commit.
#include <climits>
#include <cstring>

#include "block_cache.h"
#include "cry_ops.h"
#include "engine_params.h"
#include "rmt_ops.h"
#include "sys_journal.h"
#include "undo_journal.h"

namespace zepa {

DAFILE*& dio_file_list_head();

namespace {

// A file on a server: its dirty blocks go out only in the forced commits of
// a transaction end; the server writes the header when it commits.
int commit_remote(DAFILE* f, int* counter, bool forced) {
    if (forced) {
        const int rc = dio_write_file_buffers(f);
        if (rc < 0) return rc;
    }
    os_time(&f->hdr.cordt);
    f->hdr.fcounter += 1;
    f->hdr.flags &= static_cast<uint16_t>(~(DA_CHANGED | DA_UNCOMPLETE));
    f->hdr.space = f->hdr.notused;
    if (counter != nullptr && !forced) *counter = f->hdr.fcounter;
    return 0;
}

int commit_file(DAFILE* f, int* counter, bool ignore_deferred) {
    if (f == nullptr || std::memcmp(f->magic, DAFILE_MAGIC, 4) != 0) return dio_error(-119);
    if (f->trans_state == 'Z') return dio_report(f, -147);
    // A header written now would declare a half rolled-back file clean.
    if (f->rollback_failed != 0) return dio_report(f, f->rollback_failed);
    // Linux marks the pages of a failed flush clean, and a later flush
    // reports no error: a retried commit would declare blocks durable that
    // never reached the disk.
    if (f->flush_failed) return dio_report(f, -112);
    if ((f->hdr.flags & DA_DEFERRED) != 0 && !ignore_deferred) return 0;
    const bool forced = counter != nullptr && (*counter == DA_COMMIT_FORCED || *counter == DA_COMMIT_LINKED);
    if ((f->trans_state == 'r' || f->trans_state == 'w') && !forced) return 0;
    if ((f->hdr.flags & DA_CHANGED) == 0) {
        if (counter != nullptr && !forced) *counter = f->hdr.fcounter;
        return 0;
    }
    if (f->hdr.fcounter == INT32_MAX) return dio_report(f, -125);  // no counter left to store
    if (dio_is_remote(f)) return commit_remote(f, counter, forced);
    int rc = dio_write_file_buffers(f);  // reports its own failure
    if (rc < 0) return rc;
    if (dio_flush_file(f) != 0) return dio_report(f, -112);
    const DA_HEADER before = f->hdr;
    os_time(&f->hdr.cordt);
    f->hdr.fcounter += 1;
    f->hdr.flags &= static_cast<uint16_t>(~(DA_CHANGED | DA_UNCOMPLETE));
    f->hdr.space = f->hdr.notused;
    if (counter != nullptr && *counter == DA_COMMIT_LINKED) {
        f->hdr.flags |= DA_LINKED;
        std::memset(f->hdr.sysj_name, 0, sizeof f->hdr.sysj_name);
        std::strncpy(f->hdr.sysj_name, sysj_name(), sizeof f->hdr.sysj_name - 1);
    }
    rc = dio_write_header(f);
    if (rc == 0) dio_track_event(f, DA_EV_WRITE, 0, f->hdr.fcounter, 0);
    if (rc == 0 && dio_flush_file(f) != 0) rc = -112;
    if (rc < 0) {
        // The stored header may be the old one, the new one or torn; the
        // UNCOMPLETE mark written before the first block stays unless the new
        // one landed whole, so the next open rolls back or finds the commit.
        f->hdr = before;
        f->hdr.flags &= static_cast<uint16_t>(~DA_UNCOMPLETE);
        return dio_report(f, -112);
    }
    if (!forced) dio_track_event(f, DA_EV_COMMIT, 0, f->hdr.fcounter, 0);
    f->hdr.flags |= DA_RESET_SJ;
    f->sj_failed = false;  // the committed file needs no old images any more
    f->blocks_out = false;  // the stored header is clean again
    if (counter != nullptr && !forced) *counter = f->hdr.fcounter;
    return 0;
}

void unlink_file(DAFILE* f) {
    for (DAFILE** p = &dio_file_list_head(); *p != nullptr; p = &(*p)->next) {
        if (*p == f) {
            *p = f->next;
            return;
        }
    }
}

void free_file(DAFILE* f) {
    if (f->track != nullptr) os_free(f->track);
    f->track = nullptr;
    std::memset(f->magic, 0, 4);
    cry_wipe_key(f);
    os_free(f);
}

// The last close of a committed file: its journal goes, the file is cut to
// its blocks.
int dio_final_close(DAFILE* f) {
    if (dio_is_remote(f)) {
        // Without the remote table (q7NetOff) the connection is gone, and
        // with it the file on the server: only this side is left to close.
        const int rc = dio_rmt_ops != nullptr ? dio_rmt_ops->close(f) : -124;
        f->handle = -1;
        return rc < 0 ? dio_report(f, rc) : 0;
    }
    int rc = 0;
    bool header_written = false;
    if ((f->hdr.flags & DA_LINKED) != 0 && (f->hdr.flags & DA_RDONLY) == 0) {
        f->hdr.flags &= static_cast<uint16_t>(~DA_LINKED);
        rc = dio_write_header(f);
        if (rc == 0 && dio_flush_file(f) != 0) rc = -112;
        if (rc < 0) dio_report(f, rc);
        header_written = rc == 0;
    }
    if (rc == 0) sj_close_delete(f);
    // Only a file changed in this open is cut: the length of one that was
    // not is left alone, even when a damaged header undercounts its blocks.
    if ((f->hdr.flags & DA_RDONLY) == 0 && f->modified && rc == 0) {
        if (os_truncate(f->handle, f->hdr.notused, f->hdr.block_size) < 0) rc = dio_report(f, -113);
    }
    if (os_close(f->handle) != 0 && rc == 0) rc = dio_report(f, -107);
    f->handle = -1;
    if (f->sj_handle >= 0) os_close(f->sj_handle);
    f->sj_handle = -1;
    if (header_written) dio_track_event(f, DA_EV_WRITE, 0, f->hdr.fcounter, 0);
    dio_track_event(f, DA_EV_CLOSE, rc, f->hdr.fcounter, 0);
    return rc;
}

}  // namespace

int dio_commit(int* err, DAFILE* f, int* counter) {
    const int rc = commit_file(f, counter, false);
    dio_set_last_result(rc);
    if (err != nullptr) *err = rc;
    return rc;
}

int dio_close(int* err, DAFILE* f, int* counter) {
    int dummy = 0;
    if (err == nullptr) err = &dummy;
    if (!dio_file_valid(f)) {
        *err = dio_error(-119);
        return *err;
    }
    int tx = 0;
    if (dio_trans_hooks.active != nullptr && dio_trans_hooks.active() &&
        (f->trans_access == 'w' || (f->trans_access == 'r' && f->open_count == 1))) {
        tx = dio_report(f, -143, 43);
        if (dio_trans_hooks.end_for_close != nullptr) dio_trans_hooks.end_for_close(f);
    }
    int rc = commit_file(f, counter, true);
    if (--f->open_count > 0) {
        dio_track_event(f, DA_EV_CLOSE, rc, f->hdr.fcounter, 0);
        *err = rc < 0 ? rc : tx;
        return *err;
    }
    if (rc == 0) {
        rc = dio_final_close(f);
    } else {
        // The commit failed: keep the undo journal and the file's length, so
        // that the next open rolls the file back to its last commit.
        if (f->sj_handle >= 0) os_close(f->sj_handle);
        f->sj_handle = -1;
        os_close(f->handle);
        f->handle = -1;
        dio_track_event(f, DA_EV_CLOSE, rc, f->hdr.fcounter, 0);
    }
    dio_drop_blocks(f, DA_ALL_BLOCKS);
    if (dio_is_remote(f) && dio_rmt_ops != nullptr) dio_rmt_ops->server_release(f->server);
    unlink_file(f);
    free_file(f);
    *err = rc < 0 ? rc : tx;
    dio_set_last_result(*err);
    return *err;
}

int dio_set_journal(DAFILE* f, bool on) {
    if (!dio_file_valid(f)) return dio_error(-119);
    if (dio_is_remote(f)) return -151;
    if (f->trans_state == 'r' || f->trans_state == 'w') return -143;
    int rc = commit_file(f, nullptr, false);
    if (rc < 0) return rc;
    if (on) {
        f->hdr.flags &= static_cast<uint16_t>(~DA_NOSJ);
    } else {
        f->hdr.flags |= DA_NOSJ;
        sj_close_delete(f);
    }
    rc = dio_write_header(f);
    if (rc == 0 && dio_flush_file(f) != 0) rc = -112;
    if (rc < 0) return dio_report(f, -112);
    return 0;
}

void dio_cleanup() {
    DAFILE* f = dio_file_list_head();
    while (f != nullptr) {
        DAFILE* next = f->next;
        if (std::memcmp(f->magic, DAFILE_MAGIC, 4) == 0) {
            // No commit and no cut: what is on disk stays recoverable.
            if (f->sj_handle >= 0) os_close(f->sj_handle);
            if (f->handle >= 0) os_close(f->handle);
            f->sj_handle = f->handle = -1;
            dio_drop_blocks(f, DA_ALL_BLOCKS);
            free_file(f);
        }
        f = next;
    }
    dio_file_list_head() = nullptr;
    dio_cache_free();
    sysj_reset();
}

}  // namespace zepa
