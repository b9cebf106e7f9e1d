// Client transports: a table of connection slots that carry one message at a
// time to a server and back.
//
// TCP is the transport built here: a stream socket to the server name read
// as a dotted IPv4 address or looked up as a host name, at the port of
// engine parameter 17/18 (0 switches TCP off). Each message travels behind
// the two-byte big-endian length that counts itself (wire_frame.h).
// Connecting is bounded by kConnectTimeoutMs and every receive by the
// receive time-out, so no call waits without end under the API lock.
//
// Before TCP the connect tries the local server by name (xport_local.h), when
// engine parameter 19/20 leaves it on: the server's abstract socket, whose
// holder must be our user or root, hands over two pipe ends. After TCP comes
// NetBIOS (parameter 15/16): a call to the server name on each adapter, with
// time-outs of 20 seconds for each send and receive.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zepa {

enum XportKind : int { XPORT_CLOSED = 0, XPORT_NETBIOS = 1, XPORT_TCP = 2, XPORT_LOCAL = 3 };

constexpr int kXportMaxSlots = 5;
constexpr int kConnectTimeoutMs = 20000;
// 6552 ticks of 55 ms: the longest wait for one reply.
constexpr int kRecvTimeoutMs = 6552 * 55;

// 0 after starting the transports for n slots, 1 when they run already,
// -888 without memory.
int xport_start(int n);
// 0, or 1 when they were not running.
int xport_stop();
bool xport_running();
// 0 when at least one transport can be started, -1 when none can.
int xport_probe();
// NetBIOS names (the emulation of netbios.h, on every adapter it lists):
// minus the first failing return code; without NetBIOS, adding succeeds with
// nothing to do and deleting gives -1.
int xport_add_name(const char* name, bool group);
int xport_del_name(const char* name);
// 0 when the slot is connected; non-zero when no transport reached the server.
int xport_connect(const char* server, const char* client, int slot);
// 0 when the whole message went out, -1 otherwise.
int xport_send(int slot, const void* msg, size_t length);
// The byte count of one message (at most `size`), or -1: a closed or failed
// connection, a prefix announcing more than size + 2 bytes, or the receive
// time-out passed.
int xport_recv(int slot, void* buf, size_t size);
// True when the slot's server runs on this computer: the local-server
// transport, the NetBIOS emulation (its sockets are local ones), or TCP to
// a loopback address or to an address of this computer (the connection's
// own address is the peer's).
bool xport_peer_local(int slot);
// Closes the slot's connection; its kind becomes closed in every case.
int xport_close(int slot);
// Stores `cmd` in the command block (an nb::NCB) and issues it: its return code.
uint8_t xport_ncb(void* ncb, uint8_t cmd);
// The receive time-out in milliseconds; a value above 0 sets it. For callers
// that know their peer answers quickly; the default is kRecvTimeoutMs.
int xport_recv_timeout(int ms);

}  // namespace zepa
