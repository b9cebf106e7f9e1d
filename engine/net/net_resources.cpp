// The resource exports: named 32-byte values held by a server, shared by
// the client's processes and computers, with a lock one client at a time
// holds. Opens of one resource over one connection share a table entry by
// reference count; the value is read and written in typed elements.
#include <cstring>
#include <memory>
#include <string>

#include "byte_io.h"
#include "net_conn.h"
#include "net_first_use.h"
#include "q7zepa32.h"
#include "wire_codec.h"

using namespace zepa;

namespace {

constexpr int kEntries = 1024;
// The upper half of a resource handle. Entry 5 has the handle 0x17010005, and index_of refuses
// numbers with another upper half.
constexpr int kHandleTag = 0x1701;
constexpr int kCloseAll = -17;
// The value takes the last 32 bytes, from offset 18 to 49.
constexpr size_t kMsgSize = 50;
constexpr size_t kValueSize = 32;
constexpr size_t kHeadChars = 15;
// 15 characters in the head and up to 32 in the tail, the room open_request has for them.
constexpr size_t kMaxName = 47;
constexpr size_t kOffData = 18;
constexpr uint8_t kPermanentByte = 0x17;

constexpr int kBadHandle = -173;
constexpr int kBadAccess = -175;
constexpr int kTableFull = -172;

// One entry stands for one resource on one connection. However many opens share it, it owns a
// single connection reference.
struct RES_SLOT {
    int connection = -1;
    uint8_t flags = 0;  // bit 0: this client holds the lock
    int16_t server_id = 0;
    int16_t refs = 0;   // 0: a free entry
};

// Made by the first open and kept after the last close. It is null until then, which index_of and
// resource_close check for.
std::unique_ptr<RES_SLOT[]> g_table;
// Counts taken entries, not references, so a second open of the same resource leaves it unchanged.
int g_in_use = 0;

int handle_of(int index) { return (kHandleTag << 16) | index; }

// The entry of a handle, or -1.
int index_of(int handle) {
    if (handle < 0 || (static_cast<unsigned>(handle) >> 16) != kHandleTag) return -1;
    const int low = handle & 0xFFFF;
    // A handle whose entry was closed is refused here because its refs are 0.
    if (low >= kEntries || g_table == nullptr || g_table[low].refs == 0) return -1;
    return low;
}

void request(uint8_t* msg, int code, int16_t id) {
    // The whole message is cleared, so fields of a particular request must be written after this
    // call.
    std::memset(msg, 0, kMsgSize);
    msg[0] = wire::kMarker;
    msg[1] = static_cast<uint8_t>(code);
    ByteWriter(msg, kMsgSize).i16(6, id);
}

int exchange(const RES_SLOT& e, uint8_t* msg, size_t* got = nullptr) {
    return net_exchange(e.connection, msg, kMsgSize, kMsgSize, got);
}

// A request on an entry that carries only its id: the server's result.
int simple(const RES_SLOT& e, int code) {
    uint8_t msg[kMsgSize];
    request(msg, code, e.server_id);
    return exchange(e, msg);
}

// The RsOp message: 15 characters, the tail length with the permanent bit,
// and the characters beyond the fifteenth right-aligned to byte 49.
void open_request(uint8_t* msg, const char* name) {
    request(msg, wire::kRsOp, 0);
    bool permanent = false;
    // A first byte of 0x17 is a mark for a permanent resource and is not sent as part of the name.
    if (static_cast<uint8_t>(name[0]) == kPermanentByte) {
        permanent = true;
        ++name;
    }
    const size_t len = strnlen(name, kMaxName);
    const size_t head = len < kHeadChars ? len : kHeadChars;
    std::memset(msg + 2, 0, 16);
    std::memcpy(msg + 2, name, head);
    const size_t tail = len - head;
    // A name of 20 characters puts 15 at bytes 2 to 16 and 5 at bytes 45 to 49, and stores 5 here,
    // or 0x85 when permanent. The tail is at most 32, so it cannot reach the top bit.
    msg[17] = static_cast<uint8_t>(tail | (permanent ? 0x80 : 0));
    if (tail > 0) std::memcpy(msg + kMsgSize - tail, name + head, tail);
}

// The server is asked on each open, even for a resource already in the table, because only its
// reply gives the id by which the entry is found.
int resource_open(const char* server, const char* name) {
    if (name == nullptr) return kBadHandle;
    // A non-zero count implies that the table exists, so later opens skip both steps.
    if (g_in_use == 0) {
        if (const int rc = net_first_use(true); rc < 0) return rc;
        if (g_table == nullptr) {
            g_table.reset(new (std::nothrow) RES_SLOT[kEntries]);
            if (g_table == nullptr) return -123;
        }
    }
    // A free entry is secured before the server is asked, so an open that the server accepted
    // always has a place to go.
    int free_index = 0;
    while (free_index < kEntries && g_table[free_index].refs != 0) ++free_index;
    if (free_index == kEntries) return kTableFull;
    const int conn = net_connect(server);
    if (conn < 0) return conn;
    uint8_t msg[kMsgSize];
    open_request(msg, name);
    size_t got = 0;
    const int rc = net_exchange(conn, msg, kMsgSize, kMsgSize, &got);
    if (rc < 0) {
        if (rc != -160) net_disconnect(conn);
        return rc;
    }
    const int16_t id = ByteReader(msg, got).i16(6);
    for (int i = 0; i < kEntries; ++i) {
        RES_SLOT& e = g_table[i];
        // Only the low four bits of the connection handles are compared: 0x13 and 0x23 count as
        // the same connection.
        if (e.refs != 0 && (e.connection & 0x0F) == (conn & 0x0F) && e.server_id == id) {
            ++e.refs;
            // The shared entry already owns a reference to this connection, so the new one is
            // given back.
            net_disconnect(conn);
            return handle_of(i);
        }
    }
    // The entry takes over the connection reference and starts unlocked with one open.
    g_table[free_index] = RES_SLOT{conn, 0, id, 1};
    ++g_in_use;
    return handle_of(free_index);
}

// Drops one reference; the last one releases the lock and the connection.
int close_one(RES_SLOT& e) {
    if (e.refs == 1 && (e.flags & 1) != 0) {
        const int rc = simple(e, wire::kRsUk);
        // Other errors leave the entry and its lock flag as they were, so the close can be tried
        // again. The three exceptions go on to the close request.
        if (rc < 0 && rc != -160 && rc != -169 && rc != kBadHandle) return rc;
        e.flags &= static_cast<uint8_t>(~1);
    }
    const int closed = simple(e, wire::kRsCl);
    // A connection that is gone, or a server that no longer knows the id,
    // holds nothing for this entry any more: the entry is freed all the
    // same, so it cannot stay taken for the life of the process.
    const bool gone = closed == -160 || closed == -169 || closed == kBadHandle;
    if (closed < 0 && !gone) return closed;
    // When the server side is gone, the count is not consulted: the entry is freed even if other
    // opens share it, and their handles become bad.
    if (!gone && --e.refs > 0) return 0;
    // After kBadHandle the connection itself still stands, so its reference must be dropped; after
    // -160 or -169 there is none left.
    const int rc = closed == -160 || closed == -169 ? closed : net_disconnect(e.connection);
    e = RES_SLOT{};
    --g_in_use;
    return closed < 0 ? closed : rc;
}

int resource_close(int handle) {
    if (handle != kCloseAll) {
        const int i = index_of(handle);
        return i < 0 ? kBadHandle : close_one(g_table[i]);
    }
    if (g_table == nullptr) return 0;
    for (int i = 0; i < kEntries; ++i) {
        RES_SLOT& e = g_table[i];
        // Each round sends one close, so an entry opened three times needs three.
        while (e.refs > 0) {
            const int rc = close_one(e);
            // An error stops the loop only while the entry is still held. If the entry was freed
            // in spite of the error, the remaining entries are closed too.
            if (rc < 0 && e.refs > 0) return rc;
        }
    }
    return 0;
}

// The offset and size of the element an access code names, or -175.
int element(int access, bool write, const void* in, size_t* offset, size_t* size) {
    int letter = access & 0xFF;
    if (letter >= 'A' && letter <= 'Z') letter += 'a' - 'A';
    int index = (access >> 8) & 0xFF;
    if (index >= '0' && index <= '9') index -= '0';
    size_t s;
    switch (letter) {
        case 'c': s = 1; break;
        case 'i': s = 2; break;
        case 'f': case 'l': s = 4; break;
        case 'd': s = 8; break;
        case 'm': s = kValueSize; break;
        // Writing counts the terminator, so "hello" takes 6 bytes. At index 5 it starts at offset
        // 30 and is cut to 2. A write needs a non-null input here.
        case 's': s = write ? strnlen(static_cast<const char*>(in), kValueSize) + 1 : kValueSize; break;
        default: return kBadAccess;
    }
    *offset = (static_cast<size_t>(index) * s) & 31;
    *size = s < kValueSize - *offset ? s : kValueSize - *offset;
    return 0;
}

}  // namespace

