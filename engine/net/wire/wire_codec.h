// Encoders and bounded decoders of the message layouts (wire_protocol.h).
//
// An encoder writes a whole message into a caller's buffer of a given size
// and returns its length (0 when the buffer is too small). A decoder reads
// only the `n` bytes that arrived: a field past them reads as zero, a text
// field is cut at the bytes received and always ends with a NUL. Nothing
// here casts a struct onto message bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "wire_protocol.h"

namespace zepa::wire {

// ---- NET_MSG head and the reply rule --------------------------------------
struct NetHead {
    uint8_t marker = 0;
    uint8_t code = 0;
    int16_t length = 0;
    int16_t sub = 0;
    int16_t handle = 0;
};
NetHead decode_head(const uint8_t* msg, size_t n);
// Starts a message in `msg` (of `size` bytes): the marker, `code` and the
// message's `length`, its first four bytes; the rest stays as it is.
void put_head(uint8_t* msg, size_t size, uint8_t code, size_t length);
// True for a request that the server dispatches: marker 0x17 and a code in
// 0x40..0x74.
bool is_dispatchable(const uint8_t* msg, size_t n);

// Turns the request in `msg` into its reply: byte 1 := 0x42, length at 2,
// result at 4; other bytes stay. Returns `length`, 0 when it passes `size`.
size_t encode_reply(uint8_t* msg, size_t size, size_t length, int result);
// The result of a reply of `n` bytes: the i16 at `result_at` (4, or 6 for
// Info), or -176 when the reply is not 0x17 0x42 or ends before its result.
int decode_reply(const uint8_t* msg, size_t n, size_t result_at = kOffSub);

// ---- greeting and refusal -------------------------------------------------
size_t encode_greeting(uint8_t* out, size_t size, uint16_t quota);
size_t encode_refusal(uint8_t* out, size_t size);
struct Greeting {
    int version = 0;
    uint16_t quota = 0;
};
// 0 for an accepting greeting, -168 for a refusal or anything else.
int decode_greeting(const uint8_t* msg, size_t n, Greeting& g);

// ---- Abrt, Chck and codes without a request --------------------------------
size_t encode_abrt(uint8_t* out, size_t size);
size_t encode_chck(uint8_t* out, size_t size);
int decode_chck_reply(const uint8_t* msg, size_t n);  // 0, or -183
size_t encode_unknown_reply(uint8_t* out, size_t size, uint8_t code);

// ---- Info -----------------------------------------------------------------
size_t encode_info_request(uint8_t* out, size_t size, int sub_type, int param);
struct InfoRequest {
    int sub_type = 0;
    int param = 0;
};
InfoRequest decode_info_request(const uint8_t* msg, size_t n);
// Reply head: length, continuation at 4, result at 6; the data is written
// by the caller from offset 8.
size_t encode_info_reply(uint8_t* msg, size_t size, size_t length, int continuation, int result);
struct InfoPart {
    int continuation = 0;
    int result = 0;
    size_t data_len = 0;  // data from offset 8, bounded by the length field and the bytes received
};
// 0, or -176 for a reply that is not 0x17 0x42.
int decode_info_reply(const uint8_t* msg, size_t n, InfoPart& part);

// ---- PLGI (administrator login) --------------------------------------------
// The 32-byte masked field of `password` (at most 32 characters are taken).
void mask_password(const char* password, uint8_t out[kPasswordLen]);
size_t encode_plgi(uint8_t* out, size_t size, const char* password);
struct PlgiRequest {
    int sub = 0;
    uint8_t password[kPasswordLen] = {};  // still masked
};
PlgiRequest decode_plgi(const uint8_t* msg, size_t n);

// ---- PCmd (administrator command) -------------------------------------------
struct PcmdRequest {
    int sub = 0;
    int16_t v6 = 0;    // state, drive, reply size, handle or flags
    int16_t v8 = 0;    // key, date, action letter
    int16_t v10 = 0;   // time, value
    int32_t v12 = 0;   // packed clock
    std::string name;  // at 20 (a path, a pattern or a resource name)
    std::string name2; // at 276 (ReNm's new name)
};
// Length 16 without names, 276 with the first, 532 with the second.
size_t encode_pcmd(uint8_t* out, size_t size, const PcmdRequest& r);
PcmdRequest decode_pcmd(const uint8_t* msg, size_t n);

// A NUL-terminated text field of at most `field` bytes at `at`, cut at the
// bytes received; its last byte is always taken as the end.
std::string decode_text(const uint8_t* msg, size_t n, size_t at, size_t field);
// Writes `text` as a NUL-terminated field of `field` bytes (cut to field - 1).
void encode_text(uint8_t* msg, size_t size, size_t at, size_t field, const std::string& text);

// ---- SRV_STATUS (Info 2, data from offset 8) --------------------------------
struct SrvStatus {
    uint16_t version = kVersionWord;
    uint16_t flags = 0;
    int16_t max_clients = 0, connected = 0, file_entries = 0, open_files = 0;
    int16_t resources = 1024, resources_used = 0, processes = 0, processes_used = 0;
    int16_t cache_buffers = 0, cache_used = 0;
    int16_t trans_wait = 0, trans_idle = 0, da_block_size = 0;
};
enum StatusFlags : uint16_t {
    kStatusNewConnections = 0x01, kStatusAskDisconnect = 0x02, kStatusAlways = 0x08,
    kStatusScreenOff = 0x10, kStatusMinimised = 0x20, kStatusHidden = 0x40,
};
void encode_status(uint8_t* msg, size_t size, const SrvStatus& s);
SrvStatus decode_status(const uint8_t* msg, size_t n);

// ---- SRV_DIRENTRY (fFst, fNxt; entry i at 20 + 138 i) -------------------------
struct DirEntry {
    int16_t open_state = 0;
    uint32_t mtime = 0;
    int32_t size = 0;
    uint8_t attrib = 0;
    std::string name;  // at most 127 characters
};
void encode_dir_entry(uint8_t* msg, size_t size, size_t at, const DirEntry& e);
DirEntry decode_dir_entry(const uint8_t* msg, size_t n, size_t at);

}  // namespace zepa::wire
