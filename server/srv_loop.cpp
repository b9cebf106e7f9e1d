// The server thread's loop, the client table and the life of a connection.
#include <time.h>

#include <cstring>
#include <string>

#include "srv_clients.h"
#include "srv_config.h"
#include "srv_dafile.h"
#include "srv_events.h"
#include "srv_files.h"
#include "srv_handlers.h"
#include "srv_io.h"
#include "srv_log.h"
#include "srv_net.h"
#include "srv_resources.h"
#include "srv_screen.h"
#include "srv_screen_tty.h"
#include "srv_trans_requests.h"
#include "srv_userlist.h"
#include "wire_codec.h"

namespace zepa::srv {

namespace {

// Runs the server thread: messages from one queue become changes to a table of client slots. A
// connect claims a slot and sends a greeting; a request is copied into the slot's buffer and
// passed to the handler for its code; srv_reply sends from that same buffer to the client that
// g_current names. srv_session_end takes a live client down, releasing what it holds before the
// slot is reset. srv_clients_init has to run before srv_loop, since it sets the number of slots
// and gives them their buffers.
SRV_CLIENT g_clients[kMaxSlots];
int g_slots = 0;
size_t g_buffer_size = 8192;
int g_connected = 0;
// Bounds of the used slots, and the slot to try first for a new client, all kept by
// srv_slots_recount. An empty table has g_last_used = -1, so loops over the range run zero times;
// a full one has g_first_free = -1.
int g_first_used = 0, g_last_used = -1, g_first_free = 0;
// The slot being served, or -1 between messages; srv_reply sends nothing while it is -1.
int g_current = -1;
bool g_run = true;
// Set at the start of the loop and then on each timer message, so activity stamps copied from it
// are only as fine as the timer.
uint64_t g_tick_time = 0;
constexpr uint16_t kBlockQuota = 320;

bool in_use(int slot) { return (g_clients[slot].flags & CF_IN_USE) != 0; }

int slot_of_conn(uint32_t conn) {
    // 0 marks a slot without a connection, so it must not match one.
    if (conn == 0) return -1;
    for (int i = 0; i < g_slots; ++i)
        if (in_use(i) && g_clients[i].conn == conn) return i;
    return -1;
}

// Puts a slot back to its unused state. The request buffer, the activity stamp and the idle
// overflow are left as they are; on_connect sets the last two for the next client.
void reset_slot(SRV_CLIENT& c) {
    std::memset(c.name, ' ', 15);
    c.name[15] = 0;
    std::memset(c.station, 0, sizeof c.station);
    c.flags = 0;
    c.messg = c.sent = c.recv = 0;
    c.operation = 0;
    c.status = '0';
    c.user_index = -1;
    c.transport = 0;
    c.conn = 0;
    c.received = 0;
}

// A NetBIOS name may fill all 16 bytes without a closing zero, hence the bound.
std::string client_name(const SRV_CLIENT& c) { return std::string(c.name, strnlen(c.name, 16)); }

void on_connect(const SrvMsg& m) {
    if (m.wparam != 0 || m.conn == 0) return;  // a failed accept: listening goes on
    int slot = g_first_free;
    // The remembered free slot is checked before use; if it is out of range or taken, the whole
    // table is searched.
    if (slot < 0 || slot >= g_slots || in_use(slot)) {
        slot = -1;
        for (int i = 0; i < g_slots && slot < 0; ++i)
            if (!in_use(i)) slot = i;
    }
    if (slot < 0) {
        srv_io_hangup(m.conn);  // table full: hung up without a message
        return;
    }
    SRV_CLIENT& c = g_clients[slot];
    reset_slot(c);
    c.conn = m.conn;
    const bool local = m.transport == 3;
    const int pipe_no = local ? srv_net_name_local(c) : 0;
    if (m.transport == 1 && m.data.size() == 16) srv_net_name_netbios(c, m.data.data());
    else if (!local) srv_net_name_client(c, m.peer);
    bool accept = cfg().new_connections != 0;
    // A newcomer carrying a live client's name replaces that client, and is let in even while new
    // connections are switched off. All 16 bytes count in the comparison.
    for (int i = 0; i < g_slots; ++i) {
        if (i != slot && in_use(i) && std::memcmp(g_clients[i].name, c.name, 16) == 0) {
            srv_session_end(i, END_DUPL);
            accept = true;
        }
    }
    c.last_activity = g_tick_time;
    c.idle_overflow = 0;
    uint8_t out[wire::kGreetingSize];
    if (!accept) {
        const size_t n = wire::encode_refusal(out, sizeof out);
        // The slot was not yet marked in use, so resetting it is enough here: no count or range
        // has to be put right.
        srv_io_send(c.conn, out, n, false, true);
        reset_slot(c);
        return;
    }
    c.flags = CF_IN_USE | CF_RECV_ARMED;
    const size_t n = wire::encode_greeting(out, sizeof out, kBlockQuota);
    srv_io_send(c.conn, out, n, true, false);
    // Comes after the greeting, as srv_io_local_accepted demands. The channel carries both
    // numbers: pipe 3 in slot 5 gives 3 * 65536 + 5 = 196613.
    if (local) srv_io_local_accepted(c.conn, pipe_no * 65536 + slot);
    c.user_index = srv_user_index(c.station);
    srv_time_bytes(c.connect_time);
    srv_log_write('f', srv_time_text() + "    connect " + client_name(c));
    // Raised before the recount, which treats a count of 0 as an empty table and would ignore the
    // new slot.
    ++g_connected;
    srv_slots_recount();
    srv_row_all(slot);
    srv_hdr_clients();
}

void on_request(const SrvMsg& m) {
    const int slot = slot_of_conn(m.conn);
    if (slot < 0) return;  // the connection ended before its event arrived
    SRV_CLIENT& c = g_clients[slot];
    c.flags &= ~CF_RECV_ARMED;
    // A negative result is a receive that failed, a closed peer or a bad length prefix; the
    // session ends with it.
    if (m.wparam < 0) {
        srv_session_end(slot, END_SESS);
        return;
    }
    if (m.wparam == 0 || m.data.empty()) {
        // Nothing arrived: arm the next receive.
        c.flags |= CF_RECV_ARMED;
        srv_io_send(c.conn, nullptr, 0, g_run, false);
        return;
    }
    // The request in hand, with zeros behind it: no handler reads a byte of
    // an earlier request.
    const size_t n = m.data.size() < c.buffer.size() ? m.data.size() : c.buffer.size();
    std::memcpy(c.buffer.data(), m.data.data(), n);
    std::memset(c.buffer.data() + n, 0, c.buffer.size() - n);
    c.received = n;
    c.messg += 1;
    // The two prefix bytes count as traffic: a request of 100 bytes adds 102.
    c.recv += static_cast<int32_t>(n + 2);
    g_current = slot;
    // A request of one byte gives code 0 here, because the rest of the buffer was just cleared.
    const uint8_t code = c.buffer[1];
    if (wire::is_dispatchable(c.buffer.data(), n)) {
        c.operation = code - 0x3F;
        srv_req_handler(code)(c.buffer.data(), n);
        // The handler may have ended this session, so the slot is checked again before its fields
        // are touched. After a kTBeg request the operation stays set.
        if (in_use(slot) && code != wire::kTBeg) c.operation = 0;
        // A kInfo request does not count as activity, so a client that sends nothing else can
        // still run into the idle limit.
        if (in_use(slot) && code != wire::kInfo) {
            c.last_activity = g_tick_time;
            c.idle_overflow = 0;
        }
    }
    g_current = -1;
    srv_row_all(slot);
}

void on_tick(uint64_t stop_deadline_ms, bool stop_set) {
    g_tick_time = srv_ticks();
    if (stop_set) {
        struct timespec ts {};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint64_t now_ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
        // The deadline is compared only on a tick, so the stop comes with the first tick at or
        // after it.
        if (now_ms >= stop_deadline_ms) g_run = false;
    }
    // Waiting clients are looked at every tick, so time-outs are noticed.
    if (srv_trans().queue_length() != 0) srv_trans().set_dirty();
    // Only a client that holds a transaction (and is not waiting for one) can
    // be idle too long.
    for (int i = g_first_used; i <= g_last_used && i < g_slots; ++i) {
        if (i < 0) continue;
        const SRV_CLIENT& c = g_clients[i];
        // The limit is in ticks of 55 ms and must be exceeded: with trans_idle at 1000, a stamp
        // 1001 ticks old, about 55 seconds, ends the session. The loop reads its bounds afresh
        // each round, as ending a session recounts them.
        if ((c.flags & (CF_IN_USE | CF_TRANS_QUEUED)) == CF_IN_USE && (c.flags & CF_TRANS_HELD) != 0 &&
            g_tick_time - c.last_activity > static_cast<uint64_t>(cfg().trans_idle))
            srv_session_end(i, END_IDLE);
    }
}

// A scheduling pass after a message that may have made the queue
// answerable; the answered client counts as active.
void run_scheduler() {
    // Answers at most one waiting client per pass. g_current is set around srv_reply because the
    // reply goes to that slot from that slot's buffer.
    size_t length = 0;
    const int slot = srv_trans_schedule_pending(&length);
    if (slot < 0) return;
    g_current = slot;
    srv_reply(length);
    g_clients[slot].last_activity = g_tick_time;
    g_clients[slot].idle_overflow = 0;
    g_current = -1;
}

// The stop time as a monotonic deadline in milliseconds: a span from now,
// or the next time the clock shows hh:mm (tomorrow when it has passed today).
uint64_t stop_deadline_ms() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t now_ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    const int m = cfg().stop_minutes;
    // A value of 0 or more is a span: 5 gives a deadline 300000 ms from now.
    if (m >= 0) return now_ms + static_cast<uint64_t>(m) * 60000u;
    const time_t t = ::time(nullptr);
    struct tm lt {};
    ::localtime_r(&t, &lt);
    const int now_s = lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec;
    // A negative value is a time of day in minutes after midnight. With -1350 (22:30) at 23:00
    // this gives 81000 - 82800 = -1800 seconds, and adding a day makes it 84600, which is 22:30
    // tomorrow.
    int wait_s = (-m) * 60 - now_s;
    while (wait_s <= 0) wait_s += 24 * 3600;
    return now_ms + static_cast<uint64_t>(wait_s) * 1000u;
}

}  // namespace

