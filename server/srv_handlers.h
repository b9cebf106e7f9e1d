// The request handlers: the table of 53 indexed by request code - 0x40.
// Each reads the request in the current slot's buffer (zero behind the bytes
// received, so a short request reads zeros, never an earlier request's
// bytes), writes its reply there and sends it with srv_reply.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zepa::srv {

using SrvHandler = void (*)(uint8_t* msg, size_t received);

// The handler of a code in 0x40..0x74.
SrvHandler srv_req_handler(int code);

// The PCmd table: the handler of a sub-code returns the reply length (the
// result at 4 is then 0) or a negative result (sent at 4 with length 16).
using SrvPcmd = int (*)(uint8_t* msg, size_t received, size_t size);
SrvPcmd srv_pcmd_handler(int sub);

// Status bits that SetS asks for (screen off, minimised, hidden), reported
// by Info 2.
int srv_show_flags();
void srv_set_show_flags(int flags);

}  // namespace zepa::srv
