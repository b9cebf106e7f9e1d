// The transaction requests (see srv_trans_requests.h).
#include "srv_trans_requests.h"

#include <cstring>
#include <memory>

#include "byte_io.h"
#include "srv_ackfile.h"
#include "srv_clients.h"
#include "srv_config.h"
#include "srv_log.h"
#include "srv_open_files.h"
#include "srv_process.h"
#include "srv_screen.h"
#include "srv_screen_views.h"
#include "wire_codec.h"
#include "wire_trans.h"

namespace zepa::srv {

namespace {

// The table before the DA files are plugged in: nothing is open.
class NoFiles : public SrvTransFiles {
public:
    // Handles the begin, end and acknowledgement requests for the current client and connects them
    // to the transaction service. A begin that is queued gets no reply at once;
    // `srv_trans_schedule_pending` later finds the slot to answer and updates its flags and
    // status. An end request replies directly and also maintains the acknowledgement file, whose
    // records are added by sub-request 'i' and removed by a successful 'e'. Until a file table is
    // installed, the stub class here reports each file as closed and each process as not live.
    bool is_open(int) const override { return false; }
    bool held_by(int, int) const override { return false; }
    SrvTransHeader header(int) const override { return {}; }
    void set_header(int, const SrvTransHeader&) override {}
    int commit_file(int) override { return 0; }
    int roll_back(int) override { return 0; }
    bool process_live(int, int32_t) const override { return false; }
    int32_t process_tree(int32_t) const override { return 0; }
    int stack_save(int32_t, std::vector<SrvTransNode>*) override { return -182; }
    void stack_drop_saved(int32_t) override {}
    void stack_restore_saved(int32_t) override {}
    int stack_set(int32_t, const std::vector<SrvTransNode>&) override { return -182; }
};

NoFiles g_no_files;
// Never null, since `srv_trans_set_files` falls back to the stub, so `service` can dereference it
// untested.
SrvTransFiles* g_files = &g_no_files;
std::unique_ptr<SrvTrans> g_trans;
SrvAckFile g_ack;

// Creates the service on first use, taking the file table and the configured wait in force at that
// moment.
SrvTrans& service() {
    if (!g_trans) g_trans = std::make_unique<SrvTrans>(*g_files, [] { return srv_ticks(); }, cfg().trans_wait);
    return *g_trans;
}

// The unfinished-transactions panel reloads when the list changed.
void tell_screen() {
    if (srv_screen_open()) srv_key_dispatch(SCR_NOTE_ACK);
}

// The held flags go even when `rc` is an error, because a failed commit or break also releases the
// locks.
void end_status(SRV_CLIENT& c, int rc) {
    c.flags &= ~(CF_TRANS_HELD | CF_TRANS_WRITES);
    c.status = rc < 0 ? 'E' : '0';
}

void reply(uint8_t* msg, size_t length, int rc) {
    wire::encode_reply(msg, srv_buffer_size(), length, rc);
    srv_reply(length);
}

}  // namespace

int srv_trans_tables_init() {
    // The acknowledgement file is one of the files the server holds open.
    g_ack.set_open_budget(
        [] {
            if (!srv_open_files_room()) return false;
            srv_open_files_add();
            return true;
        },
        [] { srv_open_files_drop(); });
    std::string error;
    if (g_ack.load(cfg().ack_file, &error) != 0) {
        srv_log_write('e', "Bad ACK file: " + cfg().ack_file);
        return -1;
    }
    if (srv_proc_init(cfg().max_clients) != 0) {
        // The acknowledgement file is closed again so that a failed start leaves it closed.
        g_ack.close();
        return -1;
    }
    ScrViews& v = srv_screen_views();
    v.ack_open = [] { return g_ack.is_open(); };
    v.acks = [] {
        std::vector<ScrAck> rows;
        for (int i = 0; i < g_ack.count(); ++i) {
            const SrvAckRecord& r = g_ack.record(i);
            // The length is bounded because a name may fill its field without a closing zero.
            rows.push_back({std::string(r.name, strnlen(r.name, kAckNameSize)), static_cast<uint32_t>(r.time)});
        }
        return rows;
    };
    return 0;
}

void srv_trans_tables_free() {
    g_ack.close();
    g_trans.reset();
    srv_proc_free();
}

void srv_trans_set_files(SrvTransFiles* files) {
    g_files = files ? files : &g_no_files;
    // The service holds a reference to the old table, so it has to be rebuilt. Its queue, locks
    // and transaction lists are lost, so no client should be waiting or in a transaction at this
    // point.
    g_trans.reset();
}

SrvTrans& srv_trans() { return service(); }

// `msg` must be the start of the client's own buffer: that buffer's size is passed with it, and
// the grant is written there later.
void srv_req_tbeg(uint8_t* msg, size_t n) {
    const int slot = srv_current_slot();
    SRV_CLIENT& c = srv_client(slot);
    const int rc = service().enqueue(slot, msg, c.buffer.size(), n);
    if (rc != 0) {
        // Already queued or inside a transaction: answered at once.
        reply(msg, wire::kTransItemsAt, rc);
        return;
    }
    c.flags |= CF_TRANS_QUEUED;
}

void srv_req_tend(uint8_t* msg, size_t n) {
    const int slot = srv_current_slot();
    SRV_CLIENT& c = srv_client(slot);
    ByteReader r(msg, n);
    const int32_t time = r.i32(6);
    const uint8_t sub = r.u8(10);
    const uint8_t* records = msg + wire::kTendItemsAt;
    // A request that ends before the records gives a count of 0 and not a wrapped difference.
    const size_t count = n > wire::kTendItemsAt ? n - wire::kTendItemsAt : 0;
    int rc;
    size_t length = 23;
    switch (sub) {
        case 'e':
            rc = service().commit(slot, records, count);
            // The record is removed only after the commit succeeded; after a failure it stays for
            // a later tAck to find. The panel is told only if a record really went.
            if (rc == 0 && g_ack.remove(c.name, time) > 0) tell_screen();
            end_status(c, rc);
            length = 11;
            break;
        case 'b':
        case 'B':
            rc = service().abort(slot, records, count, sub == 'B');
            end_status(c, rc);
            break;
        // Adds the record under the client's name and this time, the same pair that 'e' and tAck
        // use to find it. The transaction itself is not touched.
        case 'i':
            rc = srv_ack_add(c.name, time);
            break;
        default:
            rc = -139;
            length = 11;
    }
    reply(msg, length, rc);
}

// The lookup uses the name of the current client, so a client asks only about its own records.
void srv_req_tack(uint8_t* msg, size_t n) {
    // A query cut before the end of its time asks nothing: an answer of 0
    // would tell the client that its commit happened.
    if (n < wire::kTackSize) return reply(msg, wire::kTackSize, -183);
    const int32_t time = wire::decode_tack_time(msg, n);
    reply(msg, wire::kTackSize, g_ack.find(srv_client(srv_current_slot()).name, time));
}

// Runs a pass only when the service is dirty and answers at most one client. If others still wait,
// the service stays dirty and another call can serve them.
int srv_trans_schedule_pending(size_t* reply_length) {
    SrvTrans& t = service();
    if (!t.dirty()) return -1;
    const SrvTransAnswer a = t.schedule();
    if (a.slot < 0) return -1;
    SRV_CLIENT& c = srv_client(a.slot);
    // Cleared for a refusal too, since either answer takes the slot out of the queue.
    c.flags &= ~CF_TRANS_QUEUED;
    c.operation = 0;
    if (a.result == 0) {
        c.flags |= CF_TRANS_HELD;
        if (a.mode == 'w') c.flags |= CF_TRANS_WRITES;
        c.status = a.mode;
    } else {
        c.status = '0';
    }
    *reply_length = a.length;
    return a.slot;
}

void srv_trans_session_end(int slot) {
    SrvTrans& t = service();
    // Dequeued first so that no later pass writes into the buffer of a connection that has ended;
    // it does nothing if the slot is not queued.
    t.dequeue(slot);
    if (t.in_transaction(slot)) t.abort(slot, nullptr, 0, false);
}

int srv_ack_find(const char* client, int32_t time) { return g_ack.find(client, time); }
int srv_ack_add(const char* client, int32_t time) {
    const int rc = g_ack.add(client, time);
    // The panel is told only when the record was really added.
    if (rc == 0) tell_screen();
    return rc;
}

}  // namespace zepa::srv
