// The two command entries of a description (read and write) and their chain
// runner: a move over the path stack, then an action of the side's table.
#include <cstdio>
#include <cstring>

#include "ddt.h"
#include "tree_engine.h"

namespace zepa {
namespace {

// These are the actions ddt_write refuses on a read-only description. Other actions pass there,
// because ddt_write_action hands what it does not know to the read table.
bool is_change(int act) {
    return act == Upd_Vrt || act == Wrt_Vrt || act == Del_Vrt || act == Ers_Vrt || act == Cpy_Vrt ||
           act == Cpy_Dat || act == Mov_Vrt;
}

int check_and_store(DDTCB* d, int nav, int act, int key_type, void* key, int data_type, void* data, int mask,
                    int first_nav) {
    // All checks come before the first store, so a rejected command leaves d->cmd as the last
    // accepted one set it.
    if (!ddt_magic_ok(d)) {
        ddt_report(2, DE_HANDLE, nullptr);
        return DE_HANDLE;
    }
    int rc = 0;
    if (nav < first_nav || nav > 21) {
        rc = DE_MOVE;
    } else if (act < 24 || act > 50) {
        // In mask, bit 1 says a key is given and bit 2 that data is. If the move needs the key and
        // the action the data, mask 1 leaves 3 & ~1 = 2 and the command is refused.
        rc = DE_OP;
    } else if (((tree_op_required(nav) | tree_op_required(act)) & ~mask) != 0) {
        rc = DE_NO_ARG;
    }
    if (rc < 0) {
        ddt_report(2, rc, d);
        return rc;
    }
    TREE_REQ& c = d->cmd;
    // The reset also drops a next link kept from an earlier chain; run() would otherwise follow
    // it.
    c = TREE_REQ{};
    c.nav = static_cast<uint8_t>(nav);
    c.act = static_cast<uint8_t>(act);
    c.key_type = static_cast<uint8_t>(key_type);
    c.key = (mask & 1) != 0 ? key : nullptr;
    c.data_type = static_cast<uint8_t>(data_type);
    c.data = (mask & 2) != 0 ? data : nullptr;
    return 0;
}

int run(DDTCB* d, TREE_REQ* first, bool write) {
    DdtModule& m = ddt();
    int rc = 0;
    // A transaction that began, ended or was broken since the last command
    // may have rolled the file back under the cache: it starts afresh.
    const char trans = tree_file(d->vh)->trans_state;
    if (trans != d->seen_trans) {
        ddt_cache_reset(d);
        d->seen_trans = trans;
    }
    for (TREE_REQ* c = first; c != nullptr; c = c->next) {
        m.cur = d;
        m.write_pos = 0;
        // Moves and actions read their key and data from d->cmd, so each command of a chain is
        // copied there before it runs.
        if (&d->cmd != c) d->cmd = *c;
        // Taken before the vertex's type overwrites data_type below.
        m.trace_letter = c->data_type;
        rc = ddt_move(d, c->nav);
        // A move that ends off a vertex still returns 0, so the action runs then too and must
        // check the top's state itself.
        if (rc >= DE_INVALID) rc = write ? ddt_write_action(d, c->act) : ddt_read_action(d, c->act);
        const DDT_SLOT* s = ddt_cur_slot(d);
        if (s != nullptr) c->data_type = s->rec.type;
        // The state left on the top becomes the result: state 4 gives -12. Errors below -13 are
        // kept.
        if (rc >= -13 && d->top != nullptr && d->top->state != PS_ON) rc = -(d->top->state + 8);
        if (d->trace != 0) ddt_trace(d, c, rc);
        if (rc < DE_INVALID) break;
    }
    (write ? m.write_rc : m.read_rc) = rc;
    if (rc < 0) {
        // A key that a move missed is reported in preference to that of the chain's first command.
        tree_report_register_key(m.have_remembered ? &m.remembered : first);
        ddt_report(1, rc, d);
    }
    return rc;
}

}  // namespace

int ddt_read(DDTCB* d, int nav, int act, int key_type, void* key, int data_type, void* data, int mask) {
    // Moves start at 1 here, which admits the path rebuild; ddt_write starts at 3.
    const int rc = check_and_store(d, nav, act, key_type, key, data_type, data, mask, 1);
    return rc < 0 ? rc : ddt_read_run(d, &d->cmd);
}

int ddt_write(DDTCB* d, int nav, int act, int key_type, void* key, int data_type, void* data, int mask) {
    int rc = check_and_store(d, nav, act, key_type, key, data_type, data, mask, 3);
    if (rc < 0) return rc;
    if (is_change(act) && (d->read_only != 0 || d->vh->read_only != 0)) {
        // A description opened for reading never writes, even through tree
        // handles that a writable description of the same file shares.
        ddt_report(2, DE_READ_ONLY, d);
        return DE_READ_ONLY;
    }
    return ddt_write_run(d, &d->cmd);
}

int ddt_read_run(DDTCB* d, TREE_REQ* cmd) {
    // Otherwise a failure in this chain could be reported with a key missed in an earlier one.
    ddt().have_remembered = false;
    return run(d, cmd, false);
}

int ddt_write_run(DDTCB* d, TREE_REQ* cmd) {
    ddt().have_remembered = false;
    return run(d, cmd, true);
}

int ddt_read_action(DDTCB* d, int op) {
    switch (op) {
    // Code 24 is a move without an action.
    case 24: return 0;
    case Rd_Vrt: {
        const int rc = ddt_rd_key(d);
        return rc < 0 ? rc : ddt_rd_dat(d);
    }
    case Rd_Key: return ddt_rd_key(d);
    case Rd_Dat: return ddt_rd_dat(d);
    case Dup_Prc: return ddt_dup_prc(d, static_cast<DDTCB**>(d->cmd.data));
    case Rem_Cpy: return ddt_rem_cpy(d, static_cast<DDTCB**>(d->cmd.data));
    case Sav_Prc: return ddt_sav_prc(d);
    case Rst_Prc: return ddt_rst_prc(d);
    default: return DE_MOVE;
    }
}

int ddt_write_action(DDTCB* d, int op) {
    switch (op) {
    case Upd_Vrt: return ddt_upd_vrt(d);
    case Wrt_Vrt: return ddt_wrt_vrt(d);
    case Del_Vrt:
    case Ers_Vrt: return ddt_del_vrt(d);
    case Cpy_Vrt:
    case Mov_Vrt: return ddt_cpy_vrt(d, op);
    case Cpy_Dat: return ddt_cpy_dat(d);
    default: return ddt_read_action(d, op);
    }
}

}  // namespace zepa
