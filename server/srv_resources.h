// The server's resource table: 1024 named 32-byte values with an open count
// and a lock, kept in memory only. The request handlers RsOp..RsWr answer
// with the fixed 50-byte resource message; Rsrs is the administrator's
// command on a resource named in full.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zepa::srv {

constexpr int kResEntries = 1024;
constexpr size_t kResMsgSize = 50;

void srv_req_rsop(uint8_t* msg, size_t received);
void srv_req_rscl(uint8_t* msg, size_t received);
void srv_req_rslk(uint8_t* msg, size_t received);
void srv_req_rsuk(uint8_t* msg, size_t received);
void srv_req_rsck(uint8_t* msg, size_t received);
void srv_req_rsrd(uint8_t* msg, size_t received);
void srv_req_rswr(uint8_t* msg, size_t received);

// PCmd Rsrs: 16 when done, -1 no such resource, -2 a bad action letter.
int srv_pcmd_rsrs(uint8_t* msg, size_t received, size_t size);

// The count of entries in use.
int srv_res_in_use();
// The 16-byte name of entry i into out; false when the entry is free.
bool srv_res_name(int i, uint8_t out[16]);
// A connection ends: every entry its slot holds locked is unlocked; its
// opens stay counted.
void srv_res_release_slot(int slot);
// Empties the table (start and stop of the server).
void srv_res_reset();

}  // namespace zepa::srv
