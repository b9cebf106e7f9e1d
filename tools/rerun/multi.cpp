// The order of transactions: by the serial numbers the traces recorded,
// across the readers of this process and, in the multi-client mode, across
// Rerun processes that meet in the server-held record "ZPTRACE".
#include "rerun.h"
#include "transaction.h"

namespace zepa::rerun {
namespace {

bool g_joined = false;

// The serial a begin that goes ahead at once shows in the output trace.
void set_serial(int serial) {
    if (serial >= 0) trs().local_serial = serial;
}

}  // namespace

int multi_join(const std::string& server, int clients) {
    if (g_joined) return -40;
    if (clients < 1 || clients > 4) {
        say("Bad number of clients: %d\n", clients);
        return -41;
    }
    // The shared pending serial is one per process: several input traces of
    // one process cannot take part in the multi-client order.
    if (ring_reader_count() > 1) {
        say("Multitask mode takes one input trace\n");
        return -41;
    }
    // The record lives on a server; this build has no network client.
    say("Can't connect to server: %s\n", server.c_str());
    return -42;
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
    set_serial(serial);
    return 1;
}

void multi_leave() { g_joined = false; }

}  // namespace zepa::rerun
