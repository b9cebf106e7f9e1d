// The client's half of the local-server transport (wire_local.h has the
// protocol): the hand-over of the two pipe ends and one message at a time
// through them.
#pragma once

#include <cstddef>

namespace zepa {

struct LocalLink {
    int ctl = -1;  // the control connection: notices and answers
    int rd = -1;   // server-to-client pipe end
    int wr = -1;   // client-to-server pipe end
    int channel = -1;
};

// True when the server named `server` runs on this computer under our user
// (or root) and handed over both pipe ends and a channel. A refused client is
// connected too: it reads the refusal in place of the greeting.
bool local_connect(const char* server, LocalLink& link, int timeout_ms);
// 0 when the message went out and the server took the notice, -1 otherwise
// (also when the server stayed busy for the whole `timeout_ms`).
int local_send(LocalLink& link, const void* msg, size_t length, int timeout_ms);
// The byte count of one message, or -1 (closed, time-out, or longer than size).
int local_recv(LocalLink& link, void* buf, size_t size, int timeout_ms);
// Tells the server (when a channel is held) and closes every end.
void local_close(LocalLink& link);

}  // namespace zepa
