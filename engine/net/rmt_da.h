// The network client's DA-file operations: the RMT_OPS table that files on
// a server call (FulN, WrBl, RdBl, FlEx, daCr, daOp, daRe, daCl over the
// file's connection) and the list of server names in use.
#pragma once

namespace zepa {

// Installs the table into the DA layer; removes it again.
void rmt_install();
void rmt_remove();
bool rmt_installed();
// References of a server name in the list (0 when it is not listed).
int rmt_server_refs(const char* server);

}  // namespace zepa
