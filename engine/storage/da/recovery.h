// Crash recovery from the undo journal, and the check of the system journal.
//
// A file left UNCOMPLETE, or LINKED to a transaction whose system journal
// shows an unfinished local commit, is rolled back at its next open: the
// journal's block images are written back, the header of the period's start
// is restored and the file is cut to its old length. Before that the user is
// asked (engine flag 0x40 answers yes in advance, 0x40 with 0x80 no). A
// transaction break replays the same way without asking.
#pragma once

#include <cstdint>

#include "dafile.h"

namespace zepa {

// The recovery rollback of one file, with the question. `time` is the
// journal time of the transaction that asks for it, or 0. A control block
// without an open handle is opened for the rollback and closed after it.
int sj_rollback_prompt(DAFILE* f, uint32_t time);
// The rollback of a transaction break: no question, the journal stays.
int sj_rollback(DAFILE* f);
// The check that runs on every header read, and once on the process's own
// system journal at the first open (a control block marked DA_RECOVER_LINK).
int sj_recover_check(DAFILE* f);

}  // namespace zepa
