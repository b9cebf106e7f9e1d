// The transaction requests of the network client (see rmt_trans_ops.h).
#include "rmt_trans_ops.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "block_cache.h"
#include "net_conn.h"
#include "q7zepa32.h"
#include "rmt_trans.h"
#include "rmt_tree_ops.h"
#include "tree_engine.h"
#include "wire_protocol.h"
#include "wire_trans.h"

namespace zepa {

namespace {

uint8_t g_msg[wire::kMaxMessage];

int32_t file_id(const DAFILE* f) { return static_cast<int32_t>(f->serial); }

int32_t tree_id(const TREECB* t) { return rmt_tree_identity(t); }

bool on_server(const TREECB* t) { return t != nullptr && dio_is_remote(tree_file(t)); }

DAFILE* transaction_file(int32_t id) {
    const TransState& s = trs();
    for (int i = 0; i < s.nfiles; ++i)
        if (dio_is_remote(s.files[i]) && file_id(s.files[i]) == id) return s.files[i];
    return nullptr;
}

DAFILE* open_file(int32_t id) {
    for (DAFILE* f = dio_first_file(); f != nullptr; f = f->next)
        if (dio_is_remote(f) && file_id(f) == id) return f;
    return nullptr;
}

// Pending cursor corrections go out before a commit or an acknowledgement.
int send_batch() { return rmt_stack_ops(0, trs().first, nullptr); }

// Whether `f` is a file of the transaction's server. The files of one server
// share its connection, but their handles of it differ (the first open's
// carries the bit of the call that made it), so the name decides.
bool of_server(const DAFILE* f) {
    return dio_is_remote(f) && std::strncmp(f->server, trs().server, DA_SERVER_NAME_SIZE) == 0;
}

// Adds an item 1 for every block of this server's files that the cache
// holds (only clean ones when `clean_only`). Blocks past the server's limit,
// or past the room of the request, leave the cache: the server would not
// tell this client when another one changes them.
int list_cached_blocks(wire::TEndWriter& w, bool clean_only) {
    int listed = 0;
    for (DAFILE* f = dio_first_file(); f != nullptr; f = f->next) {
        if (!of_server(f)) continue;
        const int room = dio_cache_buffer_count() + 1;
        std::vector<int32_t> blocks(static_cast<size_t>(room));
        std::unique_ptr<bool[]> dirty(new bool[static_cast<size_t>(room)]);
        const int n = dio_cached_blocks(f, blocks.data(), dirty.get(), room);
        for (int i = 0; i < n; ++i) {
            if (clean_only && dirty[i]) continue;
            if (listed < kRmtMaxListedBlocks && w.block(file_id(f), static_cast<int16_t>(f->handle), blocks[i]) == 0) {
                ++listed;
            } else {
                dio_drop_blocks(f, blocks[i]);
            }
        }
    }
    return listed;
}

int exchange(int connection, size_t length) {
    if (length == 0) return -177;
    return net_exchange(connection, g_msg, length, sizeof g_msg);
}

// tEnd 'B': the server rolls its side back; the list of clean cached blocks
// keeps them valid in the cache.
int send_break(int connection) {
    wire::TEndWriter w(g_msg, sizeof g_msg, 0, 'B');
    list_cached_blocks(w, true);
    return exchange(connection, w.finish());
}

wire::TransHeaderFields fields_of(const DAFILE* f) {
    wire::TransHeaderFields h;
    uint8_t bytes[DA_HEADER_SIZE];
    da_header_encode(f->hdr, bytes);
    std::memcpy(h.cordt, bytes, sizeof h.cordt);
    h.fcounter = f->hdr.fcounter;
    h.flags = static_cast<uint16_t>(f->hdr.flags & ~(DA_REMOTE | DA_CHANGED));
    h.freelist = f->hdr.freelist;
    h.notused = f->hdr.notused;
    h.space = f->hdr.space;
    return h;
}

void take_header(DAFILE* f, const wire::TransHeaderFields& h) {
    uint8_t bytes[DA_HEADER_SIZE];
    da_header_encode(f->hdr, bytes);
    std::memcpy(bytes, h.cordt, sizeof h.cordt);
    DA_HEADER updated;
    da_header_decode(bytes, updated);
    f->hdr.cordt = updated.cordt;
    f->hdr.fcounter = h.fcounter;
    f->hdr.flags = h.flags;
    f->hdr.freelist = h.freelist;
    f->hdr.notused = h.notused;
    f->hdr.space = h.space;
}

// The cursor the server kept for a tree replaces the one the tree holds.
int take_cursor(TREECB* t, const std::vector<wire::CursorNode>& nodes) {
    STACK* top = nullptr;
    STACK** tail = &top;
    for (const wire::CursorNode& n : nodes) {
        STACK* s = node_alloc();
        if (s == nullptr) {
            node_free_chain(top);
            return -123;
        }
        s->saved_level = n.level;
        s->kind = n.kind;
        s->state = n.state;
        s->block = n.block;
        s->offset = n.offset;
        *tail = s;
        tail = &s->next;
    }
    node_free_chain(t->top);
    t->top = top;
    return 0;
}

int apply_grant(size_t got, const std::vector<TREECB*>& with_process) {
    std::vector<wire::GrantRecord> records;
    const int decoded = wire::decode_grant_records(g_msg, got, &records);
    size_t next_tree = 0;
    for (const wire::GrantRecord& g : records) {
        if (g.type == 4) {
            DAFILE* f = transaction_file(g.id);
            if (f == nullptr) return -176;
            take_header(f, g.header);
        } else if (g.type == 5) {
            // A block of a file closed since is no longer cached anyway.
            if (DAFILE* f = open_file(g.id)) dio_drop_blocks(f, g.block);
        } else {
            // The server answers in the order of the tree items.
            if (next_tree >= with_process.size() || tree_id(with_process[next_tree]) != g.id) return -176;
            const int rc = take_cursor(with_process[next_tree++], g.nodes);
            if (rc < 0) return rc;
        }
    }
    return decoded;
}

}  // namespace

void rmt_take_header(DAFILE* f, const wire::TransHeaderFields& h) { take_header(f, h); }

namespace {

int begin_request(int connection, int mode, int wait) {
    const TransState& s = trs();
    wire::TBegWriter w(g_msg, sizeof g_msg, static_cast<char>(mode), static_cast<int16_t>(wait));
    for (int i = 0; i < s.nfiles; ++i) {
        const DAFILE* f = s.files[i];
        if (dio_is_remote(f)) {
            const char access = f->trans_access != 0 ? f->trans_access : static_cast<char>(mode);
            w.remote_file(file_id(f), static_cast<int16_t>(f->handle), access);
        } else {
            w.local_file(f->name);
        }
    }
    // One server process is named once: a handle sharing it takes part
    // without one of its own.
    std::vector<TREECB*> with_process;
    std::vector<int32_t> processes;
    for (TREECB* t = s.first; t != nullptr; t = t->next_trans) {
        if (!on_server(t)) continue;
        int32_t process = t->server_cursor;
        for (int32_t p : processes)
            if (p == process) process = 0;
        if (process != 0) {
            processes.push_back(process);
            with_process.push_back(t);
        }
        w.tree(tree_id(t), process);
    }
    const size_t length = w.finish();
    size_t got = 0;
    int rc = length == 0 ? -177 : net_exchange(connection, g_msg, length, sizeof g_msg, &got);
    if (rc < 0) return rc;
    rc = apply_grant(got, with_process);
    if (rc < 0) send_break(connection);  // the grant holds locks this begin gives up
    return rc;
}

int end_request(int connection, int sub, uint32_t journal_time) {
    const TransState& s = trs();
    if (on_server(tst().cur)) trans_release_current();
    if (sub == 'b') {
        // A break sends no corrections: the server rolls the stacks back.
        rmt_batch_reset();
        return send_break(connection);
    }
    int rc = send_batch();
    if (rc < 0) return rc;
    if (sub == 'i') return rmt_trans_acknowledge(connection, static_cast<int32_t>(journal_time));

    // The dirty blocks go out as WrBl before the request that commits them.
    for (int i = 0; rc == 0 && i < s.nfiles; ++i) {
        if (!dio_is_remote(s.files[i])) continue;
        int counter = DA_COMMIT_FORCED;
        rc = dio_commit(nullptr, s.files[i], &counter);
    }
    wire::TEndWriter w(g_msg, sizeof g_msg, static_cast<int32_t>(journal_time), 'e');
    for (int i = 0; rc == 0 && i < s.nfiles; ++i) {
        const DAFILE* f = s.files[i];
        if (dio_is_remote(f) && f->trans_access == 'w')
            rc = w.header(static_cast<int16_t>(f->handle), file_id(f), fields_of(f));
    }
    if (rc == 0) list_cached_blocks(w, false);
    for (TREECB* t = s.first; rc == 0 && t != nullptr; t = t->next_trans) {
        if (!on_server(t) || t->server_cursor == 0 || t->dup_kind == 3 || t->top == nullptr) continue;
        std::vector<wire::CursorNode> nodes;
        for (const STACK* n = t->top; n != nullptr; n = n->next)
            nodes.push_back({n->saved_level, n->kind, n->state, n->block, static_cast<int16_t>(n->offset)});
        rc = w.cursor(tree_id(t), t->server_cursor, nodes);
    }
    if (rc < 0) {
        // Nothing was committed: the server's side must not stay locked.
        if (rc != -160) send_break(connection);
        return rc;
    }
    return exchange(connection, w.finish());
}

}  // namespace

// Both requests leave the cursor batch empty: an end has sent what was
// pending, and a break or a begin discards it.
int rmt_trans_begin(const char*, int connection, int mode, int wait, int, DAFILE* const*) {
    const int rc = begin_request(connection, mode, wait);
    rmt_batch_reset();
    return rc;
}

int rmt_trans_end(const char*, int connection, int sub, uint32_t journal_time) {
    if (sub != 'e' && sub != 'i' && sub != 'b') return -139;
    const int rc = end_request(connection, sub, journal_time);
    rmt_batch_reset();
    return rc;
}

// ---- the transaction serial ----------------------------------------------------

namespace {

struct SerialSlot {
    char server[DA_SERVER_NAME_SIZE] = {};
    int handle = -1;
    long value = 0;
    bool locked = false;
};
constexpr int kSerialSlots = 8;
SerialSlot g_serials[kSerialSlots];
constexpr char kSerialResource[] = "ZPTRACE";
// Another client holds the serial only for the length of its begin; one that
// never lets go must not stop this one for ever.
constexpr int kLockTries = 1000;

SerialSlot* serial_slot(const char* server, bool make) {
    for (SerialSlot& s : g_serials)
        if (s.handle >= 0 && std::strncmp(s.server, server, sizeof s.server) == 0) return &s;
    if (!make) return nullptr;
    for (SerialSlot& s : g_serials) {
        if (s.handle >= 0) continue;
        s = SerialSlot{};
        std::strncpy(s.server, server, sizeof s.server - 1);
        return &s;
    }
    return nullptr;
}

}  // namespace

long rmt_serial_get(const char* server, int) {
    SerialSlot* s = serial_slot(server, true);
    if (s == nullptr) return 0;
    bool opened = false;
    if (s->handle < 0) {
        const int h = q7ResourceOpen(server, kSerialResource);
        if (h < 0) return 0;
        s->handle = h;
        opened = true;
    }
    int rc = -174;
    for (int i = 0; i < kLockTries && rc == -174; ++i) {
        rc = q7ResourceLock(s->handle);
        if (rc == -174) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (rc < 0) return 0;
    s->locked = true;
    int count = 0;
    int32_t value = 0;
    if (opened && q7ResourceTest(s->handle, &count, nullptr) >= 0 && count == 1) {
        value = 0;  // this client created it
    } else if (q7ResourceRead(s->handle, 'l', &value) < 0) {
        value = 0;
    }
    s->value = value;
    return value;
}

int rmt_serial_next(const char* server, int) {
    SerialSlot* s = serial_slot(server, false);
    if (s == nullptr || !s->locked) return -1;
    const int32_t next = static_cast<int32_t>(s->value + 1);
    const int rc = q7ResourceWrite(s->handle, 'l', &next);
    q7ResourceUnlock(s->handle);
    s->locked = false;
    return rc < 0 ? rc : 0;
}

void rmt_serial_forget(const char* server) {
    SerialSlot* s = serial_slot(server, false);
    if (s == nullptr) return;
    q7ResourceClose(s->handle);
    *s = SerialSlot{};
}

}  // namespace zepa