ZEPA_EXPORT int q7ResourceOpen(const char* server, const char* name) {
    return net_locked([&] { return resource_open(server, name); }, kBadHandle);
}

ZEPA_EXPORT int q7ResourceClose(int handle) {
    return net_locked([&] { return resource_close(handle); }, kBadHandle);
}

ZEPA_EXPORT int q7ResourceTest(int handle, int* value, int* lock) {
    return net_locked([&] {
        const int i = index_of(handle);
        if (i < 0) return kBadHandle;
        const RES_SLOT& e = g_table[i];
        uint8_t msg[kMsgSize];
        request(msg, wire::kRsCk, e.server_id);
        size_t got = 0;
        const int rc = exchange(e, msg, &got);
        if (rc < 0) return rc;
        ByteReader r(msg, got);
        if (value != nullptr) *value = r.i16(8);
        // 0 means not locked, -2 locked by this client according to the entry's flag, and 2 locked
        // by someone else.
        if (lock != nullptr) *lock = r.i16(10) != 2 ? 0 : (e.flags & 1) != 0 ? -2 : 2;
        return rc;
    }, kBadHandle);
}

ZEPA_EXPORT int q7ResourceLock(int handle) {
    return net_locked([&] {
        const int i = index_of(handle);
        if (i < 0) return kBadHandle;
        const int rc = simple(g_table[i], wire::kRsLk);
        // The flag is set only when the server granted the lock. It decides whether the last close
        // sends an unlock first.
        if (rc == 0) g_table[i].flags |= 1;
        return rc;
    }, kBadHandle);
}

