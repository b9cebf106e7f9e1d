// The request table and the handlers of the connection requests, Info,
// PLGI, PCmd and the transaction requests. Requests of the plain-file, DA-file, resource
// and process families are answered as codes without a handler here.
#include "srv_handlers.h"

#include <sys/statvfs.h>

#include <climits>
#include <cstring>
#include <string>

#include "byte_io.h"
#include "os_layer.h"
#include "srv_clients.h"
#include "srv_config.h"
#include "srv_da_handlers.h"
#include "srv_dafile.h"
#include "srv_files.h"
#include "srv_log.h"
#include "srv_open_files.h"
#include "srv_path.h"
#include "srv_process.h"
#include "srv_resources.h"
#include "srv_trans_requests.h"
#include "wire_codec.h"

namespace zepa::srv {

namespace {

using namespace zepa::wire;

// Maps a request code to the function that serves it, and implements the connection, Info, PLGI
// and PCmd requests. The function from srv_req_handler() receives the message buffer, decodes its
// fields, writes the reply over the same buffer and sends it with srv_reply(). A successful PLGI
// records the client's slot in cfg().admin_slot and PCmd compares the current slot with it, so the
// login must come first. Info, PLGI and PCmd report a refusal as a negative result in an ordinary
// reply.
int g_show_flags = 0;

size_t buffer_size() { return srv_buffer_size(); }

void req_abrt(uint8_t*, size_t) { srv_session_end(srv_current_slot(), END_DISCONNECT); }

void req_chck(uint8_t*, size_t) { srv_reply(2); }

void req_ack(uint8_t*, size_t) {}

void req_unknown(uint8_t* msg, size_t) {
    encode_unknown_reply(msg, buffer_size(), msg[1]);
    srv_reply(2);
}

// Free bytes of a drive for Info 1: the one drive C (3, or 0 the current)
// is the data root; every other drive gives -1.
int32_t drive_free(int drive) {
    if (drive != 0 && drive != 3) return -1;
    struct statvfs vs {};
    if (::statvfs(srv_root().c_str(), &vs) != 0) return -1;
    // Multiplied in 64 bits, then held to INT32_MAX because the reply field is a signed 32-bit
    // number: 10 GiB free is reported as 2147483647.
    const unsigned long long bytes = static_cast<unsigned long long>(vs.f_bavail) * vs.f_frsize;
    return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

// Each case writes its data and sets the reply length, and where needed the result and
// continuation; the code after the switch sends the one reply.
void req_info(uint8_t* msg, size_t n) {
    const size_t size = buffer_size();
    const InfoRequest req = decode_info_request(msg, n);
    ByteWriter w(msg, size);
    size_t length = kInfoHead;
    int continuation = 0, result = 0;
    switch (req.sub_type) {
        case 0:
            w.i32(8, os_mem_budget());
            length = 12;
            break;
        case 1:
            if (req.param >= 0) {
                w.i32(8, drive_free(req.param));
                length = 12;
            } else {
                // A negative param asks for the drives from -param to 26: -3 gives 24 values, for
                // drives 3 to 26, and a length of 106, while -27 or lower gives none. The word at
                // 8 is 26 in either case.
                const int count = 27 + req.param > 0 ? 27 + req.param : 0;
                w.i16(8, 26);
                for (int i = 0; i < count; ++i) w.i32(10 + 4 * static_cast<size_t>(i), drive_free(-req.param + i));
                length = 10 + 4 * static_cast<size_t>(count);
            }
            break;
        case 2: {
            SrvStatus s;
            s.flags = kStatusAlways | static_cast<uint16_t>(g_show_flags);
            if (cfg().new_connections) s.flags |= kStatusNewConnections;
            if ((srv_client(srv_current_slot()).flags & CF_ASK_DISCONNECT) != 0) s.flags |= kStatusAskDisconnect;
            s.max_clients = static_cast<int16_t>(srv_slot_count());
            s.connected = static_cast<int16_t>(srv_connected_count());
            s.open_files = static_cast<int16_t>(srv_open_files());
            s.file_entries = static_cast<int16_t>(srv_open_files_limit());
            s.resources_used = static_cast<int16_t>(srv_res_in_use());
            s.processes = static_cast<int16_t>(srv_proc_slots());
            s.processes_used = static_cast<int16_t>(srv_proc_used());
            s.cache_buffers = static_cast<int16_t>(srv_cache_buffers());
            s.cache_used = static_cast<int16_t>(srv_cache_used());
            s.trans_wait = static_cast<int16_t>(cfg().trans_wait);
            s.trans_idle = static_cast<int16_t>(cfg().trans_idle);
            s.da_block_size = static_cast<int16_t>(cfg().da_block_size);
            encode_status(msg, size, s);
            length = kStatusSize;
            break;
        }
        case 3: {
            int count = 0;
            for (int i = 0; i < srv_slot_count(); ++i) {
                const SRV_CLIENT& c = srv_client(i);
                if ((c.flags & CF_IN_USE) == 0) continue;
                if (kInfoHead + 16 * static_cast<size_t>(count + 1) > size) break;
                w.bytes(kInfoHead + 16 * static_cast<size_t>(count), c.name, 16);
                ++count;
            }
            length = kInfoHead + 16 * static_cast<size_t>(count);
            result = count;
            break;
        }
        case 4: {
            // The paths of the open DA files, as many as the buffer holds.
            int count = 0;
            for (int i = 0; i < kDaTableSize; ++i) {
                const SRV_DAENTRY* e = srv_da_entry(i);
                if (e == nullptr) continue;
                // The added byte is the terminating zero, so the paths lie back to back as C
                // strings; a path that would not fit whole ends the list.
                if (length + e->path.size() + 1 > size) break;
                w.bytes(length, e->path.c_str(), e->path.size() + 1);
                length += e->path.size() + 1;
                ++count;
            }
            result = count;
            break;
        }
        case 5: {
            // The names of the entries in use from entry P on; a part ends
            // before 8184 bytes of data, and its continuation is the first
            // entry it did not send.
            constexpr size_t kPartData = 8184;
            int count = 0, i = req.param < 0 ? 0 : req.param;
            uint8_t name[16];
            for (; i < kResEntries; ++i) {
                if (!srv_res_name(i, name)) continue;
                const size_t at = kInfoHead + 16 * static_cast<size_t>(count);
                // Tested before the copy: 511 names take 8176 bytes and one more would pass 8184,
                // or the buffer may fill sooner. `continuation` then names this entry, and stays 0
                // when the loop reaches the end.
                if (16 * static_cast<size_t>(count + 1) > kPartData || at + 16 > size) {
                    continuation = i;
                    break;
                }
                w.bytes(at, name, 16);
                ++count;
            }
            length = kInfoHead + 16 * static_cast<size_t>(count);
            result = (req.param < 0 ? 0 : req.param) + count;
            break;
        }
        default: {
            const NetHead h = decode_head(msg, n);
            // The length claimed by the request is compared as an int, so a negative one falls
            // back to kInfoHead instead of turning into a huge size_t; the next line caps it at
            // the buffer.
            length = h.length > static_cast<int>(kInfoHead) ? static_cast<size_t>(h.length) : kInfoHead;
            if (length > size) length = size;
            result = -183;
            break;
        }
    }
    encode_info_reply(msg, size, length, continuation, result);
    srv_reply(length);
}

// Constant-time comparison of the 32 masked bytes.
bool password_matches(const uint8_t* sent) {
    uint8_t expected[kPasswordLen];
    // The extra byte stays zero, so a configured password of full length is still terminated when
    // it is masked.
    char configured[kPasswordLen + 1] = {};
    std::memcpy(configured, cfg().password, kPasswordLen);
    mask_password(configured, expected);
    uint8_t diff = 0;
    for (size_t i = 0; i < kPasswordLen; ++i) diff |= static_cast<uint8_t>(expected[i] ^ sent[i]);
    explicit_bzero(configured, sizeof configured);
    explicit_bzero(expected, sizeof expected);
    return diff == 0;
}

// The tests run in order: sub-code, password, then whether another slot is administrator. A wrong
// password thus gives -303 even while another client is logged in, and the present administrator
// may log in again. A refusal leaves admin_slot unchanged.
void req_plgi(uint8_t* msg, size_t n) {
    PlgiRequest req = decode_plgi(msg, n);
    const int slot = srv_current_slot();
    int result;
    if (req.sub != kPLgO) {
        result = -183;
    } else if (!password_matches(req.password)) {
        result = -303;
        // Who failed is logged; what was typed is not.
        srv_log_write('f', srv_time_text() + " login-failed " +
                               std::string(srv_client(slot).name, strnlen(srv_client(slot).name, 16)));
    } else if (cfg().admin_slot >= 0 && cfg().admin_slot != slot) {
        result = -302;
    } else {
        cfg().admin_slot = slot;
        srv_client(slot).status = 'a';
        result = 0;
    }
    explicit_bzero(req.password, sizeof req.password);
    // The reply is built over the request, so the password field is cleared before it is sent.
    std::memset(msg + kOffName, 0, kPasswordLen);
    encode_reply(msg, buffer_size(), kHeadSize, result);
    srv_reply(kHeadSize);
}

void req_pcmd(uint8_t* msg, size_t n) {
    const NetHead h = decode_head(msg, n);
    const size_t size = buffer_size();
    int rc;
    const SrvPcmd handler = srv_pcmd_handler(h.sub);
    if (handler == nullptr) {
        rc = -183;
    } else if (cfg().admin_slot != srv_current_slot()) {
        rc = -301;
    } else {
        rc = handler(msg, n, size);
    }
    // A handler's value of 0 or more is a reply length, raised to at least kHeadSize, and the
    // result sent is 0. A negative value is itself the result, in a reply of the head alone.
    if (rc >= 0) {
        const size_t length = static_cast<size_t>(rc) < kHeadSize ? kHeadSize : static_cast<size_t>(rc);
        encode_reply(msg, size, length, 0);
        srv_reply(length);
    } else {
        encode_reply(msg, size, kHeadSize, rc);
        srv_reply(kHeadSize);
    }
}

struct Table {
    SrvHandler h[kLastCode - kFirstCode + 1];
    Table() {
        // Every code first gets req_unknown, so gaps between the known codes still have a function
        // to call.
        for (auto& e : h) e = req_unknown;
        h[kAbrt - kFirstCode] = req_abrt;
        h[kChck - kFirstCode] = req_chck;
        h[kAckCode - kFirstCode] = req_ack;
        h[kInfo - kFirstCode] = req_info;
        h[kPlgi - kFirstCode] = req_plgi;
        h[kPcmd - kFirstCode] = req_pcmd;
        const SrvHandler resources[] = {srv_req_rsop, srv_req_rscl, srv_req_rslk, srv_req_rsuk,
                                        srv_req_rsck, srv_req_rsrd, srv_req_rswr};
        // The position in the array gives the code, from kRsOp to kRsOp + 6, so the order of the
        // names must match the codes; the nine plain-file handlers below follow the same rule.
        for (int i = 0; i < 7; ++i) h[kRsOp + i - kFirstCode] = resources[i];
        const SrvHandler files[] = {srv_req_rfex, srv_req_rfnm, srv_req_rfop, srv_req_rfcr, srv_req_rfcl,
                                    srv_req_rfdl, srv_req_rfrd, srv_req_rfwr, srv_req_rfsk};
        for (int i = 0; i < 9; ++i) h[kRfEx + i - kFirstCode] = files[i];
        h[kFulN - kFirstCode] = srv_req_fuln;
        h[kWrBl - kFirstCode] = srv_req_wrbl;
        h[kRdBl - kFirstCode] = srv_req_rdbl;
        h[kFlEx - kFirstCode] = srv_req_flex;
        h[kDaCr - kFirstCode] = srv_req_dacr;
        h[kDaOp - kFirstCode] = srv_req_daop;
        h[kDaRe - kFirstCode] = srv_req_dare;
        h[kDaCl - kFirstCode] = srv_req_dacl;
        h[kCStk - kFirstCode] = srv_req_cstk;
        h[kOPrc - kFirstCode] = srv_req_oprc;
        h[kCPrc - kFirstCode] = srv_req_cprc;
        h[kTBeg - kFirstCode] = srv_req_tbeg;
        h[kTEnd - kFirstCode] = srv_req_tend;
        h[kTAck - kFirstCode] = srv_req_tack;
    }
};

}  // namespace

// The table is built on the first call. The range test comes before the index is formed, so a code
// outside the table gets req_unknown and the result is never null.
SrvHandler srv_req_handler(int code) {
    static const Table t;
    if (code < kFirstCode || code > kLastCode) return req_unknown;
    return t.h[code - kFirstCode];
}

int srv_show_flags() { return g_show_flags; }
// The new value shows in the flag word of later Info 2 replies, which take only its low 16 bits.
void srv_set_show_flags(int flags) { g_show_flags = flags; }

}  // namespace zepa::srv
