// Connections to servers (see net_conn.h).
#include "net_conn.h"

#include <cstring>

#include "attach.h"
#include "os_layer.h"
#include "rmt_da.h"
#include "wire_codec.h"
#include "xport.h"

namespace zepa {

namespace {

// Keeps a small table of server connections and runs request and reply messages over them.
// net_connect reuses a slot whose server name matches or has open_slot connect and check the
// greeting, and net_disconnect closes the slot when its last reference goes. Sends and receives go
// through slot_of, and a transport failure frees the slot at once. Whenever a slot is freed,
// net_transports_release decides whether the transports can stop, so the slot must be cleared
// before that call.
struct NET_CONN {
    int16_t state = 0;  // bit 0: connected
    char server[256] = {};
    int refs = 0;
    int32_t quota = 0;  // 32 bits: a greeting's u16 always fits
};

NET_CONN g_conn[kNetSlots];
bool g_hook_set = false;
uint64_t g_requests_sent = 0;
// Indexed by a message's second byte, so 256 entries cover any value.
uint64_t g_requests_by_code[256] = {};
bool g_started_by_connect = false;

bool connected(int slot) { return slot >= 0 && slot < kNetSlots && (g_conn[slot].state & 1) != 0; }

// The slot of a handle, or -1.
int slot_of(int handle) {
    // The mask below would turn some error codes into real slots: -160 & 0x0F is 0.
    if (handle < 0) return -1;
    const int slot = handle & 0x0F;
    return connected(slot) ? slot : -1;
}

// Closes a slot after a transport failure: no Abrt, no pause.
void drop_slot(int slot) {
    // The slot is cleared before the release, which would otherwise still count it as connected
    // and keep the transports running.
    xport_close(slot);
    g_conn[slot] = NET_CONN{};
    net_transports_release();
}

// The server name cut to 255 characters without trailing blanks.
void clean_name(const char* server, char out[256]) {
    // strncpy fills the rest with zeros but does not terminate a longer name, hence the next line.
    // The full buffer is therefore defined when open_slot copies all 256 bytes.
    std::strncpy(out, server, 255);
    out[255] = 0;
    size_t len = std::strlen(out);
    while (len > 0 && out[len - 1] == ' ') out[--len] = 0;
}

int open_slot(const char* name) {
    // Free slots are taken from the highest index down.
    int slot = kNetSlots - 1;
    while (slot >= 0 && connected(slot)) --slot;
    if (slot < 0) return -167;
    if (!xport_running()) {
        int rc = xport_start(kNetSlots);
        if (rc < 0) return rc;
        g_started_by_connect = rc == 0;
    }
    if (xport_connect(name, net_client_name(), slot) != 0) {
        // Stops the transports again if no other connection and no registered name needs them.
        net_transports_release();
        return -170;
    }
    uint8_t greeting[10] = {};
    // A server greets at once; waiting for it is bounded like the connect.
    const int old_timeout = xport_recv_timeout(kConnectTimeoutMs);
    const int n = xport_recv(slot, greeting, sizeof greeting);
    // Restored before the result is looked at, so the failure path does not leave the short
    // timeout behind.
    xport_recv_timeout(old_timeout);
    wire::Greeting g;
    // The sign is tested first, because a negative count cast to size_t would become a huge
    // length.
    if (n < 0 || wire::decode_greeting(greeting, static_cast<size_t>(n), g) != 0) {
        xport_close(slot);
        net_transports_release();
        return -168;
    }
    NET_CONN& c = g_conn[slot];
    c.state = 1;
    // net_connect adds the first reference after this function returns.
    c.refs = 0;
    std::memcpy(c.server, name, sizeof c.server);
    // The quota is at least 50: a greeting with 30 gives 50, one with 200 gives 200.
    c.quota = g.quota <= 50 ? 50 : g.quota;
    if (!g_hook_set) {
        attach_set_detach_hook(DetachStage::Network, net_shutdown);
        g_hook_set = true;
    }
    if (g.version != wire::kProtocolVersion) {
        // Released by the normal path, so the server logs the disconnect.
        c.refs = 1;
        net_disconnect(slot);
        return -171;
    }
    // Slot 4 comes back as 0x4004 from the opening call and as plain 4 when a later net_connect
    // shares it.
    return slot | kNetOpened;
}

// Sends Abrt and closes the slot; `pause` waits half a second as a client
// must before the server may see the name again.
int close_slot(int slot, bool pause) {
    uint8_t abrt[2];
    wire::encode_abrt(abrt, sizeof abrt);
    // A failed Abrt only changes the result; the slot is closed and cleared all the same.
    const int rc = xport_send(slot, abrt, sizeof abrt) == 0 ? 0 : -160;
    xport_close(slot);
    if (pause) os_sleep(0.5);
    g_conn[slot] = NET_CONN{};
    net_transports_release();
    return rc;
}

}  // namespace

void net_transports_release() {
    for (int i = 0; i < kNetSlots; ++i)
        if (connected(i)) return;
    if (net_name_registered()) return;
    if (g_started_by_connect || xport_running()) xport_stop();
    g_started_by_connect = false;
}

int net_connect(const char* server) {
    char name[256];
    if (server == nullptr) {
        int slot = kNetSlots - 1;
        while (slot >= 0 && !connected(slot)) --slot;
        if (slot < 0) return -166;
        std::memcpy(name, g_conn[slot].server, sizeof name);
    } else {
        clean_name(server, name);
    }
    int handle = -1;
    // The comparison is case-sensitive, and clean_name has already removed trailing blanks, so
    // "SRV " and "SRV" share one slot.
    for (int i = 0; i < kNetSlots && handle < 0; ++i)
        if (connected(i) && std::strcmp(g_conn[i].server, name) == 0) handle = i;
    if (handle < 0) {
        handle = open_slot(name);
        if (handle < 0) return handle;
    }
    g_conn[handle & 0x0F].refs += 1;
    return handle;
}

// Returns the references left, or the result of the close when the last one goes. kNetAll is
// handled first because slot_of rejects negative handles; it ignores reference counts and returns
// the result of the last slot closed.
int net_disconnect(int handle) {
    if (handle == kNetAll) {
        int rc = 0;
        for (int i = 0; i < kNetSlots; ++i)
            if (connected(i)) rc = close_slot(i, true);
        return rc;
    }
    const int slot = slot_of(handle);
    if (slot < 0) return -169;
    NET_CONN& c = g_conn[slot];
    if (c.refs <= 1) return close_slot(slot, true);
    c.refs -= 1;
    return c.refs;
}

bool net_peer_local(int handle) {
    const int slot = slot_of(handle);
    return slot >= 0 && xport_peer_local(slot);
}

int net_send(int handle, const void* msg, size_t length) {
    const int slot = slot_of(handle);
    if (slot < 0) return -169;
    if (xport_send(slot, msg, length) != 0) {
        drop_slot(slot);
        return -160;
    }
    // Counted only after the transport accepted the message, so failed sends do not show in the
    // totals.
    ++g_requests_sent;
    if (length >= 2) ++g_requests_by_code[static_cast<const uint8_t*>(msg)[1]];
    return 0;
}

int net_recv(int handle, void* buf, size_t size) {
    const int slot = slot_of(handle);
    if (slot < 0) return -169;
    const int n = xport_recv(slot, buf, size);
    if (n < 0) {
        drop_slot(slot);
        return -160;
    }
    std::memset(static_cast<uint8_t*>(buf) + n, 0, size - static_cast<size_t>(n));
    return n;
}

int net_exchange(int handle, uint8_t* msg, size_t length, size_t read_size, size_t* received,
                 size_t result_at) {
    // Set first, so the caller reads 0 when the send or the receive fails.
    if (received != nullptr) *received = 0;
    // msg holds both request and reply, so it needs room for the larger of length and read_size,
    // and the request is gone after a successful call.
    msg[0] = wire::kMarker;
    int rc = net_send(handle, msg, length);
    if (rc != 0) return rc;
    msg[0] = 0;
    const int n = net_recv(handle, msg, read_size);
    if (n < 0) return n;
    if (received != nullptr) *received = static_cast<size_t>(n);
    return wire::decode_reply(msg, static_cast<size_t>(n), result_at);
}

int net_quota(int handle) {
    const int slot = slot_of(handle);
    return slot < 0 ? -169 : g_conn[slot].quota;
}

uint64_t net_requests_sent(int code) {
    return code < 0 ? g_requests_sent : g_requests_by_code[static_cast<uint8_t>(code)];
}

// rmt_remove runs while the connections are still open. A registered name keeps the transports up
// while the slots close, so it can still be deleted from them; the final check stops whatever is
// still running.
void net_shutdown() {
    rmt_remove();
    for (int i = 0; i < kNetSlots; ++i)
        if (connected(i)) close_slot(i, false);
    if (net_name_registered()) net_drop_name(nullptr);
    if (xport_running()) xport_stop();
    g_started_by_connect = false;
}

}  // namespace zepa
