// The exported functions of the connection family: network environment,
// station identity, connect and disconnect, server information and the
// administrator's login, logout and server status. Each takes the API lock.
#include <cstdio>
#include <cstring>
#include <vector>

#include "attach.h"
#include "export.h"
#include "net_conn.h"
#include "station.h"
#include "wire_codec.h"
#include "xport.h"

using namespace zepa;

namespace {

constexpr size_t kPcmdReplySize = wire::kNameMsgSize;
// The most that all parts of one answer may fill in the caller's buffer
// (sub-type 5 over 1024 resource names).
constexpr size_t kInfoMaxBytes = 16384;

// One PCmd exchange with the result at 4.
int pcmd(int handle, const wire::PcmdRequest& req) {
    // The buffer is one name field longer than the reply, so a longer request still fits, while
    // the read size passed below stays at kPcmdReplySize.
    uint8_t msg[wire::kNameMsgSize + wire::kNameSize] = {};
    const size_t len = wire::encode_pcmd(msg, sizeof msg, req);
    return net_exchange(handle, msg, len, kPcmdReplySize);
}

// Takes its own connection reference, repeats request and reply in one message buffer, and returns
// the result of the last part it decoded. The caller's buffer may be null, in which case parts are
// still counted but not copied.
int server_info(const char* server, int sub_type, void* buffer) {
    // The sub-type indexes kInfoReadSize further down, so this range check has to come first.
    if (sub_type < 0 || sub_type >= wire::kInfoSubTypes) return -1;
    int param = 0;
    // For sub-type 1 the caller's buffer is also input: its first two bytes are a signed
    // little-endian number, so 05 01 gives 261 and FF FF gives -1. They must be read before the
    // answer overwrites them.
    if (sub_type == 1 && buffer != nullptr) {
        const auto* b = static_cast<const uint8_t*>(buffer);
        param = static_cast<int16_t>(b[0] | (b[1] << 8));
    }
    const int handle = net_connect(server);
    if (handle < 0) return handle;
    const size_t read_size = wire::kInfoReadSize[sub_type];
    // At least kInfoHead bytes, because the data of a reply is addressed from that offset.
    std::vector<uint8_t> msg(read_size < wire::kInfoHead ? wire::kInfoHead : read_size);
    auto* out = static_cast<uint8_t*>(buffer);
    size_t filled = 0;
    int result = 0;
    for (;;) {
        const size_t len = wire::encode_info_request(msg.data(), msg.size(), sub_type, param);
        size_t got = 0;
        const int rc = net_exchange(handle, msg.data(), len, read_size, &got, wire::kOffHandle);
        if (rc == -160 || rc == -169) return rc;  // the slot is gone with its reference
        wire::InfoPart part;
        // An answer that cannot be decoded leaves the connection reference with us, so this leaves
        // the loop and passes net_disconnect instead of returning at once.
        if (rc == -176 || wire::decode_info_reply(msg.data(), got, part) != 0) {
            result = -176;
            break;
        }
        result = part.result;
        size_t take = part.data_len;
        // With 16000 bytes filled, a part of 1000 is cut to 384. As filled never exceeds the
        // limit, the subtraction cannot wrap.
        if (take > kInfoMaxBytes - filled) take = kInfoMaxBytes - filled;
        if (out != nullptr && take > 0) std::memcpy(out + filled, msg.data() + wire::kInfoHead, take);
        filled += take;
        // Only sub-type 5 continues; a token that does not move on ends it.
        if (part.continuation == 0 || part.continuation <= param || sub_type != 5) break;
        // The token becomes the parameter of the next request. Since it must grow each time, a
        // server that repeats itself cannot keep the loop running.
        param = part.continuation;
    }
    net_disconnect(handle);
    return result;
}

}  // namespace

ZEPA_EXPORT int q7netEnvironment(void) {
    return guard_export(
        [] {
            ApiLock lock;
            // A transport that is already running is probed and left running. The one started
            // below exists just for the probe and is stopped again before the result is returned.
            if (xport_running()) return xport_probe() == 0 ? 0 : -161;
            const int rc = xport_start(kNetSlots);
            if (rc < 0) return rc;
            const int probe = xport_probe();
            xport_stop();
            return probe == 0 ? 0 : -161;
        },
        -161);
}

// Kind B or b gives raw bytes, 4 for the id and 6 for the address, without a terminator. Any other
// kind gives text, for which the caller needs 9 and 13 bytes with the terminator. Either pointer
// may be null.
ZEPA_EXPORT int q7netGetAddr(int kind, char* id, char* address) {
    return guard_export(
        [&] {
            ApiLock lock;
            const uint8_t* a = net_station_address();
            if (kind == 'B' || kind == 'b') {
                if (id != nullptr) std::memset(id, 0xFF, 4);
                if (address != nullptr) std::memcpy(address, a, 6);
            } else {
                if (id != nullptr) std::memcpy(id, "FFFFFFFF", 9);
                if (address != nullptr)
                    std::snprintf(address, 13, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
            }
            return 0;
        },
        0);
}

ZEPA_EXPORT int q7netConnect(const char* server) {
    return guard_export(
        [&] {
            ApiLock lock;
            return net_connect(server);
        },
        -160);
}

ZEPA_EXPORT int q7netDisConnect(int handle) {
    return guard_export(
        [&] {
            ApiLock lock;
            return net_disconnect(handle);
        },
        -160);
}

ZEPA_EXPORT int q7netAdmServerInfo(const char* server, int sub_type, void* buffer) {
    return guard_export(
        [&] {
            ApiLock lock;
            return server_info(server, sub_type, buffer);
        },
        -2);
}

// On success the connection reference stays open and its handle is the result; q7_logout drops it.
// On failure the reference is given back here.
ZEPA_EXPORT int q7_login(const char* server, const char* password) {
    return guard_export(
        [&] {
            ApiLock lock;
            const int handle = net_connect(server);
            if (handle < 0) return handle;
            uint8_t msg[wire::kNameMsgSize];
            const size_t len = wire::encode_plgi(msg, sizeof msg, password);
            const int rc = net_exchange(handle, msg, len, sizeof msg);
            // The masked password stays in no buffer of ours.
            explicit_bzero(msg, sizeof msg);
            if (rc == 0) return handle;
            // After -160 the slot has already lost our reference, so there is nothing left to
            // drop.
            if (rc != -160) net_disconnect(handle);
            return rc;
        },
        -160);
}

ZEPA_EXPORT int q7_logout(int handle) {
    return guard_export(
        [&] {
            ApiLock lock;
            wire::PcmdRequest req;
            req.sub = wire::kPLgO;
            const int rc = pcmd(handle, req);
            // The reference is dropped only after a result that is not negative; otherwise this
            // function leaves it in place.
            if (rc >= 0) net_disconnect(handle);
            return rc;
        },
        -160);
}

ZEPA_EXPORT int q7_setstat(int handle, int value) {
    return guard_export(
        [&] {
            ApiLock lock;
            wire::PcmdRequest req;
            req.sub = wire::kSetS;
            // The value travels as 16 bits, so -32768 to 32767 arrive unchanged.
            req.v6 = static_cast<int16_t>(value);
            return pcmd(handle, req);
        },
        -160);
}
