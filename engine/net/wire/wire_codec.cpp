// Encoders and bounded decoders of the message layouts.
#include "wire_codec.h"

#include <cstring>

#include "byte_io.h"

namespace zepa::wire {

namespace {

// Four characters per code without separators, so the position is the code: 0x4F is entry 16 and
// starts at character 64, "PLGI". Codes without a name need their four filler characters, or every
// later name would shift.
const char kReqNames[] =
    "    AbrtChckAck Info????????????RsOpRsClRsLkRsUkRsCkRsRdRsWr????PLGIPCmd????rfExrfNmrfOprfCr"
    "rfClrfDlrfRdrfWrrfSk????????????????FulNWrBlRdBlFlExdaCrdaOpdaRedaCl????????????????tBegtEnd"
    "tAck????????????????CStkOPrcCPrc";
// The - 1 leaves out the literal's own NUL.
static_assert(sizeof(kReqNames) - 1 == 4 * (kLastCode - 0x3F + 1), "one name per code 0x3F..0x74");

// Same layout, indexed from kPLgO. A new sub-command has to be inserted at the place its number
// gives.
const char kPcmdNames[] = "pLgOgSdtsSdteScrgDrvsDrvvDrvgDircDirmDirdDirfFstfNxtgFdtsFdtReNmSetSRsrs";
static_assert(sizeof(kPcmdNames) - 1 == 4 * kPcmdCount, "one name per sub-command");

// Names kept as NUL-terminated copies so callers get C strings.
struct NameTable {
    char req[kLastCode - 0x3F + 1][5];
    char pcmd[kPcmdCount][5];
    NameTable() {
        for (int i = 0; i <= kLastCode - 0x3F; ++i) {
            std::memcpy(req[i], kReqNames + 4 * i, 4);
            req[i][4] = 0;
        }
        for (int i = 0; i < kPcmdCount; ++i) {
            std::memcpy(pcmd[i], kPcmdNames + 4 * i, 4);
            pcmd[i][4] = 0;
        }
    }
};
// Built on the first call and kept until the program ends, so the pointers that req_name and
// pcmd_name return stay valid and must not be freed. C++ guarantees that concurrent first calls
// build it once.
const NameTable& names() {
    static const NameTable t;
    return t;
}

}  // namespace

const char* req_name(int code) {
    if (code < 0x3F || code > kLastCode) return nullptr;
    return names().req[code - 0x3F];
}

const char* pcmd_name(int sub) {
    if (sub < kPLgO || sub >= kPLgO + kPcmdCount) return nullptr;
    return names().pcmd[sub - kPLgO];
}

// Writes the first four bytes and leaves the rest as it was, so a caller has to clear or fill the
// other fields. The length goes into a signed 16-bit field, which is why encoders with a
// caller-chosen length refuse more than 0x7FFF.
void put_head(uint8_t* msg, size_t size, uint8_t code, size_t length) {
    ByteWriter w(msg, size);
    w.u8(0, kMarker);
    w.u8(kOffCode, code);
    w.i16(kOffLength, static_cast<int16_t>(length));
}

// Does not validate anything: marker and code are returned as found, and the length is signed and
// may be negative.
NetHead decode_head(const uint8_t* msg, size_t n) {
    ByteReader r(msg, n);
    NetHead h;
    h.marker = r.u8(0);
    h.code = r.u8(kOffCode);
    h.length = r.i16(kOffLength);
    h.sub = r.i16(kOffSub);
    h.handle = r.i16(kOffHandle);
    return h;
}

// A range check on the first two bytes. An unassigned code between the bounds passes too, so the
// dispatcher still needs a default case, and the length field is not looked at.
bool is_dispatchable(const uint8_t* msg, size_t n) {
    return n >= 2 && msg[0] == kMarker && msg[1] >= kFirstCode && msg[1] <= kLastCode;
}

// Completes a reply in place: the head and the result are written, while a body the caller has
// already put behind them stays. At least six bytes are needed to hold the result, and 0 means
// that the length was refused.
size_t encode_reply(uint8_t* msg, size_t size, size_t length, int result) {
    if (length > size || length < kOffSub + 2 || length > 0x7FFF) return 0;
    ByteWriter w(msg, size);
    put_head(msg, size, kAck, length);
    w.i16(kOffSub, static_cast<int16_t>(result));
    return length;
}

// result_at exists because info replies keep their result in a later field. The message must reach
// past both bytes of the result; a three-byte acknowledgement gives -176 rather than a result of
// zero.
int decode_reply(const uint8_t* msg, size_t n, size_t result_at) {
    if (n < 2 || msg[0] != kMarker || msg[1] != kAck) return -176;
    if (n < result_at + 2) return -176;
    ByteReader r(msg, n);
    return r.i16(result_at);
}

// The greeting has no length field: the version sits at 2 and the quota at 3, so put_head cannot
// be used for it.
size_t encode_greeting(uint8_t* out, size_t size, uint16_t quota) {
    if (size < kGreetingSize) return 0;
    ByteWriter w(out, size);
    w.u8(0, kMarker);
    w.u8(1, kAck);
    w.u8(2, kProtocolVersion);
    w.u16(3, quota);
    return kGreetingSize;
}

size_t encode_refusal(uint8_t* out, size_t size) {
    if (size < kRefusalSize) return 0;
    out[0] = kRefuseMarker;
    out[1] = kAck;
    out[2] = 0;
    return kRefusalSize;
}

// On -168 the greeting is left untouched, so a caller must test the result before using the quota.
int decode_greeting(const uint8_t* msg, size_t n, Greeting& g) {
    if (n < 2 || msg[0] != kMarker || msg[1] != kAck) return -168;
    ByteReader r(msg, n);
    g.version = r.u8(2);
    g.quota = r.u16(3);
    return 0;
}

size_t encode_abrt(uint8_t* out, size_t size) {
    if (size < 2) return 0;
    out[0] = kMarker;
    out[1] = kAbrt;
    return 2;
}

size_t encode_chck(uint8_t* out, size_t size) {
    if (size < 2) return 0;
    out[0] = kMarker;
    out[1] = kChck;
    return 2;
}

// Success is the request's own code coming back, not kAck, so decode_reply cannot stand in for
// this.
int decode_chck_reply(const uint8_t* msg, size_t n) {
    return (n >= 2 && msg[0] == kMarker && msg[1] == kChck) ? 0 : -183;
}

// Sends the unrecognised code back behind a marker of its own, so the peer can see which request
// was meant.
size_t encode_unknown_reply(uint8_t* out, size_t size, uint8_t code) {
    if (size < 2) return 0;
    out[0] = kUnknownMarker;
    out[1] = code;
    return 2;
}

size_t encode_info_request(uint8_t* out, size_t size, int sub_type, int param) {
    if (size < kInfoHead) return 0;
    ByteWriter w(out, size);
    w.zero(0, kInfoHead);
    put_head(out, size, kInfo, kInfoHead);
    w.i16(kOffSub, static_cast<int16_t>(sub_type));
    w.i16(kOffHandle, static_cast<int16_t>(param));
    return kInfoHead;
}

InfoRequest decode_info_request(const uint8_t* msg, size_t n) {
    ByteReader r(msg, n);
    return InfoRequest{r.i16(kOffSub), r.i16(kOffHandle)};
}

// The continuation takes the place where a plain reply has its result, and the result moves to the
// handle field. decode_info_reply relies on the same exchange.
size_t encode_info_reply(uint8_t* msg, size_t size, size_t length, int continuation, int result) {
    if (length > size || length < kInfoHead || length > 0x7FFF) return 0;
    ByteWriter w(msg, size);
    put_head(msg, size, kAck, length);
    w.i16(kOffSub, static_cast<int16_t>(continuation));
    w.i16(kOffHandle, static_cast<int16_t>(result));
    return length;
}

int decode_info_reply(const uint8_t* msg, size_t n, InfoPart& part) {
    int rc = decode_reply(msg, n, kOffHandle);
    if (rc == -176) return -176;
    ByteReader r(msg, n);
    part.continuation = r.i16(kOffSub);
    part.result = rc;
    // The length field is trusted only as far as the bytes received.
    const int length = r.i16(kOffLength);
    // The sign is tested before the cast, because -1 as size_t would be huge and the clip to n
    // would then accept everything received as data.
    size_t used = length < 0 ? 0 : static_cast<size_t>(length);
    if (used > n) used = n;
    // Comparing first keeps the unsigned subtraction from wrapping when the length is shorter than
    // the head. With length 40 but n = 20, used is 20 and 12 bytes of data remain.
    part.data_len = used > kInfoHead ? used - kInfoHead : 0;
    return 0;
}

// XORs all kPasswordLen bytes, padding included, so the field needs no length or terminator. Null
// counts as an empty password, and characters beyond the field are dropped without an error.
// strnlen stops at the field size, so a longer string is not scanned to its end.
void mask_password(const char* password, uint8_t out[kPasswordLen]) {
    size_t len = password == nullptr ? 0 : strnlen(password, kPasswordLen);
    for (size_t i = 0; i < kPasswordLen; ++i) {
        const uint8_t c = i < len ? static_cast<uint8_t>(password[i]) : 0;
        out[i] = static_cast<uint8_t>(c ^ kPasswordMask);
    }
}

size_t encode_plgi(uint8_t* out, size_t size, const char* password) {
    if (size < kNameMsgSize) return 0;
    ByteWriter w(out, size);
    w.zero(0, kNameMsgSize);
    put_head(out, size, kPlgi, kNameMsgSize);
    w.i16(kOffSub, static_cast<int16_t>(kPLgO));
    uint8_t field[kPasswordLen];
    mask_password(password, field);
    // The password fills just the start of the name field; the remainder stays zero from the
    // clearing above.
    w.bytes(kOffName, field, kPasswordLen);
    return kNameMsgSize;
}

// The password stays masked in the result, so whatever it is compared with must have gone through
// mask_password as well.
PlgiRequest decode_plgi(const uint8_t* msg, size_t n) {
    ByteReader r(msg, n);
    PlgiRequest p;
    p.sub = r.i16(kOffSub);
    // Bytes that did not arrive read as zero, which no masked password holds.
    for (size_t i = 0; i < kPasswordLen; ++i) p.password[i] = r.u8(kOffName + i);
    return p;
}

// The result ends at the first NUL, the end of the message or field - 1 characters, whichever
// comes first. Testing at against n first keeps n - at from wrapping.
std::string decode_text(const uint8_t* msg, size_t n, size_t at, size_t field) {
    if (at >= n || field == 0) return {};
    size_t avail = n - at;
    if (avail > field - 1) avail = field - 1;
    const char* p = reinterpret_cast<const char*>(msg + at);
    return std::string(p, strnlen(p, avail));
}

// Clearing the field first provides the terminator and removes old bytes behind a short text.
// Longer text is cut to field - 1, so a 300-character name in a field of 256 keeps 255.
void encode_text(uint8_t* msg, size_t size, size_t at, size_t field, const std::string& text) {
    if (field == 0) return;
    ByteWriter w(msg, size);
    w.zero(at, field);
    size_t len = text.size() < field - 1 ? text.size() : field - 1;
    w.bytes(at, text.data(), len);
}

// The message is as long as its last non-empty string requires: the bare head, the head with one
// name field, or both fields. This test order matters, since name2 has a fixed place behind name
// and needs the full length even when name is empty.
size_t encode_pcmd(uint8_t* out, size_t size, const PcmdRequest& req) {
    size_t length = kHeadSize;
    if (!req.name.empty()) length = kNameMsgSize;
    if (!req.name2.empty()) length = kNameMsgSize + kNameSize;
    // Checked before the first write, so a buffer that is too small stays unchanged.
    if (size < length) return 0;
    ByteWriter w(out, size);
    w.zero(0, length);
    put_head(out, size, kPcmd, length);
    w.i16(kOffSub, static_cast<int16_t>(req.sub));
    w.i16(kOffHandle, req.v6);
    w.i16(8, req.v8);
    w.i16(10, req.v10);
    w.i32(12, req.v12);
    if (length >= kNameMsgSize) encode_text(out, size, kOffName, kNameSize, req.name);
    if (length > kNameMsgSize) encode_text(out, size, kOffData, kNameSize, req.name2);
    return length;
}

// The shorter forms need no case of their own: a name field that lies beyond n decodes as an empty
// string.
PcmdRequest decode_pcmd(const uint8_t* msg, size_t n) {
    ByteReader r(msg, n);
    PcmdRequest p;
    p.sub = r.i16(kOffSub);
    p.v6 = r.i16(kOffHandle);
    p.v8 = r.i16(8);
    p.v10 = r.i16(10);
    p.v12 = r.i32(12);
    p.name = decode_text(msg, n, kOffName, kNameSize);
    p.name2 = decode_text(msg, n, kOffData, kNameSize);
    return p;
}

// Fills in the body from offset 8 on and leaves the info head before it to the caller. The array
// order is the wire order, with field i at 12 + 2 * i, so the 13th starts at 36 and the body ends
// at 38.
void encode_status(uint8_t* msg, size_t size, const SrvStatus& s) {
    ByteWriter w(msg, size);
    w.u16(8, s.version);
    w.u16(10, s.flags);
    const int16_t fields[] = {s.max_clients, s.connected, s.file_entries, s.open_files,
                              s.resources, s.resources_used, s.processes, s.processes_used,
                              s.cache_buffers, s.cache_used, s.trans_wait, s.trans_idle,
                              s.da_block_size};
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) w.i16(12 + 2 * i, fields[i]);
}

