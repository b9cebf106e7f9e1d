// The plain-file exports: one set of functions for local files and for
// files held by a server ("server:path"). A remote file lives in one of ten
// slots (handle 6144 + slot); the client keeps its position and sends it
// with every read and write, which move at most 512 bytes per request.
#include <cstring>
#include <string>

#include "byte_io.h"
#include "net_conn.h"
#include "net_first_use.h"
#include "os_layer.h"
#include "q7zepa32.h"
#include "wire_codec.h"

using namespace zepa;

namespace {

constexpr int kSlots = 10;
constexpr int kFirstHandle = 6144;
constexpr int kCloseAll = -17;
constexpr size_t kChunk = 512;
constexpr size_t kRfHead = 20;
// The largest write message is 20 + 512 = 532 bytes and fits too, so reads and writes use buffers
// of the same size.
constexpr size_t kRfReplySize = 788;
constexpr size_t kServerNameLen = 15;
constexpr size_t kMaxPath = 255;

// A server_handle of zero or more marks the slot as taken. A taken slot owns one connection
// reference, which remote_close gives back.
struct RF_SLOT {
    int32_t server_handle = -1;
    int32_t position = 0;
    int32_t connection = -1;
};

RF_SLOT g_slots[kSlots];
// The number of taken slots. It changes together with server_handle, and at zero the next connect
// checks the network environment again.
int g_open = 0;

// A server name and its path, or a local name.
struct SplitName {
    bool remote = false;
    std::string server;  // blank-padded to 15 characters
    std::string path;
};

// The colon must stand at index 2 or later and no directory separator may
// come before it, so "C:x" and "/tmp/a:b" stay local names.
SplitName rf_split_name(const char* name) {
    SplitName s;
    const char* colon = std::strchr(name, ':');
    // A local name comes back with remote false and both strings empty; callers then pass the
    // original name to the os_ functions.
    if (colon == nullptr || colon - name < 2) return s;
    for (const char* p = name; p < colon; ++p)
        if (*p == '/' || *p == '\\') return s;
    s.remote = true;
    // The server part is cut at 15 characters and then padded to exactly 15. "SRV1:data/x" gives
    // "SRV1" with 11 blanks and the path "data/x".
    s.server.assign(name, std::min<size_t>(static_cast<size_t>(colon - name), kServerNameLen));
    s.server.resize(kServerNameLen, ' ');
    s.path.assign(colon + 1, std::min<size_t>(std::strlen(colon + 1), kMaxPath));
    return s;
}

// The network started, a client name registered and a connection made.
int rf_connect(const std::string& server) {
    // The environment is checked only while no remote file is open. The client name is looked at
    // on each call.
    if (const int rc = net_first_use(g_open == 0); rc < 0) return rc;
    return net_connect(server.c_str());
}

// A request with the path at 20 and the i16 `v8` at 8.
size_t path_request(uint8_t* msg, size_t size, int code, int v8, const std::string& path) {
    // Clearing comes first, so the unused tail of the name field goes out as zeros. The message
    // length is the same for any path.
    std::memset(msg, 0, size);
    ByteWriter w(msg, size);
    wire::put_head(msg, size, static_cast<uint8_t>(code), wire::kNameMsgSize);
    w.i16(8, static_cast<int16_t>(v8));
    wire::encode_text(msg, size, wire::kOffName, wire::kNameSize, path);
    return wire::kNameMsgSize;
}

// A short request on an open server file.
size_t handle_request(uint8_t* msg, size_t size, int code, const RF_SLOT& s, size_t length) {
    // This wipes the whole buffer, so callers must add their count at 10, position at 12 and data
    // at 20 afterwards.
    std::memset(msg, 0, size);
    ByteWriter w(msg, size);
    wire::put_head(msg, size, static_cast<uint8_t>(code), length);
    w.i16(6, static_cast<int16_t>(s.server_handle));
    return length;
}

// A one-shot request on a path: the connection reference is dropped after.
int one_shot(const SplitName& s, int code, int v8, std::string* full = nullptr) {
    // Nothing stays open between calls: connect, one exchange, disconnect. The name in the reply
    // is decoded only when the caller asked for it and the result is not negative.
    const int conn = rf_connect(s.server);
    if (conn < 0) return conn;
    uint8_t msg[wire::kNameMsgSize] = {};
    const size_t len = path_request(msg, sizeof msg, code, v8, s.path);
    size_t got = 0;
    const int rc = net_exchange(conn, msg, len, sizeof msg, &got);
    if (rc >= 0 && full != nullptr) *full = wire::decode_text(msg, got, wire::kOffName, wire::kNameSize);
    if (rc != -160) net_disconnect(conn);
    return rc;
}

// Serves both open and create, which differ in the code and in what v8 carries. A free slot is
// looked for before connecting, so a full table costs no traffic and gives the caller's own error
// code.
int remote_open(const SplitName& s, int code, int v8, int full_error) {
    int slot = 0;
    while (slot < kSlots && g_slots[slot].server_handle >= 0) ++slot;
    if (slot == kSlots) return full_error;
    const int conn = rf_connect(s.server);
    if (conn < 0) return conn;
    uint8_t msg[wire::kNameMsgSize] = {};
    const size_t len = path_request(msg, sizeof msg, code, v8, s.path);
    const int rc = net_exchange(conn, msg, len, sizeof msg);
    if (rc < 0) {
        // After -160 the connection slot has dropped the reference itself; after other errors it
        // is still ours.
        if (rc != -160) net_disconnect(conn);
        return rc;
    }
    // The result of the exchange is the server's handle for the file. The slot takes over the
    // connection reference and starts at position 0.
    g_slots[slot] = RF_SLOT{rc, 0, conn};
    ++g_open;
    // Slot 3 is handle 6147. The handles 6144 to 6153 are remote, and slot_of sends the rest to
    // the local functions.
    return kFirstHandle + slot;
}

// The slot of a remote handle (-1 for a local one), and whether it is open.
int slot_of(int handle) { return handle >= kFirstHandle && handle < kFirstHandle + kSlots ? handle - kFirstHandle : -1; }
bool in_use(int slot) { return g_slots[slot].server_handle >= 0; }

// The slot is freed whatever the server answers, so a failed close cannot keep one of the ten
// taken. The server's result is still returned.
int remote_close(int slot) {
    RF_SLOT& s = g_slots[slot];
    uint8_t msg[wire::kNameMsgSize] = {};
    const size_t len = handle_request(msg, sizeof msg, wire::kRfCl, s, wire::kHeadSize);
    const int rc = net_exchange(s.connection, msg, len, sizeof msg);
    // These two results mean that the connection reference is already gone.
    if (rc != -160 && rc != -169) net_disconnect(s.connection);
    s = RF_SLOT{};
    --g_open;
    return rc;
}

// Splits the read into requests of at most 512 bytes: 1300 bytes become 512, 512 and 276. A short
// answer does not end the loop, which asks again from the new position until the count is met or
// nothing comes. An error is returned in place of the total, while the position keeps what earlier
// rounds read.
int remote_read(int slot, uint8_t* out, int count) {
    RF_SLOT& s = g_slots[slot];
    int total = 0;
    uint8_t msg[kRfReplySize];
    while (count > 0) {
        const int ask = count < static_cast<int>(kChunk) ? count : static_cast<int>(kChunk);
        // The reply landed in the same buffer, so the request has to be built anew in each round.
        const size_t len = handle_request(msg, sizeof msg, wire::kRfRd, s, wire::kHeadSize);
        ByteWriter w(msg, sizeof msg);
        w.i16(10, static_cast<int16_t>(ask));
        w.i32(12, s.position);
        size_t got = 0;
        const int rc = net_exchange(s.connection, msg, len, sizeof msg, &got);
        if (rc < 0) return rc;
        // Never more than was asked for, nor more than the reply carries.
        int n = rc > ask ? ask : rc;
        // A reply of 120 bytes carries 100 bytes of data. If its result says 512, n becomes 100
        // and no leftover of the request is copied out.
        const int carried = got > kRfHead ? static_cast<int>(got - kRfHead) : 0;
        if (n > carried) n = carried;
        if (n == 0) break;
        std::memcpy(out + total, msg + kRfHead, static_cast<size_t>(n));
        total += n;
        s.position += n;
        count -= n;
    }
    return total;
}

int remote_write(int slot, const uint8_t* in, int count) {
    RF_SLOT& s = g_slots[slot];
    int total = 0;
    uint8_t msg[kRfReplySize];
    while (count > 0) {
        const int put = count < static_cast<int>(kChunk) ? count : static_cast<int>(kChunk);
        // The length covers the 20 bytes of head and the data, so a write of 10 bytes sends 30.
        const size_t len = handle_request(msg, sizeof msg, wire::kRfWr, s, kRfHead + static_cast<size_t>(put));
        ByteWriter w(msg, sizeof msg);
        w.i16(10, static_cast<int16_t>(put));
        w.i32(12, s.position);
        w.bytes(kRfHead, in + total, static_cast<size_t>(put));
        const int rc = net_exchange(s.connection, msg, len, sizeof msg);
        if (rc < 0) return rc;
        // The server may take less than was offered; the next round continues at the first byte it
        // did not take. The cap keeps count from going below zero.
        const int n = rc > put ? put : rc;
        // Without this stop a server that accepts nothing would be asked the same thing forever.
        if (n == 0) break;
        total += n;
        s.position += n;
        count -= n;
    }
    return total;
}

// Origins 0 and 1 change just the client's position and send nothing; the server learns of it with
// the next read or write. Origin 2 needs a request because the client does not keep the file's
// length.
int32_t remote_seek(int slot, int32_t offset, int origin) {
    RF_SLOT& s = g_slots[slot];
    if (origin == 0) return s.position = offset;
    if (origin == 1) return s.position += offset;
    if (origin != 2) return OS_ESEEK;
    uint8_t msg[wire::kNameMsgSize];
    const size_t len = handle_request(msg, sizeof msg, wire::kRfSk, s, wire::kHeadSize);
    ByteWriter w(msg, sizeof msg);
    w.i16(8, 2);
    w.i32(12, offset);
    size_t got = 0;
    // Anything but 0 is a failure here, and the old position then stays in force.
    if (net_exchange(s.connection, msg, len, sizeof msg, &got) != 0) return OS_ESEEK;
    return s.position = ByteReader(msg, got).i32(12);
}

}  // namespace