ZEPA_EXPORT int q7ResourceUnlock(int handle) {
    return net_locked([&] {
        const int i = index_of(handle);
        if (i < 0) return kBadHandle;
        const int rc = simple(g_table[i], wire::kRsUk);
        if (rc == 0) g_table[i].flags &= static_cast<uint8_t>(~1);
        return rc;
    }, kBadHandle);
}

// Fetches the whole value and cuts the element out here, so the access code does not reach the
// server. For 'm' and 's' the output needs 32 bytes.
ZEPA_EXPORT int q7ResourceRead(int handle, int access, void* out) {
    return net_locked([&] {
        const int i = index_of(handle);
        if (i < 0) return kBadHandle;
        size_t offset = 0, size = 0;
        if (const int rc = element(access, false, nullptr, &offset, &size); rc < 0) return rc;
        uint8_t msg[kMsgSize];
        request(msg, wire::kRsRd, g_table[i].server_id);
        ByteWriter(msg, kMsgSize).i16(4, 'm');
        size_t got = 0;
        const int rc = exchange(g_table[i], msg, &got);
        if (rc < 0) return rc;
        uint8_t value[kValueSize];
        ByteReader(msg, got).bytes(kOffData, value, kValueSize);
        if (out != nullptr) std::memcpy(out, value + offset, size);
        return rc;
    }, kBadHandle);
}

ZEPA_EXPORT int q7ResourceWrite(int handle, int access, const void* in) {
    return net_locked([&] {
        const int i = index_of(handle);
        if (i < 0) return kBadHandle;
        // This must come before element, which reads the input to measure a string.
        if (in == nullptr) return kBadAccess;
        size_t offset = 0, size = 0;
        if (const int rc = element(access, true, in, &offset, &size); rc < 0) return rc;
        uint8_t msg[kMsgSize];
        request(msg, wire::kRsWr, g_table[i].server_id);
        ByteWriter w(msg, kMsgSize);
        // The offset is in the low byte and the size in the high byte: element 2 of type 'd' is
        // offset 16, size 8, sent as 0x0810. The data itself starts at byte 18 whatever the
        // offset.
        w.u16(4, static_cast<uint16_t>((size << 8) | offset));
        w.bytes(kOffData, in, size);
        return exchange(g_table[i], msg);
    }, kBadHandle);
}

// Takes a connection handle, not a resource handle, and touches no table entry. A null name is
// sent as an empty one.
ZEPA_EXPORT int q7ResourceAdmin(int connection, const char* name, int action, int value) {
    return net_locked([&] {
        wire::PcmdRequest req;
        req.sub = wire::kRsrs;
        req.v8 = static_cast<int16_t>(action);
        req.v10 = static_cast<int16_t>(value);
        req.name = name == nullptr ? "" : std::string(name, strnlen(name, kMaxName));
        uint8_t msg[wire::kNameMsgSize + wire::kNameSize] = {};
        const size_t len = wire::encode_pcmd(msg, sizeof msg, req);
        return net_exchange(connection, msg, len, wire::kNameMsgSize);
    }, kBadHandle);
}
