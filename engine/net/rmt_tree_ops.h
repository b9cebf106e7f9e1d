// The network client's side of trees on server files: the one table of the
// transaction layer's remote operations (TransRemoteOps, transaction.h) and
// the three entries that belong to trees.
//
// A tree opened on a server file has a process there (OPrc): the server's
// copy of its cursor between transactions. A duplicate made outside a
// transaction gets a process copied from its source's; a close or release
// ends it (CPrc). While a tree changes blocks inside a write transaction,
// the tree engine hands every cursor correction to `rmt_stack_ops`, which
// collects them in one batch and sends it (CStk) when the next record does
// not fit or when the transaction's end asks for what is pending (type 0).
// The server applies them to the processes of the other clients on the
// file.
//
// A tree is named on the wire by its identity, a 32-bit number that this
// table gives it at its first OPrc and takes back at its CPrc; a number that
// names no live tree of this process finds nothing.
//
// All of it runs under the API lock.
#pragma once

#include <cstdint>

#include "q7zepa32.h"

namespace zepa {

// Slot 12: opens the tree's process (flag 0) or one duplicated from the
// process of `source` (flag 1); the handle goes into tree->server_cursor.
int rmt_process(TREECB* tree, TREECB* source, int flag);
// Slot 13: closes the tree's process (0 at once when it has none).
int rmt_process_close(TREECB* tree);
// Slot 11: appends one cursor-correction record (kind 1..6) to the batch,
// sending the batch first when the record does not fit; kind 0 only sends
// what is pending. Kinds 1..5 take the tree engine's payload bytes, kind 6
// a TreePathNote (tree_engine.h). -199 for another kind.
int rmt_stack_ops(int kind, TREECB* tree, void* data);
// Drops the pending records unsent (the break of a transaction).
void rmt_batch_reset();
// Bytes of records waiting in the batch.
int rmt_batch_pending();

// The wire identity of a tree (0 while it has none) and the tree of an
// identity (null when it names none).
int32_t rmt_tree_identity(const TREECB* tree);
TREECB* rmt_tree_of_identity(int32_t identity);

// Installs the table into the transaction layer (with the DA layer's
// remote table, rmt_install); removes it.
void rmt_tree_install();
void rmt_tree_remove();

}  // namespace zepa
