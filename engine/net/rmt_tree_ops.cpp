// The trees' remote operations and the transaction layer's remote table
// (see rmt_tree_ops.h).
#include "rmt_tree_ops.h"

#include <cstring>
#include <vector>

#include "byte_io.h"
#include "dafile.h"
#include "net_conn.h"
#include "rmt_trans_ops.h"
#include "transaction.h"
#include "tree_engine.h"
#include "wire_codec.h"
#include "wire_protocol.h"
#include "wire_trans.h"

namespace zepa {

namespace {

using namespace zepa::wire;

constexpr size_t kProcessMsg = 18;
constexpr int kOpenNew = 0;
constexpr int kOpenDuplicate = 1;

// ---- tree identities -------------------------------------------------------------
// Live trees with a process, by identity. Identities count up from 1 and
// skip 0 and any still in use, so a stale number never finds a new tree.
struct Named {
    int32_t identity;
    TREECB* tree;
};
std::vector<Named> g_named;
int32_t g_next_identity = 1;

int32_t name_tree(TREECB* tree) {
    for (const Named& n : g_named)
        if (n.tree == tree) return n.identity;
    for (;;) {
        const int32_t id = g_next_identity;
        g_next_identity = g_next_identity == INT32_MAX ? 1 : g_next_identity + 1;
        if (rmt_tree_of_identity(id) == nullptr) {
            g_named.push_back({id, tree});
            return id;
        }
    }
}

void forget_tree(const TREECB* tree) {
    for (size_t i = 0; i < g_named.size(); ++i) {
        if (g_named[i].tree == tree) {
            g_named.erase(g_named.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// ---- OPrc and CPrc ---------------------------------------------------------------
int process_exchange(DAFILE* f, uint8_t* msg) {
    if (f->connection < 0) return -169;
    return net_exchange(f->connection, msg, kProcessMsg, kProcessMsg);
}

void start_process_msg(uint8_t* msg, int code) {
    std::memset(msg, 0, kProcessMsg);
    put_head(msg, kProcessMsg, static_cast<uint8_t>(code), kProcessMsg);
}

// ---- the batch (CStk) ----------------------------------------------------------
constexpr size_t kBatchHead = 10;
constexpr int kBatchCapacity = 8182;
constexpr int kRecordSize[6] = {25, 15, 17, 23, 9, 9};  // kinds 1..6 (6: without its nodes)
constexpr int kPayloadSize[5] = {20, 10, 12, 18, 4};

uint8_t g_batch[kBatchHead + kBatchCapacity];
int g_used = 0;
int g_batch_connection = -1;  // the connection the pending records go to

// The process that a record names: a duplicate made inside a transaction
// has none of its own and speaks for the first handle of its ring that has.
int32_t process_of(const TREECB* tree) {
    const TREECB* t = tree;
    for (int guard = 0; t != nullptr && t->dup_kind == 3 && guard < 100000; ++guard) {
        t = t->ring;
        if (t == tree) break;
    }
    return t != nullptr && t->dup_kind != 3 ? t->server_cursor : tree->server_cursor;
}

int send_batch(int connection) {
    ByteWriter w(g_batch, sizeof g_batch);
    put_head(g_batch, sizeof g_batch, kCStk, static_cast<size_t>(g_used) + kBatchHead);
    w.i16(kOffSub, 0);
    w.i16(kOffHandle, static_cast<int16_t>(g_used));
    w.i16(kOffFields, static_cast<int16_t>(kBatchCapacity));
    // The reply (10 bytes) lands on the head only: the records behind it
    // stay for a retry when the server refuses them.
    const int rc = connection < 0 ? -169
                                  : net_exchange(connection, g_batch, static_cast<size_t>(g_used) + kBatchHead,
                                                 kBatchHead);
    if (rc < 0) return rc;
    g_used = 0;
    g_batch_connection = -1;
    return 0;
}

void put_node(size_t at, const STACK& n) {
    CursorNode c;
    c.level = n.saved_level;
    c.kind = n.kind;
    c.state = n.state;
    c.block = n.block;
    c.offset = static_cast<int16_t>(n.offset);
    encode_cursor_node(g_batch, sizeof g_batch, at, c);
}

// k of a kind-6 record: the tree's first node, its hops and the node below.
int new_path_count(const TREECB* tree) {
    const STACK* n = tree->top;
    if (n == nullptr) return 0;
    int k = 1;
    for (n = n->next; n != nullptr && n->kind == NK_HOP; n = n->next) ++k;
    return n != nullptr ? k + 1 : k;
}

}  // namespace

int rmt_process(TREECB* tree, TREECB* source, int flag) {
    DAFILE* f = tree_file(tree);
    uint8_t msg[kProcessMsg];
    start_process_msg(msg, kOPrc);
    const int mode = flag == 1 ? kOpenDuplicate : kOpenNew;
    const int32_t from = mode == kOpenDuplicate && source != nullptr ? source->server_cursor : tree->server_cursor;
    const int32_t identity = name_tree(tree);
    ByteWriter w(msg, sizeof msg);
    w.i16(kOffHandle, static_cast<int16_t>(f->handle));
    w.i32(8, identity);
    w.i32(12, from);
    w.i16(16, static_cast<int16_t>(mode));
    const int rc = process_exchange(f, msg);
    if (rc < 0) {
        forget_tree(tree);
        return rc;
    }
    tree->server_cursor = ByteReader(msg, sizeof msg).i32(12);
    return rc;
}

int rmt_process_close(TREECB* tree) {
    if (tree->server_cursor == 0) {
        forget_tree(tree);
        return 0;
    }
    uint8_t msg[kProcessMsg];
    start_process_msg(msg, kCPrc);
    ByteWriter w(msg, sizeof msg);
    w.i32(8, rmt_tree_identity(tree));
    w.i32(12, tree->server_cursor);
    const int rc = process_exchange(tree_file(tree), msg);
    // The process is gone on the server either way, or the connection is.
    tree->server_cursor = 0;
    forget_tree(tree);
    return rc;
}

int rmt_stack_ops(int kind, TREECB* tree, void* data) {
    if (kind < 0 || kind > 6) return -199;
    const auto* note = static_cast<const TreePathNote*>(data);
    int m = 0, k = 0;
    int size = kBatchCapacity + 1;
    if (kind == 6) {
        if (note == nullptr || tree == nullptr) return -199;
        m = note->count;
        k = new_path_count(tree);
        size = kRecordSize[5] + 10 * (m + k);
        if (size > kBatchCapacity) return -177;
    } else if (kind > 0) {
        if (data == nullptr || tree == nullptr) return -199;
        size = kRecordSize[kind - 1];
    }
    if (g_used > 0 && kBatchCapacity - g_used < size) {
        int connection = g_batch_connection;
        if (kind == 0 && trs().connection >= 0) connection = trs().connection;
        const int rc = send_batch(connection);
        if (rc < 0) return rc;
    }
    if (kind == 0) return 0;
    size_t at = kBatchHead + static_cast<size_t>(g_used);
    ByteWriter w(g_batch, sizeof g_batch);
    w.u8(at, static_cast<uint8_t>(kind));
    w.i32(at + 1, process_of(tree));
    at += 5;
    if (kind <= 5) {
        std::memcpy(g_batch + at, data, static_cast<size_t>(kPayloadSize[kind - 1]));
    } else {
        w.i16(at, static_cast<int16_t>(m));
        w.i16(at + 2, static_cast<int16_t>(k));
        at += 4;
        for (int i = 0; i < m; ++i, at += kCursorNodeSize) put_node(at, note->nodes[i]);
        const STACK* n = tree->top;
        for (int i = 0; i < k && n != nullptr; ++i, n = n->next, at += kCursorNodeSize) put_node(at, *n);
    }
    g_used += size;
    g_batch_connection = tree_file(tree)->connection;
    return 0;
}

void rmt_batch_reset() {
    g_used = 0;
    g_batch_connection = -1;
}

int rmt_batch_pending() { return g_used; }

int32_t rmt_tree_identity(const TREECB* tree) {
    for (const Named& n : g_named)
        if (n.tree == tree) return n.identity;
    return 0;
}

TREECB* rmt_tree_of_identity(int32_t identity) {
    if (identity == 0) return nullptr;
    for (const Named& n : g_named)
        if (n.identity == identity) return n.tree;
    return nullptr;
}

namespace {

// A transaction's begin and end leave the batch empty however they finish:
// corrections of a transaction that did not commit must never reach the
// server with a later one.
int begin_then_reset(const char* server, int connection, int mode, int wait, int count, DAFILE* const* files) {
    const int rc = rmt_trans_begin(server, connection, mode, wait, count, files);
    rmt_batch_reset();
    return rc;
}

int end_then_reset(const char* server, int connection, int sub, uint32_t journal_time) {
    const int rc = rmt_trans_end(server, connection, sub, journal_time);
    rmt_batch_reset();
    return rc;
}

// The transaction layer's remote table: the transaction requests (begin,
// end and the serial of the trace, rmt_trans_ops.h) and the trees' own.
const TransRemoteOps kTransRemoteOps = {
    begin_then_reset,   // begin: tBeg
    end_then_reset,     // end: tEnd 'e', 'i', 'b'
    rmt_stack_ops,      // batch: CStk
    rmt_process,        // cursor: OPrc
    rmt_process_close,  // release: CPrc
    rmt_serial_get,     // serial_read
    rmt_serial_next,    // serial_advance
};

}  // namespace

void rmt_tree_install() { trans_rmt_ops = &kTransRemoteOps; }

void rmt_tree_remove() {
    if (trans_rmt_ops == &kTransRemoteOps) trans_rmt_ops = nullptr;
    rmt_batch_reset();
}

}  // namespace zepa