ZEPA_EXPORT int q7_exist(const char* name) {
    return net_locked([&]() -> int {
        if (name == nullptr) return -102;
        const SplitName s = rf_split_name(name);
        return s.remote ? one_shot(s, wire::kRfEx, 0) : os_exist(name);
    }, -102);
}

ZEPA_EXPORT int q7_fullnm(char* buf, const char* name, int mode) {
    return net_locked([&]() -> int {
        if (buf == nullptr || name == nullptr) return OS_EFULLNAME;
        const SplitName s = rf_split_name(name);
        if (!s.remote) return os_fullnm(buf, name, mode);
        std::string full;
        const int rc = one_shot(s, wire::kRfNm, mode, &full);
        // Positive results also end here, with the caller's buffer untouched.
        if (rc != 0) return rc;
        // The padding is cut at the first blank; a name of 15 characters without blanks is taken
        // whole. At most 15 + 1 + 240 characters and the terminator are written, so the caller's
        // buffer needs 257 bytes.
        std::string out = s.server.substr(0, s.server.find(' ')) + ":" + full.substr(0, 240);
        std::memcpy(buf, out.c_str(), out.size() + 1);
        return 0;
    }, OS_EFULLNAME);
}

ZEPA_EXPORT int q7_open(const char* name, int flags) {
    return net_locked([&]() -> int {
        if (name == nullptr) return OS_EOPEN;
        const SplitName s = rf_split_name(name);
        if (!s.remote) return os_open(name, flags);
        // Flags 0 ask for 'r', 1 for 'w' and any other value for 'u'. The letter is sent in v8.
        const int access = flags == 0 ? 'r' : flags == 1 ? 'w' : 'u';
        return remote_open(s, wire::kRfOp, access, -104);
    }, OS_EOPEN);
}

