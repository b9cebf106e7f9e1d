// Server transports: the start with its duplicate checks, listening, naming
// a client, and the close. TCP and the local pipes (PIPE=1, 10 clients) are
// served, and NetBIOS (NETBIOS=1) under the server's name on the emulated
// adapter (netbios.h).
//
// The check for a second server of the same name on this computer binds the
// local server's socket (wire_local.h) for the life of the process; with
// PIPE=0 it stays bound and refuses every hand-over.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace zepa::srv {

struct SRV_CLIENT;

// The number of client slots (0 or more), or -71 (this name runs already),
// -72 (no network and the operator declined), -123, -162 (another server
// listens on the TCP port).
int srv_net_open(const std::string& name, int max_clients, size_t buffer_size);
void srv_net_close();
// -1 listens on everything, 0 stops listening.
void srv_net_listen(int n);
// Name "%02x%02x%02x%02x:%hu" (the peer's address bytes and its port as
// stored, read as little-endian), blank-padded to 15 characters with a 16th
// NUL; station 'i' 'p' and the address.
void srv_net_name_client(SRV_CLIENT& c, const sockaddr_in& peer);
// Name "LOCAL_PIPE_%02d" and station "LOC%02d" of a local client; returns
// the pipe number (of its channel, pipe number * 65536 + slot).
int srv_net_name_local(SRV_CLIENT& c);
// The caller's 16-byte NetBIOS name, and its adapter address as station.
void srv_net_name_netbios(SRV_CLIENT& c, const uint8_t caller[16]);

}  // namespace zepa::srv
