// The DA-file and process request handlers (srv_da_handlers.h).
#include "srv_da_handlers.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "byte_io.h"
#include "cipher.h"
#include "os_layer.h"
#include "srv_clients.h"
#include "srv_dafile.h"
#include "srv_path.h"
#include "srv_process.h"
#include "srv_trans_requests.h"
#include "wire_codec.h"

namespace zepa::srv {

namespace {

using namespace zepa::wire;

// Answers the client requests on DA files and processes. A handler takes its fields from msg, of
// which the first n bytes were received, calls the file or process layer, puts the results back
// into the same buffer and ends with one reply(). Fields must therefore be read before reply data
// overwrites them. Requests that carry a path pass it through full_path first, and a negative
// result goes back to the client as the error code.
constexpr size_t kBlockHead = 20;
constexpr size_t kDaReplySize = kOffName + DA_HEADER_SIZE;  // 183
constexpr size_t kProcRequest = 18;  // OPrc and CPrc
constexpr size_t kProcHandleEnd = 16;

// A request cut before the end of a field it needs is refused: the missing
// bytes are not read as zeros (handle 0 is a real file).
bool holds(size_t n, size_t end) { return n >= end; }

// srv_reply sends from the current slot's buffer, so msg must be that buffer and the reply data
// must already be in it.
void reply(uint8_t* msg, size_t length, int result) {
    encode_reply(msg, srv_buffer_size(), length, result);
    srv_reply(length);
}

// The confined full path of the name at 20: 0 or -116. The name ends inside
// the bytes received and inside its field: a cut name would be another file.
int full_path(const uint8_t* msg, size_t n, std::string* full) {
    const size_t end = std::min(n, kOffName + kNameSize);
    // The first test keeps end - kOffName from wrapping round to a huge size when the request
    // stops before the name.
    if (end <= kOffName || std::memchr(msg + kOffName, 0, end - kOffName) == nullptr) return -116;
    const std::string name = decode_text(msg, n, kOffName, kNameSize);
    if (name.empty()) return -116;
    const int rc = srv_path_resolve(name, full);
    if (rc < 0) return rc;
    // The full path must fit the name field with its closing zero, because srv_req_fuln sends it
    // back there.
    return full->size() < kNameSize ? 0 : -116;
}

}  // namespace

void srv_req_fuln(uint8_t* msg, size_t n) {
    std::string full;
    const int rc = full_path(msg, n, &full);
    if (rc == 0) encode_text(msg, srv_buffer_size(), kOffName, kNameSize, full);
    reply(msg, kNameMsgSize, rc);
}

void srv_req_flex(uint8_t* msg, size_t n) {
    std::string full;
    int rc = full_path(msg, n, &full);
    if (rc == 0) rc = os_exist(full.c_str()) == 0 ? 0 : -102;
    reply(msg, kHeadSize, rc);
}

void srv_req_wrbl(uint8_t* msg, size_t n) {
    ByteReader r(msg, n);
    const int index = r.i16(kOffHandle);
    const int length = r.i16(10);
    const int32_t block = r.i32(16);
    int rc;
    // A negative length is caught before the cast would make it huge. The sum also covers a cut
    // head: length 0 needs 20 bytes received, length 2048 needs 2068.
    if (length < 0 || static_cast<size_t>(length) + kBlockHead > n) rc = -118;
    else rc = srv_da_write_block(index, block, length, msg + kBlockHead);
    // Every other client that keeps this block learns at its next grant that
    // its copy is stale.
    if (rc >= 0) srv_trans().block_changed(index, block, srv_current_slot());
    reply(msg, kBlockHead, rc < 0 ? rc : 0);
}

void srv_req_rdbl(uint8_t* msg, size_t n) {
    ByteReader r(msg, n);
    const int index = r.i16(kOffHandle);
    int length = r.u16(10);
    const int32_t block = r.i32(16);
    const size_t room = srv_buffer_size() - kBlockHead;
    int rc;
    // The top bit of length is not part of the count, so it is masked for this test and then
    // passed on as received.
    if (static_cast<size_t>(length & 0x7FFF) > room) rc = -118;
    else rc = srv_da_read_block(index, block, &length, msg + kBlockHead);
    if (rc < 0) {
        reply(msg, kBlockHead, rc);
        return;
    }
    ByteWriter(msg, srv_buffer_size()).i16(10, static_cast<int16_t>(length));
    // Drops the top bit, which stays in the field at 10: 0x8800 + 20 = 0x8814 gives a reply of
    // 0x0814 = 2068 bytes.
    reply(msg, static_cast<size_t>(length + static_cast<int>(kBlockHead)) & 0x7FFF, 0);
}

void srv_req_dacr(uint8_t* msg, size_t n) {
    ByteReader r(msg, n);
    const int flags = r.i16(kOffSub);
    const int block_size = r.u16(10);
    std::string full;
    int rc = full_path(msg, n, &full);
    uint8_t header[DA_HEADER_SIZE] = {};
    if (rc == 0) rc = srv_da_create(full, flags, block_size, header);
    // The path has been used by now and its field takes the file header instead; after a failure
    // the field goes back as zeros.
    std::memset(msg + kOffName, 0, kNameSize);
    if (rc >= 0) std::memcpy(msg + kOffName, header, DA_HEADER_SIZE);
    reply(msg, kDaReplySize, rc);
}

void srv_req_daop(uint8_t* msg, size_t n) {
    ByteReader r(msg, n);
    const int flags = r.i16(kOffSub);
    const int mode = r.u8(kOffFields);
    const int client_block_size = r.u16(10);
    uint8_t password[32] = {};
    r.bytes(kOffData, password, sizeof password);
    // The password is not kept in the client buffer.
    if (srv_buffer_size() >= kOffData + sizeof password) cry_wipe(msg + kOffData, sizeof password);
    std::string full;
    int rc = full_path(msg, n, &full);
    uint8_t header[DA_HEADER_SIZE] = {};
    if (rc == 0) rc = srv_da_open(full, mode, flags, password, client_block_size, header);
    // Runs on failure too, including a refused path for which srv_da_open was not called.
    cry_wipe(password, sizeof password);
    std::memset(msg + kOffName, 0, kNameSize);
    if (rc >= 0) std::memcpy(msg + kOffName, header, DA_HEADER_SIZE);
    reply(msg, kDaReplySize, rc);
}

void srv_req_dare(uint8_t* msg, size_t n) {
    const bool whole = holds(n, kOffHandle + 2);
    reply(msg, kBlockHead, whole ? srv_da_reopen(ByteReader(msg, n).i16(kOffHandle)) : -180);
}

void srv_req_dacl(uint8_t* msg, size_t n) {
    const bool whole = holds(n, kOffHandle + 2);
    reply(msg, kBlockHead, whole ? srv_da_close(ByteReader(msg, n).i16(kOffHandle)) : -180);
}

void srv_req_oprc(uint8_t* msg, size_t n) {
    ByteReader r(msg, n);
    int32_t handle = r.i32(12);
    const int rc = holds(n, kProcRequest) ? srv_proc_open(r.i32(8), &handle, r.i16(kOffHandle), r.i16(16)) : -183;
    // The reply carries a handle in every case, so a failure clears it instead of returning the
    // number the client sent.
    if (rc != 0) handle = 0;
    ByteWriter(msg, srv_buffer_size()).i32(12, handle);
    reply(msg, kProcRequest, rc);
}

void srv_req_cprc(uint8_t* msg, size_t n) {
    const bool whole = holds(n, kProcHandleEnd);
    reply(msg, kProcRequest, whole ? srv_proc_close(ByteReader(msg, n).i32(12)) : -119);
}

void srv_req_cstk(uint8_t* msg, size_t n) {
    const int length = ByteReader(msg, n).i16(kOffHandle);
    int rc;
    // The data begins at 10, so a length of 40 needs 50 bytes received.
    if (length < 0 || static_cast<size_t>(length) + 10 > n) rc = -183;
    else rc = srv_proc_stacks_adjust(msg + 10, static_cast<size_t>(length));
    reply(msg, 10, rc);
}

}  // namespace zepa::srv