SRV_CLIENT& srv_client(int slot) { return g_clients[slot]; }
int srv_slot_count() { return g_slots; }
int srv_connected_count() { return g_connected; }
size_t srv_buffer_size() { return g_buffer_size; }
int srv_current_slot() { return g_current; }
void srv_current_slot_set(int slot) { g_current = slot; }
void srv_stop() { g_run = false; }
bool srv_running() { return g_run; }

// Monotonic time in units of 55 ms (1100 ms gives 20), so setting the computer's clock does not
// make clients look idle.
uint64_t srv_ticks() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return ms / 55;
}

void srv_clients_init(int slots, size_t buffer_size) {
    g_slots = slots < 0 ? 0 : (slots > kMaxSlots ? kMaxSlots : slots);
    g_buffer_size = buffer_size;
    for (int i = 0; i < kMaxSlots; ++i) {
        reset_slot(g_clients[i]);
        // Only slots below g_slots get a buffer; those above it are reset but stay without one.
        if (i < g_slots) g_clients[i].buffer.assign(buffer_size, 0);
    }
    g_connected = 0;
    srv_slots_recount();
}

void srv_reply(size_t length) {
    if (g_current < 0) return;
    SRV_CLIENT& c = g_clients[g_current];
    if (!in_use(g_current)) return;
    // A reply longer than the slot's buffer is cut to it, since the bytes are sent straight from
    // there.
    if (length > c.buffer.size()) length = c.buffer.size();
    c.sent += static_cast<int32_t>(length + 2);
    // After a stop no further receive is armed, so the queue drains.
    if (g_run) c.flags |= CF_RECV_ARMED;
    srv_io_send(c.conn, c.buffer.data(), length, g_run, false);
}