ZEPA_EXPORT int q7_creat(const char* name, int flags) {
    return net_locked([&]() -> int {
        if (name == nullptr) return -103;
        const SplitName s = rf_split_name(name);
        return s.remote ? remote_open(s, wire::kRfCr, flags, -103) : os_create(name, flags);
    }, -103);
}

ZEPA_EXPORT int q7_unlink(const char* name) {
    return net_locked([&]() -> int {
        if (name == nullptr) return OS_EDELETE;
        const SplitName s = rf_split_name(name);
        return s.remote ? one_shot(s, wire::kRfDl, 0) : os_unlink(name);
    }, OS_EDELETE);
}

ZEPA_EXPORT int q7_close(int handle) {
    return net_locked([&]() -> int {
        // This value closes the remote files and leaves local handles alone. Results of the single
        // closes are dropped.
        if (handle == kCloseAll) {
            for (int i = 0; i < kSlots; ++i)
                if (in_use(i)) remote_close(i);
            return 0;
        }
        const int slot = slot_of(handle);
        if (slot < 0) return os_close(handle);
        return in_use(slot) ? remote_close(slot) : OS_ECLOSE;
    }, OS_ECLOSE);
}

ZEPA_EXPORT int q7_read(int handle, void* buffer, int count) {
    return net_locked([&]() -> int {
        const int slot = slot_of(handle);
        if (slot < 0) return os_read(handle, buffer, count);
        // A null buffer is accepted when the count is zero or less, as the loop in remote_read
        // then does not run.
        if (!in_use(slot) || (buffer == nullptr && count > 0)) return OS_EREAD;
        return remote_read(slot, static_cast<uint8_t*>(buffer), count);
    }, OS_EREAD);
}

