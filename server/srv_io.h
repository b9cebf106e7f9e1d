// The I/O thread: one epoll loop over the TCP listener, the client sockets,
// the local server's socket with its control connections and pipe ends
// (wire_local.h), a one-second timer and the stop signals. It frames TCP messages (the
// two-byte prefix that counts itself) and posts whole requests to the server
// thread; the server thread hands it replies and hang-ups as commands.
//
// A connection reads one request, then nothing until the server has sent
// its reply with "arm" (one request in hand at a time); a request the server
// leaves unanswered leaves the connection without a receive. A prefix below
// 2 or above the buffer size + 2 ends the connection (posted as a failed
// receive). A peer that closes ends it too, also while no receive is armed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zepa::srv {

// Starts the thread over `listener` (a bound TCP socket, or -1) and `local`
// (the bound local-server socket, or -1; with `pipes` off it refuses every
// hand-over), framing messages of at most `max_message` bytes. Stop signals
// are blocked in the calling thread (and so in every thread it starts)
// before this call. The local socket stays open until the process ends: it
// is the server's claim on its name.
int srv_io_start(int listener, int local, bool pipes, size_t max_message);
// Stops the thread after it has flushed what it still has to send (bounded
// by a short grace time) and closes every socket.
void srv_io_stop();

// Before the start: NetBIOS sessions are taken under `name` (16 bytes, added
// on the adapter already), one listen at a time, re-issued after each caller.
void srv_io_netbios(const uint8_t name[16]);

void srv_io_listen(bool on);
// Sends the message `data` (its prefix is put in front) on connection `conn`; then, with `arm`, reads the next
// request, with `close_after`, shuts the connection down after the bytes
// are out. A send that fails ends the connection with a SRVM_SENT error.
void srv_io_send(uint32_t conn, const uint8_t* data, size_t length, bool arm, bool close_after);
// Closes the connection once its pending bytes are out.
void srv_io_hangup(uint32_t conn);
// A local connection was taken into a slot (its greeting sent before this
// call): the client's accept is answered with `channel`. A local connection
// that ends before this answers its accept with channel 0 after whatever was
// sent to it (a refusal).
void srv_io_local_accepted(uint32_t conn, int channel);

}  // namespace zepa::srv
