// The order of transactions: by the serial numbers the traces recorded,
// across the readers of this process and, in the multi-client mode, across
// Rerun processes that meet in the server-held record "ZPTRACE".
#include <climits>
#include <cstring>

#include "byte_io.h"
#include "os_layer.h"
#include "q7zepa32.h"
#include "rerun.h"
#include "transaction.h"

namespace zepa::rerun {
namespace {

constexpr int kMaxClients = 4;
constexpr size_t kRecordSize = 32;
constexpr int kLockTries = 50;
constexpr int kLockHeld = -174;
constexpr int kWhole = 'm';

// RERUN_SHARED, the 32-byte value of "ZPTRACE".
struct Shared {
    int32_t serial = 0;
    int clients = 0;
    int joined = 0;
    uint8_t state[kMaxClients] = {};       // 1 active, 2 finished
    int32_t pending[kMaxClients] = {};     // 0 none, INT_MAX finished
};

bool g_joined = false;
int g_connection = -1;
int g_resource = -1;
int g_index = 0;

int read_shared(Shared& s) {
    uint8_t raw[kRecordSize] = {};
    const int rc = q7ResourceRead(g_resource, kWhole, raw);
    if (rc < 0) return rc;
    ByteReader r(raw, sizeof raw);
    s.serial = r.i32(0);
    s.clients = r.u8(4);
    s.joined = r.u8(5);
    for (int i = 0; i < kMaxClients; ++i) {
        s.state[i] = r.u8(8 + static_cast<size_t>(i));
        s.pending[i] = r.i32(12 + 4 * static_cast<size_t>(i));
    }
    return 0;
}

int write_shared(const Shared& s) {
    uint8_t raw[kRecordSize] = {};
    ByteWriter w(raw, sizeof raw);
    w.i32(0, s.serial);
    w.u8(4, static_cast<uint8_t>(s.clients));
    w.u8(5, static_cast<uint8_t>(s.joined));
    for (int i = 0; i < kMaxClients; ++i) {
        w.u8(8 + static_cast<size_t>(i), s.state[i]);
        w.i32(12 + 4 * static_cast<size_t>(i), s.pending[i]);
    }
    return q7ResourceWrite(g_resource, kWhole, raw);
}

// The record's lock: a few tries 10 ms apart.
int lock_shared() {
    int rc = kLockHeld;
    for (int i = 0; i < kLockTries && rc == kLockHeld; ++i) {
        rc = q7ResourceLock(g_resource);
        if (rc == kLockHeld) os_sleep(0.01);
    }
    return rc;
}

// Unlocks, then leaves the others a moment to take the lock.
void unlock_shared() {
    q7ResourceUnlock(g_resource);
    os_sleep(0.1);
}

void disconnect() {
    if (g_resource >= 0) q7ResourceClose(g_resource);
    if (g_connection >= 0) q7netDisConnect(g_connection);
    g_resource = g_connection = -1;
}

// The serial a begin that goes ahead at once shows in the output trace.
void set_serial(int serial) {
    if (serial >= 0) trs().local_serial = serial;
}

// One reader in this process: whether the shared record lets serial s go.
int shared_may_begin(int serial) {
    if (lock_shared() != 0) return 0;  // held by another client: try again later
    Shared s;
    int go = 0;
    if (read_shared(s) == 0) {
        s.pending[g_index] = serial;
        bool lowest = s.joined >= s.clients;
        for (int i = 0; i < s.clients && i < kMaxClients; ++i)
            if (i != g_index && s.pending[i] < serial) lowest = false;
        if (lowest) {
            s.serial = serial;
            go = 1;
        }
        if (write_shared(s) != 0) go = 0;
    }
    unlock_shared();
    if (go) set_serial(serial);
    return go;
}

}  // namespace

int multi_join(const std::string& server, int clients) {
    if (g_joined) return -40;
    if (clients < 1 || clients > kMaxClients) {
        say("Bad number of clients: %d\n", clients);
        return -41;
    }
    // The shared pending serial is one per process: several input traces of
    // one process cannot take part in the multi-client order.
    if (ring_reader_count() > 1) {
        say("Multitask mode takes one input trace\n");
        return -41;
    }
    g_connection = q7netConnect(server.c_str());
    if (g_connection < 0) {
        say("Can't connect to server: %s\n", server.c_str());
        g_connection = -1;
        return -42;
    }
    g_resource = q7ResourceOpen(server.c_str(), "ZPTRACE");
    bool ok = g_resource >= 0 && lock_shared() == 0;
    const bool locked = ok;
    int count = 0;
    if (ok) ok = q7ResourceTest(g_resource, &count, nullptr) == 0;
    Shared s;
    if (ok && count == 1) {
        s.clients = clients;
        s.joined = 1;
        s.state[0] = 1;
        g_index = 0;
        ok = write_shared(s) == 0;
    } else if (ok) {
        ok = read_shared(s) == 0 && s.clients == clients && s.joined < clients;
        if (ok) {
            g_index = s.joined;
            s.joined += 1;
            s.state[g_index] = 1;
            s.pending[g_index] = 0;
            ok = write_shared(s) == 0;
        }
    }
    if (locked) unlock_shared();
    if (!ok) {
        say("Can't join the clients of server: %s\n", server.c_str());
        disconnect();
        return -43;
    }
    g_joined = true;
    return 0;
}

bool multi_joined() { return g_joined; }

int multi_may_begin(int serial) {
    const Settings& s = settings();
    if (s.order_mode || s.skip_mode || serial <= 0) {
        set_serial(serial);
        return 1;
    }
    Reader* current = ring_current();
    if (current == nullptr) {  // a transaction line of a command file
        set_serial(serial);
        return 1;
    }
    current->pending_serial = serial;
    const int n = ring_reader_count();
    if (g_joined && n == 1) {
        const int go = shared_may_begin(serial);
        if (!go) current->hold = true;
        return go;
    }
    const int here = ring_current_index();
    // Another reader of this process goes first: one that has not come to
    // its next transaction yet, or one waiting with a lower serial.
    for (int k = 1; k < n; ++k) {
        const int i = (here + k) % n;
        Reader* r = ring_reader(i);
        if (r->state != 1) continue;
        if (!r->hold || r->pending_serial < serial) {
            current->hold = true;
            ring_set_current(i);
            return 0;
        }
    }
    if (g_joined && lock_shared() == 0) {
        Shared sh;
        if (read_shared(sh) == 0) {
            sh.serial = serial;
            write_shared(sh);
        }
        unlock_shared();
    }
    set_serial(serial);
    return 1;
}

void multi_leave() {
    if (g_joined && g_resource >= 0 && lock_shared() == 0) {
        Shared s;
        if (read_shared(s) == 0) {
            s.state[g_index] = 2;
            s.pending[g_index] = INT_MAX;
            write_shared(s);
        }
        unlock_shared();
    }
    disconnect();
    g_joined = false;
}

}  // namespace zepa::rerun
