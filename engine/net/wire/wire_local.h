// The local-server transport between a client and the server on the same
// computer.
//
// The server listens on the abstract Unix SOCK_SEQPACKET socket
// "\0q7servnt/<server name>" (a name too long for a socket address becomes
// "q7servnt/#" + its 64-bit FNV-1a hash in hex); binding it is also the
// check for a second server of the same name. A client connects to it (the
// control connection) and speaks in notices of 12 bytes, little-endian:
//
//   offset size field
//   0      4    message (u32): LOCAL_SLOT .. LOCAL_DATA below
//   4      4    wparam (i32)
//   8      4    lparam (i32)
//
// Each notice is answered by one i32 (4 bytes, little-endian). The answers
// to LOCAL_RDPIPE and LOCAL_WRPIPE carry one descriptor with SCM_RIGHTS: the
// client's end of the server-to-client and of the client-to-server pipe, each
// one end of a SOCK_SEQPACKET pair, so one write is one message.
//
//   message       value  wparam   lparam        answer
//   LOCAL_SLOT    0x67A  0        0             token; 0 = refused
//   LOCAL_RDPIPE  0x67B  token    process id    1 with the read end; 0 = none
//   LOCAL_WRPIPE  0x67C  token    process id    1 with the write end; 0 = none
//   LOCAL_ACCEPT  0x67D  token    0             channel (0 or more), given only
//                                               after the greeting or refusal
//                                               is in the read pipe
//   LOCAL_DATA    0x67E  channel  byte count of the request just written;
//                                 -1 = the client disconnects
//                                               the count = taken; -7 busy (send
//                                               again); -6 stale channel;
//                                               -8, -9 refused (the session ends)
//
// Each side checks the other's user (SO_PEERCRED): only the same user or
// root is served or trusted, since an abstract name can be bound by anyone.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zepa::wire {

enum LocalMsg : uint32_t {
    LOCAL_SLOT = 0x67A,
    LOCAL_RDPIPE = 0x67B,
    LOCAL_WRPIPE = 0x67C,
    LOCAL_ACCEPT = 0x67D,
    LOCAL_DATA = 0x67E,
};

constexpr int kLocalBusy = -7;
constexpr int kLocalStale = -6;
constexpr int kLocalBadCount = -8;
constexpr int kLocalShortRead = -9;
constexpr size_t kLocalNoticeSize = 12;

struct LocalNotice {
    uint32_t msg = 0;
    int32_t wparam = 0;
    int32_t lparam = 0;
};

// The server's socket address for `server_name`; returns its length.
socklen_t local_server_address(const std::string& server_name, sockaddr_un* out);

void encode_local_notice(const LocalNotice& n, uint8_t out[kLocalNoticeSize]);
LocalNotice decode_local_notice(const uint8_t in[kLocalNoticeSize]);

// True when the peer of a connected Unix socket runs as this process's
// effective user or as root.
bool local_peer_trusted(int fd);

// Sends one answer, with the descriptor `fd` attached when it is 0 or more.
bool send_local_answer(int sock, int32_t answer, int fd = -1);
// Receives one answer (and the descriptor attached to it into *fd, -1 when
// none) within `timeout_ms`; false on a time-out, a close or a bad size.
bool recv_local_answer(int sock, int32_t* answer, int* fd, int timeout_ms);

}  // namespace zepa::wire
