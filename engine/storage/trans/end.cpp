// The end and the break of a transaction.
//
// The end of a write transaction commits every changed file. Two or more
// changed local files are committed through the system journal: the journal
// lists them ('+') before the first commit, each commit is linked to it, and
// the journal is marked clean after the last one, so that a crash in between
// rolls all of them back at the next open (recovery.h). A failed end rolls
// back every local file it changed, those already committed included (their
// undo journals still hold the period just committed), and restores the
// trees; the transaction then waits in state 'Z' for an end that commits
// nothing.
#include <cstring>

#include "attach.h"
#include "engine_params.h"
#include "export.h"
#include "recovery.h"
#include "rmt_ops.h"
#include "block_cache.h"
#include "sys_journal.h"
#include "transaction.h"
#include "tree_engine.h"

namespace zepa {
namespace {

// The first tree of the chain that is no duplicate.
TREECB* first_primary() {
    for (TREECB* t = trs().first; t != nullptr; t = t->next_trans) {
        if (t->dup_kind == 0) return t;
    }
    return nullptr;
}

// -140 unless `handle` leads to the first tree or the first primary tree.
int check_handle(void* handle) {
    const TREECB* t = trans_resolve_handle(handle);
    if (t == nullptr || (t != trs().first && t != first_primary())) return -140;
    return 0;
}

int remote_end(int sub) {
    const TransState& s = trs();
    if (trans_rmt_ops == nullptr || trans_rmt_ops->end == nullptr) return -124;
    return trans_rmt_ops->end(s.server, s.connection, sub, s.journal_time);
}

// Journal state reached by the end: 0 not written, '+', '=', ' '.
struct EndProgress {
    char journal = 0;
    bool committed[TRANS_MAX_FILES] = {};
    bool reported = false;  // the failing step reported its code
    bool commit_asked = false;  // the server was asked to commit ('e')
};

// Writes the system journal for the listed files and gives each local file
// the journal time for its linked commit.
int write_journal(bool with_server, EndProgress& p) {
    TransState& s = trs();
    SYSJ_ENTRY lines[TRANS_MAX_FILES];
    for (int i = 0; i < s.nfiles; ++i) {
        const DAFILE* f = s.files[i];
        lines[i] = {dio_is_remote(f) ? '=' : (s.changed[i] ? '+' : '-'), f->name};
    }
    uint32_t time = 0;
    const int rc = sj_write(lines, s.nfiles, with_server ? s.server : nullptr, &time);
    if (rc < 0) return rc;
    p.journal = '+';
    s.journal_time = time;
    for (int i = 0; i < s.nfiles; ++i) {
        if (!dio_is_remote(s.files[i])) s.files[i]->hdr.trans_time = time;
    }
    return 0;
}

int server_commit(EndProgress& p) {
    p.commit_asked = true;
    return remote_end('e');
}

int commit(int counter, EndProgress& p) {
    const int rc = trans_commit_files(counter, p.committed);
    p.reported = rc < 0;
    return rc;
}

int set_journal(char state, EndProgress& p) {
    const int rc = sj_set_state(state);
    if (rc == 0) p.journal = state;
    return rc;
}

// Step 3 of the end for a write transaction.
int end_write(EndProgress& p) {
    const TransState& s = trs();
    int local = 0, remote = 0;
    for (int i = 0; i < s.nfiles; ++i) {
        if (!s.changed[i]) continue;
        if (dio_is_remote(s.files[i])) {
            ++remote;
        } else {
            ++local;
        }
    }
    const bool server = s.server[0] != '\0';
    const bool no_journal = eng_flag(Q7FLAG_NO_SYSJOURNAL);
    int rc = 0;
    if (local == 0) {
        if (remote > 0 || server) rc = server_commit(p);
    } else if (remote == 0) {
        if (local == 1 || no_journal) {
            rc = commit(DA_COMMIT_FORCED, p);
        } else {
            rc = write_journal(false, p);
            if (rc == 0) rc = commit(DA_COMMIT_LINKED, p);
            if (rc == 0) rc = set_journal(' ', p);
        }
        if (rc == 0 && server) rc = server_commit(p);
    } else if (no_journal) {
        rc = commit(DA_COMMIT_FORCED, p);
        if (rc == 0) rc = server_commit(p);
    } else {
        rc = write_journal(true, p);
        if (rc == 0) rc = commit(DA_COMMIT_LINKED, p);
        if (rc == 0) rc = remote_end('i');
        if (rc == 0) rc = set_journal('=', p);
        if (rc == 0) rc = server_commit(p);
        if (rc == 0) rc = set_journal(' ', p);
    }
    return rc;
}

// The server's answer for a commit request whose reply was lost or was an
// error, once the journal says '=': 1 it still holds the acknowledgement
// (its side did not commit), 0 it committed, or a negative code.
int ask_server(const TransState& s) {
    if (dio_rmt_ops == nullptr || dio_rmt_ops->trans_ack == nullptr) return -124;
    return dio_rmt_ops->trans_ack(s.server, s.journal_time);
}

// The server's side of a failed end is not committed, whatever the cache
// holds of it (changed blocks, or blocks already sent for the commit).
void drop_server_blocks() {
    TransState& s = trs();
    trans_release_current();
    for (int i = 0; i < s.nfiles; ++i) {
        DAFILE* f = s.files[i];
        if (!dio_file_valid(f) || !dio_is_remote(f) || f->trans_access != 'w') continue;
        dio_drop_blocks(f, DA_ALL_BLOCKS);
        f->hdr.flags &= static_cast<uint16_t>(~DA_CHANGED);
    }
}

// After a failed end: every changed local file back to the begin. A file
// already committed is replayed from the undo journal that its commit left
// in place. A server that was not yet asked to commit breaks its side, so
// that none of its locks outlive the transaction. Once the server has the
// acknowledgement ('=') only it knows whether it committed: when it says it
// did, the end has succeeded after all (result 0); when it cannot be asked,
// the committed local files refuse every access until their next open asks
// it through the system journal. Returns the end's result.
int roll_back_failed_end(const EndProgress& p, int rc) {
    TransState& s = trs();
    if (s.server[0] != '\0' && !p.commit_asked) remote_end('b');
    if (p.journal == '=') {
        const int held = ask_server(s);
        if (held == 0) {
            sj_set_state(' ');
            return 0;
        }
        drop_server_blocks();
        if (held < 0) {
            for (int i = 0; i < s.nfiles; ++i)
                if (p.committed[i] && dio_file_valid(s.files[i])) dio_refuse_half_undone(s.files[i], rc);
            return rc;
        }
    }
    drop_server_blocks();
    bool all = true;
    for (int i = 0; i < s.nfiles; ++i) {
        DAFILE* f = s.files[i];
        if (!dio_file_valid(f)) continue;
        if (dio_is_remote(f) || !(s.changed[i] || (f->hdr.flags & DA_CHANGED) != 0)) continue;
        if (p.committed[i]) {
            if (f->sj_handle < 0 || (f->hdr.flags & DA_NOSJ) != 0) {
                all = false;
                continue;
            }
            // The commit only marked the journal for a restart; its records
            // are those of the period that is undone now.
            f->hdr.flags &= static_cast<uint16_t>(~DA_RESET_SJ);
        }
        if (sj_rollback(f) < 0) all = false;
    }
    // Every listed file is back: the journal no longer asks for a recovery.
    if ((p.journal == '+' || p.journal == '=') && all) sj_set_state(' ');
    trans_restore_trees();
    return rc;
}

int end_transaction(void* handle, bool check) {
    TransState& s = trs();
    if (s.state == 0) return dio_error(-144);
    if (check && check_handle(handle) < 0) return dio_error(-140);
    trans_trace_word(s.first, "Tr_End");
    EndProgress p;
    int rc = 0;
    if (s.state == 'r') {
        if (s.server[0] != '\0') rc = remote_end('e');
    } else if (s.state == 'w') {
        rc = end_write(p);
        if (rc < 0) rc = roll_back_failed_end(p, rc);
    }
    // State 'Z' commits nothing: the failed end rolled its files back.
    if (rc < 0) {
        s.state = 'Z';
        trans_set_file_states('Z', DA_EV_TRANS_END, rc);
        if (!p.reported) dio_error(rc);
        return rc;
    }
    s.state = 0;
    trans_set_file_states(0, DA_EV_TRANS_END, 0);
    trans_release_trees();
    return 0;
}

}  // namespace

int trans_end(void* handle) { return end_transaction(handle, true); }

int trans_end_for_close() {
    const int rc = end_transaction(nullptr, false);
    if (rc < 0 && trs().state == 'Z') end_transaction(nullptr, false);
    return rc;
}

int trans_break(void* handle) {
    TransState& s = trs();
    if (s.state == 0 || s.state == 'Z') return dio_error(-144);
    if (check_handle(handle) < 0) return dio_error(-140);
    trans_trace_word(s.first, "Tr_Brk");
    trans_release_current();
    int rc = 0;
    bool reported = false;
    if (s.server[0] != '\0') rc = remote_end('b');
    for (int i = 0; i < s.nfiles; ++i) {
        DAFILE* f = s.files[i];
        if (!dio_file_valid(f) || !(s.changed[i] || (f->hdr.flags & DA_CHANGED) != 0)) continue;
        const int r = sj_rollback(f);  // reports its own failure
        if (r < 0 && rc == 0) {
            rc = r;
            reported = true;
        }
    }
    trans_restore_trees();
    if (rc < 0) {
        s.state = 'Z';
        trans_set_file_states('Z', DA_EV_TRANS_BREAK, rc);
        if (!reported) dio_error(rc);
        return rc;
    }
    s.state = 0;
    trans_set_file_states(0, DA_EV_TRANS_BREAK, 0);
    trans_release_trees();
    return 0;
}

}  // namespace zepa

ZEPA_EXPORT int q7TransEnd(void* handle) {
    zepa::ApiLock lock;
    return zepa::guard_export([&] { return zepa::trans_end(handle); }, -199);
}

ZEPA_EXPORT int q7TransBreak(void* handle) {
    zepa::ApiLock lock;
    return zepa::guard_export([&] { return zepa::trans_break(handle); }, -199);
}
