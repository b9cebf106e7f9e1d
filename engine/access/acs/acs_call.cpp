// The command check of every step export and the Acs error report.
#include <cstdio>

#include "acs.h"
#include "engine_params.h"
#include "trace_sink.h"
#include "tree_engine.h"

namespace zepa {

// Commands pass through acs_call, which refuses bad handles, numbers out of range and absent
// arguments before acs_step sees them, and may replace the result when tree_filter raises access
// flags. Errors go through acs_report, which drops codes outside -1 to -100 and the one currently
// expected. Mode 2 reports without looking at the handle; other modes follow its report setting,
// where 0 is silent and bit 4 adds the vertex name for codes below -14.
void acs_report(int mode, int code, const ACSCB* a) {
    if (code >= 0 || code < -100 || code == eng().expected_error.load()) return;
    if (mode == 2) {
        tree_report(code, 1);
        return;
    }
    if (a == nullptr || a->report == 0) return;
    tree_report(code, a->report);
    if ((a->report & 4) != 0 && code < -14 && !eng_silent()) {
        char name[256] = {};
        if (ddt_vertex_name(acs_ddt_of(a), a->dn, name) >= 0) trc_print("DEBUG", " %s\n", name);
    }
}

int acs_call(const ACS_CALL& c) {
    ACSCB* a = c.acs;
    if (!acs_magic_ok(a)) {
        acs_report(2, AE_HANDLE, nullptr);
        return AE_HANDLE;
    }
    int rc = 0;
    const int move = c.move & 0xFF, action = c.action & 0xFF;
    if (move < 2 || move > 21) {
        rc = AE_MOVE;
    } else if (action < 24 || action > 50) {
        rc = AE_ACTION;
    } else if (action == 25 || action == 39) {
        rc = AE_MOVE;
    } else if (((tree_op_required(move) | tree_op_required(action)) & ~c.mask) != 0) {
        // Required bits absent from the mask remain: a need of 3 with mask 1 leaves 2, so the
        // command is refused.
        rc = AE_NO_ARG;
    } else if (move == 2 && (c.mask & 1) == 0) {
        rc = AE_NO_ARG;  // the attribute code of a jump is its key
    }
    if (rc < 0) {
        if (a->trace != 0) {
            // Traced from a local request, so a->cmd keeps the last command that was accepted.
            TREE_REQ refused{};
            refused.nav = static_cast<uint8_t>(move);
            refused.act = static_cast<uint8_t>(action);
            refused.key_type = static_cast<uint8_t>(c.key_type);
            refused.key = (c.mask & 1) != 0 ? c.key : nullptr;
            acs_trace(rc, a, &refused);
        }
        acs_report(2, rc, a);
        return rc;
    }
    uint8_t nav = static_cast<uint8_t>(move), act = static_cast<uint8_t>(action);
    // The filter takes the move and action by address and may change them, so the command is
    // filled in afterwards.
    const int flags = tree_filter(&nav, &act, a->tree);
    TREE_REQ& cmd = a->cmd;
    cmd = TREE_REQ{};
    cmd.nav = nav;
    cmd.act = act;
    cmd.key_type = static_cast<uint8_t>(c.key_type);
    cmd.key = (c.mask & 1) != 0 ? c.key : nullptr;
    cmd.data_type = static_cast<uint8_t>(c.data_type);
    cmd.data = (c.mask & 2) != 0 ? c.data : nullptr;
    rc = acs_step(a, &cmd);
    // Lower results of the step pass unchanged. Otherwise 0x40 wins over 0x20: flags 0x61 give
    // AE_REMOTE.
    if ((flags & 0x0F) != 0 && rc >= DE_INVALID) {
        rc = (flags & 0x40) != 0 ? AE_REMOTE : (flags & 0x20) != 0 ? AE_READ_TRANS : AE_READ_ONLY;
        acs_report(2, rc, a);
    }
    return rc;
}

}  // namespace zepa