SrvStatus decode_status(const uint8_t* msg, size_t n) {
    ByteReader r(msg, n);
    SrvStatus s;
    s.version = r.u16(8);
    s.flags = r.u16(10);
    // Must list the members in the same order as encode_status; a swap would compile and silently
    // exchange two values.
    int16_t* fields[] = {&s.max_clients, &s.connected, &s.file_entries, &s.open_files,
                         &s.resources, &s.resources_used, &s.processes, &s.processes_used,
                         &s.cache_buffers, &s.cache_used, &s.trans_wait, &s.trans_idle,
                         &s.da_block_size};
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) *fields[i] = r.i16(12 + 2 * i);
    return s;
}

// Entries are packed without alignment: state at 0, time at 2, size at 6, attributes at 10 and the
// name at 11.
void encode_dir_entry(uint8_t* msg, size_t size, size_t at, const DirEntry& e) {
    ByteWriter w(msg, size);
    w.i16(at, e.open_state);
    w.u32(at + 2, e.mtime);
    w.i32(at + 6, e.size);
    w.u8(at + 10, e.attrib);
    // The name field is NUL-terminated only when shorter than 127.
    w.zero(at + 11, kDirNameSize);
    size_t len = e.name.size() < kDirNameSize ? e.name.size() : kDirNameSize;
    w.bytes(at + 11, e.name.data(), len);
}

DirEntry decode_dir_entry(const uint8_t* msg, size_t n, size_t at) {
    ByteReader r(msg, n);
    DirEntry e;
    e.open_state = r.i16(at);
    e.mtime = r.u32(at + 2);
    e.size = r.i32(at + 6);
    e.attrib = r.u8(at + 10);
    // The extra zeroed byte terminates a name that fills its whole field.
    char name[kDirNameSize + 1] = {};
    r.bytes(at + 11, name, kDirNameSize);
    e.name = name;
    return e;
}

}  // namespace zepa::wire
