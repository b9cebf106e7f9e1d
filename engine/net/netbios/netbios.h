// A NetBIOS emulation for one adapter (LANA 0) on this computer: the command
// blocks that the transports issue, carried over abstract Unix SOCK_SEQPACKET
// sockets, so one send is one message.
//
// A unique name is a listening socket "\0q7netbios/0/<the 16 name bytes in
// hex>", held by the process that added it. A call connects to the called
// name's socket and sends a hello of 22 bytes (the caller's 16-byte name and
// its 6-byte adapter address); a listen completes when such a hello arrives.
// Sessions are numbered 1..254 per process.
//
// Commands (the command byte; with NCB_ASYNCH added, the command returns
// NRC_PENDING at once, runs on a thread of its own and then sets retcode and
// cmd_cplt and calls `post`, when set):
//   NCBCALL 0x10, NCBLISTEN 0x11, NCBHANGUP 0x12, NCBSEND 0x14, NCBRECV 0x15,
//   NCBDGSEND 0x20 (taken, carries nothing), NCBADDNAME 0x30, NCBDELNAME 0x31,
//   NCBRESET 0x32, NCBASTAT 0x33, NCBCANCEL 0x35 (buffer: the NCB to cancel),
//   NCBADDGRNAME 0x36, NCBENUM 0x37.
// rto and sto count 500 ms; 0 waits kNbLongestWaitMs at most, never without
// a bound. Receive and send time-outs give NRC_CMDTMO; a closed peer
// NRC_SCLOSED. The session of a timed-out command stays up.
//
// NCBASTAT of "*" fills the buffer with this adapter's status, of another
// name (a session's caller) with that caller's address only:
//   offset size field
//   0      6    adapter address
//   6      2    free command blocks (u16 LE)
//   8      2    maximum sessions (u16 LE)
//   10     2    name count (u16 LE)
//   12     18n  names: 16 name bytes, name number, flags (0x80 group)
// The length is set to the bytes filled; a short buffer gives NRC_INCOMP.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zepa::nb {

enum : uint8_t {
    NCBCALL = 0x10, NCBLISTEN = 0x11, NCBHANGUP = 0x12, NCBSEND = 0x14, NCBRECV = 0x15,
    NCBDGSEND = 0x20, NCBADDNAME = 0x30, NCBDELNAME = 0x31, NCBRESET = 0x32, NCBASTAT = 0x33,
    NCBCANCEL = 0x35, NCBADDGRNAME = 0x36, NCBENUM = 0x37, NCB_ASYNCH = 0x80,
};

enum : uint8_t {
    NRC_GOODRET = 0x00, NRC_BUFLEN = 0x01, NRC_ILLCMD = 0x03, NRC_CMDTMO = 0x05, NRC_INCOMP = 0x06,
    NRC_SNUMOUT = 0x08, NRC_NORES = 0x09, NRC_SCLOSED = 0x0A, NRC_CMDCAN = 0x0B, NRC_DUPNAME = 0x0D,
    NRC_NAMTFUL = 0x0E, NRC_NOCALL = 0x14, NRC_NOWILD = 0x15, NRC_INUSE = 0x16, NRC_NAMERR = 0x17,
    NRC_ENVNOTDEF = 0x34, NRC_BRIDGE = 0x23, NRC_SYSTEM = 0x40, NRC_PENDING = 0xFF,
};

constexpr int kNbMaxSessions = 254;
constexpr int kNbStatusSize = 1860;
constexpr int kNbLongestWaitMs = 6552 * 55;

struct NCB {
    uint8_t command = 0;
    uint8_t retcode = 0;
    uint8_t lsn = 0;  // local session number
    uint8_t num = 0;  // name number
    uint8_t* buffer = nullptr;
    uint16_t length = 0;
    uint8_t callname[16] = {};
    uint8_t name[16] = {};
    uint8_t rto = 0;
    uint8_t sto = 0;
    void (*post)(NCB*) = nullptr;
    uint8_t lana_num = 0;
    uint8_t cmd_cplt = 0;
    void* user = nullptr;  // the caller's own, untouched
};

// Issues the command in ncb->command; the return code (also in retcode).
uint8_t Netbios(NCB* ncb);

// The 16-byte form of a name: blank-padded (or cut) to 15 bytes, then 0;
// with `fill16`, a name of 16 characters or more fills all 16 bytes.
void nb_name16(const char* name, uint8_t out[16], bool fill16 = false);

}  // namespace zepa::nb
