// The wire protocol of client and server: constants and offsets.
//
// Every integer is little-endian; i16/i32 are signed. One message travels as
// one unit of at most kMaxMessage bytes (a block write of 8192 bytes behind
// its 20-byte head is the longest). Over TCP each message is preceded by a
// two-byte big-endian length that counts itself (wire_frame.h).
//
// NET_MSG, the common layout of requests and replies:
//   0  byte      marker 0x17
//   1  byte      request code (NetReq); 0x42 (Ack) in a reply
//   2  i16       total length, header included
//   4  i16       sub-code or first argument; the result in a reply
//                (Info: the continuation token, its result is at 6)
//   6  i16       server handle or second argument
//   8  12 bytes  request fields
//   20 char[256] path or name, NUL-terminated
//   276 ...      second string or data
// The server answers in the request's own buffer. A reply whose bytes 0 and
// 1 are not 0x17 0x42 is -176 to the client.
//
// Greeting (first message of a connection, server to client):
//   0x17 0x42 version(5) quota(u16)      -- accepted
//   0x16 0x42 0x00                        -- refused, then hang-up
// Abrt and Chck are the two bytes 0x17 0x40 / 0x17 0x41; Chck is echoed.
// A code without a request is answered 0xFF <code>.
//
// NET_LOGIN_PSW (PLGI at 20): 32 bytes, each password character XOR the
// mask; the bytes after the password hold the mask (a masked NUL).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zepa::wire {

constexpr uint8_t kMarker = 0x17;
constexpr uint8_t kRefuseMarker = 0x16;
constexpr uint8_t kAck = 0x42;
constexpr uint8_t kUnknownMarker = 0xFF;
constexpr int kProtocolVersion = 5;
constexpr uint16_t kVersionWord = 0x0548;  // 5.72
constexpr size_t kMaxMessage = 8212;
constexpr size_t kFramePrefix = 2;
constexpr size_t kGreetingSize = 5;
constexpr size_t kRefusalSize = 3;
constexpr size_t kPasswordLen = 32;
// Shared by client and server; it hides nothing (the field is plain text
// for anyone who knows the protocol), it only keeps the layout.
constexpr uint8_t kPasswordMask = 0x5A;

// NET_MSG offsets.
constexpr size_t kOffCode = 1;
constexpr size_t kOffLength = 2;
constexpr size_t kOffSub = 4;
constexpr size_t kOffHandle = 6;
constexpr size_t kOffFields = 8;
constexpr size_t kOffName = 20;
constexpr size_t kNameSize = 256;
constexpr size_t kOffData = 276;
constexpr size_t kHeadSize = 16;   // the short requests and error replies
constexpr size_t kNameMsgSize = 276;

enum NetReq : uint8_t {
    kAbrt = 0x40, kChck = 0x41, kAckCode = 0x42, kInfo = 0x43,
    kRsOp = 0x47, kRsCl, kRsLk, kRsUk, kRsCk, kRsRd, kRsWr,
    kPlgi = 0x4F, kPcmd = 0x50,
    kRfEx = 0x52, kRfNm, kRfOp, kRfCr, kRfCl, kRfDl, kRfRd, kRfWr, kRfSk,
    kFulN = 0x5F, kWrBl, kRdBl, kFlEx, kDaCr, kDaOp, kDaRe, kDaCl,
    kTBeg = 0x6B, kTEnd, kTAck,
    kCStk = 0x72, kOPrc, kCPrc,
};
constexpr int kFirstCode = 0x40;
constexpr int kLastCode = 0x74;

// The four-character name of a code ("????" for a code without a request,
// "    " for 0x3F, the empty operation); null outside 0x3F..0x74.
const char* req_name(int code);

enum PcmdSub : int {
    kPLgO = 0x1C00, kGSdt, kSSdt, kEScr, kGDrv, kSDrv, kVDrv, kGDir, kCDir, kMDir, kDDir,
    kFFst, kFNxt, kGFdt, kSFdt, kReNm, kSetS, kRsrs,
};
constexpr int kPcmdCount = 18;
// The four-character name of a sub-code, null outside the table.
const char* pcmd_name(int sub);

// Info sub-types and the client's read size of each part.
constexpr int kInfoSubTypes = 6;
constexpr size_t kInfoReadSize[kInfoSubTypes] = {12, 168, 38, 8192, 8192, 8192};
constexpr size_t kInfoHead = 8;

// SRV_STATUS (Info 2) and SRV_DIRENTRY (fFst, fNxt) sizes.
constexpr size_t kStatusSize = 38;
constexpr size_t kDirEntrySize = 138;
constexpr size_t kDirNameSize = 127;
constexpr size_t kScreenDumpSize = 4000;  // eScr: 25 rows of 80 cells

}  // namespace zepa::wire
