// The transaction requests of the server thread: tBeg, tEnd and tAck, the
// scheduling pass that the loop runs after a message, and the start-up and
// shutdown of the acknowledgement file.
//
// The service works on the DA table installed with srv_trans_set_files;
// until one is installed no DA file is open, so every tBeg that names a
// remote file is answered -180.
#pragma once

#include <cstddef>
#include <cstdint>

#include "srv_trans.h"

namespace zepa::srv {

// 0, or -1 when the acknowledgement file is damaged (logged "Bad ACK file").
int srv_trans_tables_init();
void srv_trans_tables_free();
void srv_trans_set_files(SrvTransFiles* files);
SrvTrans& srv_trans();

void srv_req_tbeg(uint8_t* msg, size_t n);
void srv_req_tend(uint8_t* msg, size_t n);
void srv_req_tack(uint8_t* msg, size_t n);

// One scheduling pass when the queue may have become answerable: the slot
// answered (its reply is to be sent by the caller), or -1.
int srv_trans_schedule_pending(size_t* reply_length);
// The end of a connection: out of the queue without an answer, and a held
// transaction broken.
void srv_trans_session_end(int slot);

int srv_ack_find(const char* client, int32_t time);
int srv_ack_add(const char* client, int32_t time);

}  // namespace zepa::srv
