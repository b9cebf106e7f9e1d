// The remote operations of the DA layer: the part of the network client's
// table that files on a server call in place of the operating-system layer.
// The network client fills it (engine/net, rmt_da.cpp); while it is not
// installed a name on a server gives -124. The transaction's remote
// operations are the transaction layer's own table (TransRemoteOps).
//
// Every slot runs under the API lock and returns 0 (or a count) or a
// negative code; a transport failure closes the connection and gives -160.
#pragma once

#include <cstdint>

#include "dafile.h"

namespace zepa {

struct RMT_OPS {
    // Connects to the file's server (f keeps the reference for the rest of
    // its open), asks for the full name of `path` (mode letter) and stores
    // it as f->name.
    int (*full_name)(DAFILE* f, const char* path, int mode);
    // Writes `count` bytes of the block (its 18-byte header included).
    int (*write_block)(DAFILE* f, const uint8_t* block, int32_t number, int count);
    // Reads `count` bytes (bit 0x8000: any kind of block) into dest.
    int (*read_block)(DAFILE* f, uint8_t* dest, int32_t number, int count);
    // 0 when the file exists on its server, -102 when it does not.
    int (*exists)(DAFILE* f);
    // Creates the file on its server: the connection and the server's handle
    // go into f, the server's header into f->hdr with DA_REMOTE set.
    int (*create)(DAFILE* f, int mode_bits, int header_flags);
    // Opens it, as create; -106 asks for a password.
    int (*open)(DAFILE* f, int mode, int header_flags, const char* password);
    int (*reopen)(DAFILE* f);
    // Closes the file on its server and drops its connection reference.
    int (*close)(DAFILE* f);
    // Drops the connection reference of a file whose open failed.
    void (*drop_connection)(DAFILE* f);
    // The block quota of a connection, -169 for a bad one.
    int (*quota)(int connection);
    // The server-name list: a reference counted per open file.
    int (*server_register)(const char* server);
    int (*server_release)(const char* server);
    // The recovery's question for a system journal left waiting for a
    // server: 1 when the server still holds this client's acknowledgement
    // for that journal time (its side did not commit), 0 when not, or a
    // negative code.
    int (*trans_ack)(const char* server, uint32_t journal_time);
};

}  // namespace zepa
