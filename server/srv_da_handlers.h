// The handlers of the DA-file requests (FulN, WrBl, RdBl, FlEx, daCr, daOp,
// daRe, daCl) and of the process requests (CStk, OPrc, CPrc). Every path is
// confined to the data root first; every length and count is bounded by the
// bytes received and the file's block size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zepa::srv {

void srv_req_fuln(uint8_t* msg, size_t n);
void srv_req_wrbl(uint8_t* msg, size_t n);
void srv_req_rdbl(uint8_t* msg, size_t n);
void srv_req_flex(uint8_t* msg, size_t n);
void srv_req_dacr(uint8_t* msg, size_t n);
void srv_req_daop(uint8_t* msg, size_t n);
void srv_req_dare(uint8_t* msg, size_t n);
void srv_req_dacl(uint8_t* msg, size_t n);
void srv_req_cstk(uint8_t* msg, size_t n);
void srv_req_oprc(uint8_t* msg, size_t n);
void srv_req_cprc(uint8_t* msg, size_t n);

}  // namespace zepa::srv