// Ends the session in a slot; for an unused or invalid slot it does nothing, so a second call for
// the same client has no effect.
int srv_session_end(int slot, int reason) {
    if (slot < 0 || slot >= g_slots || !in_use(slot)) return 0;
    SRV_CLIENT& c = g_clients[slot];
    static const char* const kReasons[] = {"", "abort-sess", "abort-idle", "disconnect",
                                           "abort-dupl", "abort-stop", "abort-oper"};
    const char* why = reason >= 1 && reason <= 6 ? kReasons[reason] : "abort-sess";
    // The administrator's role is given up with the slot, or the next client placed there would
    // inherit it.
    if (cfg().admin_slot == slot) {
        c.status = '0';
        cfg().admin_slot = -1;
    }
    srv_log_write('f', (srv_time_text() + " " + why + " " + client_name(c)).substr(0, 80));
    srv_trans_session_end(slot);
    if ((c.flags & CF_TRANS_HELD) != 0) c.flags &= ~(CF_TRANS_HELD | CF_TRANS_WRITES);
    srv_files_release_slot(slot);
    srv_res_release_slot(slot);
    // Every file and process the client still holds is closed for it.
    const int saved_current = g_current;
    g_current = slot;
    srv_client_close_all(slot);
    g_current = saved_current;
    // Has to come before reset_slot, which clears the connection number. After that, late messages
    // for this connection find no slot and are dropped.
    srv_io_hangup(c.conn);
    reset_slot(c);
    --g_connected;
    srv_slots_recount();
    srv_row_all(slot);
    srv_hdr_clients();
    return 0;
}

