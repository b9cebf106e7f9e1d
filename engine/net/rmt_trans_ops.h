// The network client's side of a transaction over files on a server: the
// entries of the transaction layer's remote table (TransRemoteOps in
// transaction.h) for the begin (tBeg), the end with its sub-codes (tEnd)
// and the transaction serial of the trace.
//
// The begin names every file of the transaction (a server's file with its
// access letter, a local file by its full name) and every tree on a server
// file with its server process; the grant brings the server's header of
// each file, the cached blocks that other clients changed since this client
// read them (dropped from the cache unwritten) and the cursor of each tree
// with a server process. The end sends the dirty blocks of the server's
// files (WrBl) before the commit request, then the new header fields, the
// list of every block of this server that the cache still holds (so that
// the server can tell at the next grant which of them others changed) and
// the cursors. A break sends that list too, without the changed blocks,
// which the cache drops.
//
// A begin whose grant cannot be applied, and an end that fails before its
// request went out, break the server's side themselves, so that the server
// never keeps the locks of a transaction that this client has given up.
//
// All of it runs under the API lock.
#pragma once

#include <cstdint>

#include "transaction.h"
#include "wire_trans.h"

namespace zepa {

int rmt_trans_begin(const char* server, int connection, int mode, int wait, int count, DAFILE* const* files);
// sub: 'e' commit, 'i' acknowledge with the journal time, 'b' break; -139
// for another. 0 or the server's or the transport's code.
int rmt_trans_end(const char* server, int connection, int sub, uint32_t journal_time);
// The serial of the server's transactions (element 0 of its resource
// "ZPTRACE"), read and locked; 0 when it cannot be had.
long rmt_serial_get(const char* server, int connection);
// Writes the serial read last plus one and unlocks it: 0, or -1 when no
// serial of that server is held.
int rmt_serial_next(const char* server, int connection);
// Closes the serial's resource of a server whose last file closed.
void rmt_serial_forget(const char* server);
// Takes the header fields of a grant (record 4) into the file's header.
void rmt_take_header(DAFILE* f, const wire::TransHeaderFields& h);

// The most blocks a server keeps in its list of one client's cached blocks;
// the cache drops what does not fit, so that nothing it keeps goes stale.
constexpr int kRmtMaxListedBlocks = 320;

}  // namespace zepa
