// The acknowledgement exchanges (see rmt_trans.h).
#include "rmt_trans.h"

#include "net_conn.h"
#include "wire_trans.h"

namespace zepa {

int rmt_trans_acknowledge(int connection, int32_t journal_time) {
    uint8_t msg[32] = {};
    wire::TEndWriter w(msg, sizeof msg, journal_time, 'i');
    const size_t n = w.finish();
    // The reply of an acknowledgement is 23 bytes.
    return net_exchange(connection, msg, n, sizeof msg);
}

int rmt_trans_ack(const char* server, int32_t journal_time) {
    const int h = net_connect(server);
    if (h < 0) return h;
    uint8_t msg[wire::kTackSize];
    const size_t n = wire::encode_tack(msg, sizeof msg, journal_time);
    const int rc = net_exchange(h, msg, n, sizeof msg);
    net_disconnect(h);
    return rc;
}

}  // namespace zepa
