// The client's side of the acknowledgement of a two-phase commit: recording
// it on the transaction's connection before the local commit (tEnd 'i'),
// and asking a server after a crash whether it still holds it (tAck).
#pragma once

#include <cstdint>

namespace zepa {

// tEnd 'i' on an open connection: 0 or the server's or transport's error.
int rmt_trans_acknowledge(int connection, int32_t journal_time);
// Connects to `server`, asks, drops the reference: 1 when the server still
// holds this client's acknowledgement for that time (its remote commit did
// not happen), 0 when not, or a negative error.
int rmt_trans_ack(const char* server, int32_t journal_time);

}  // namespace zepa
