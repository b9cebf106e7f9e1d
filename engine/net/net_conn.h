// Connections to servers: five slots, one per server name, shared by
// reference count, and the exchange of one request and its reply.
//
// Connection handle: the slot index in the low 4 bits, with 0x4000 when the
// call that returned it opened the connection. A slot index of 5 or more, or
// a slot that is not connected, is -169; -17 means every slot where a close
// function takes it. A transport failure in any exchange closes that slot
// at once (no Abrt) and gives -160; later calls with its handle give -169.
//
// Everything here expects the API lock held.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zepa {

constexpr int kNetSlots = 5;
constexpr int kNetAll = -17;
constexpr int kNetOpened = 0x4000;

// Client name registration (the key NAME of "zpnet.cfg", see net_config.cpp).
int net_register_name(const char* name);
int net_drop_name(const char* name);
const char* net_client_name();  // empty while none is registered
bool net_name_registered();
// Stops the transports unless a name is registered or a slot is connected.
void net_transports_release();

// "zpnet.cfg" (or `file`) along the search path: its key NAME into
// name_out (256 bytes). 0, or -1 when the file or the key is missing.
int net_read_cfg(const char* file, char* name_out);

// A connection to `server` (null: the connected slot of the highest index).
int net_connect(const char* server);
// Drops one reference; see q7netDisConnect.
int net_disconnect(int handle);

// True when the connected server of `handle` runs on this computer (see
// xport_peer_local), so the full names it gives are paths of this one.
bool net_peer_local(int handle);

int net_send(int handle, const void* msg, size_t length);
// Receives one message into buf (size bytes; the rest of buf behind the
// message is zeroed). The byte count or -160.
int net_recv(int handle, void* buf, size_t size);
// One exchange: sends `length` bytes of msg, receives the reply into msg
// (read_size bytes, zero behind what arrived). `received` gets the byte
// count. The result: the reply's i16 at result_at, -176 for a reply that is
// not 0x17 0x42, or the transport's error.
int net_exchange(int handle, uint8_t* msg, size_t length, size_t read_size, size_t* received = nullptr,
                 size_t result_at = 4);
int net_quota(int handle);

// Messages sent to servers since the process started, on every slot: one per
// request (an exchange is one round trip), all of them or those with request
// code `code` (wire::NetReq). Benchmarks and tests read it to count round
// trips and block transfers per operation.
uint64_t net_requests_sent(int code = -1);

// Closes every connection without pausing and forgets the client name (the
// library's detach).
void net_shutdown();

}  // namespace zepa