ZEPA_EXPORT int q7_write(int handle, const void* buffer, int count) {
    return net_locked([&]() -> int {
        const int slot = slot_of(handle);
        if (slot < 0) return os_write(handle, buffer, count);
        if (!in_use(slot) || (buffer == nullptr && count > 0)) return OS_EWRITE;
        return remote_write(slot, static_cast<const uint8_t*>(buffer), count);
    }, OS_EWRITE);
}

ZEPA_EXPORT int q7_lseek(int handle, int offset, int origin) {
    return net_locked([&]() -> int {
        const int slot = slot_of(handle);
        if (slot < 0) {
            const int64_t p = os_seek(handle, offset, origin);
            // The local position has 64 bits. One beyond the int range is reported as an error,
            // and negative error codes pass through.
            return p > INT32_MAX ? OS_ESEEK : static_cast<int>(p);
        }
        if (!in_use(slot)) return OS_ESEEK;
        return remote_seek(slot, static_cast<int32_t>(offset), origin);
    }, OS_ESEEK);
}

// Calls another exported function while holding the API lock, so ApiLock must let the same thread
// take it twice.
ZEPA_EXPORT int q7_filelength(int handle) {
    return net_locked([&]() -> int {
        // Moving by 0 from the current place reads the position, for local and remote handles
        // alike.
        const int saved = q7_lseek(handle, 0, 1);
        if (saved < 0) return OS_ESEEK;
        const int length = q7_lseek(handle, 0, 2);
        // The old position is restored even when the seek to the end failed; that failure is then
        // the result.
        q7_lseek(handle, saved, 0);
        return length;
    }, OS_ESEEK);
}

