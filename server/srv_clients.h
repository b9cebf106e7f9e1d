// The client table (SRV_CLIENT) and the state of the server thread's loop.
//
// 240 slots, of which the first `srv_slot_count()` are used. Only the server
// thread touches them. A slot names its connection by the I/O thread's
// serial (`conn`), never by a pointer.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <vector>

namespace zepa::srv {

constexpr int kMaxSlots = 240;

enum ClientFlags : int {
    CF_IN_USE = 0x01,
    CF_SENDING = 0x02,
    CF_RECV_ARMED = 0x04,
    CF_TRANS_QUEUED = 0x10,
    CF_TRANS_HELD = 0x20,
    CF_TRANS_WRITES = 0x40,
    CF_ASK_DISCONNECT = 0x100,
};

enum SrvEndReason : int {
    END_SESS = 1, END_IDLE = 2, END_DISCONNECT = 3, END_DUPL = 4, END_STOP = 5, END_OPER = 6,
};

struct SRV_CLIENT {
    char name[16];
    uint8_t station[6];
    int flags = 0;
    uint8_t connect_time[3] = {};
    int32_t messg = 0, sent = 0, recv = 0;
    int operation = 0;
    char status = '0';
    int user_index = -1;
    int transport = 0;  // 2: TCP, 3: local pipes
    uint32_t conn = 0;
    sockaddr_in peer {};
    std::vector<uint8_t> buffer;  // the client buffer size; requests and replies
    size_t received = 0;          // bytes of the request in hand
    uint64_t last_activity = 0;
    uint8_t idle_overflow = 0;
};

SRV_CLIENT& srv_client(int slot);
int srv_slot_count();
int srv_connected_count();
size_t srv_buffer_size();
void srv_clients_init(int slots, size_t buffer_size);

// The request in hand (Parts of the dispatch read it through these).
int srv_current_slot();
// Acts for another slot (the end of a connection, in-process tests).
void srv_current_slot_set(int slot);

// Sends a reply of `length` bytes from the current slot's buffer; the next
// request is read after it unless the server is stopping.
void srv_reply(size_t length);
// Ends a connection with its logged reason. 0, or 0 for a slot not in use.
int srv_session_end(int slot, int reason);
void srv_slots_recount();

// The run flag: cleared by SetS, the stop time and the stop signals.
void srv_stop();
bool srv_running();

// 55 ms ticks, 64 bits: they never wrap.
uint64_t srv_ticks();

// Runs the loop until the server stops; every connection then ends with
// reason 5.
void srv_loop();

}  // namespace zepa::srv