// Rebuilds the used range and picks the next free slot: first a gap inside the range, then the
// slot just below it, then the one just above. With 2, 3 and 5 used it picks 4; with 2 and 3 used
// it picks 1; with 0 and 1 of four used it picks 2.
void srv_slots_recount() {
    if (g_connected <= 0) {
        g_first_free = 0;
        g_first_used = 0;
        g_connected = 0;
        g_last_used = -1;
        return;
    }
    int lo = -1, hi = -1;
    for (int i = 0; i < g_slots; ++i) {
        if (!in_use(i)) continue;
        if (lo < 0) lo = i;
        hi = i;
    }
    if (lo >= 0) g_first_used = lo;
    if (hi >= 0) g_last_used = hi;
    g_first_free = -1;
    for (int i = g_first_used; i <= g_last_used; ++i)
        if (!in_use(i)) {
            g_first_free = i;
            return;
        }
    if (g_first_used > 0) {
        g_first_free = g_first_used - 1;
    } else if (g_last_used < g_slots - 1) {
        g_first_free = g_last_used + 1;
    }
}

void srv_loop() {
    const bool stop_set = cfg().stop_set;
    const uint64_t deadline = stop_set ? stop_deadline_ms() : 0;
    g_tick_time = srv_ticks();
    srv_net_listen(-1);
    bool listening = true;
    for (;;) {
        if (!g_run) {
            if (listening) srv_net_listen(0);
            listening = false;
            // After a stop the messages already queued are still handled, and the loop is left
            // only once none remain.
            if (srv_queue().empty()) break;
        }
        SrvMsg m = srv_queue().take();
        switch (m.code) {
            case SRVM_TICK:
                on_tick(deadline, stop_set);
                srv_screen_tick(g_tick_time);
                break;
            case SRVM_CONNECT:
                // A connection that arrives after the stop has no slot yet, so hanging up is all
                // it needs.
                if (g_run) on_connect(m);
                else if (m.conn != 0) srv_io_hangup(m.conn);
                break;
            case SRVM_REQUEST:
                on_request(m);
                break;
            case SRVM_SENT: {
                const int slot = slot_of_conn(m.conn);
                // Only a failed send matters here, and its session may already be gone.
                if (slot >= 0 && m.wparam < 0) srv_session_end(slot, END_SESS);
                break;
            }
            case SRVM_SIGNAL:
                g_run = false;
                break;
            default:
                srv_screen_message(m.code, m.wparam, m.lparam);
                break;
        }
        run_scheduler();
        srv_tty_paint(false);
    }
    // Sessions that outlived the queue are ended while the log and the transports are still open,
    // as the caller closes those afterwards.
    for (int i = 0; i < g_slots; ++i)
        if (in_use(i)) srv_session_end(i, END_STOP);
}

}  // namespace zepa::srv
