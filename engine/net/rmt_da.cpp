// The DA-file operations of the network client (rmt_da.h). Each request is
// built field by field in one message buffer; the password of daOp is wiped
// from it as soon as the exchange is over.
#include "rmt_da.h"

#include <cstring>
#include <string>

#include "byte_io.h"
#include "engine_params.h"
#include "net_conn.h"
#include "rmt_ops.h"
#include "rmt_trans.h"
#include "rmt_trans_ops.h"
#include "rmt_tree_ops.h"
#include "wire_codec.h"

namespace zepa {

namespace {

using namespace zepa::wire;

// The fixed part of the requests that address an open file by its handle; the bytes of a block
// follow it directly, in a write request as in a read reply.
constexpr size_t kBlockHead = 20;
// The reply to a create or open carries the DA header at the offset where the request had the
// path.
constexpr size_t kDaReply = kOffName + DA_HEADER_SIZE;
constexpr size_t kOpenRequest = kOffData + kPasswordLen;

// Requests and replies share this buffer: a reply overwrites its request, so a caller must take
// what it needs from it before the next start().
uint8_t g_msg[kMaxMessage];

// A slot with refs 0 is free, even though the old name may still stand in it.
struct ServerRef {
    char name[DA_SERVER_NAME_SIZE];
    int refs;
};
constexpr int kMaxServers = 16;
ServerRef g_servers[kMaxServers];

// The server name of a file without its padding.
std::string server_of(const DAFILE* f) {
    std::string s(f->server, strnlen(f->server, DA_SERVER_NAME_SIZE));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Zeroes the message before its fields go in, so a field the caller leaves out is sent as 0 and
// nothing of the previous exchange goes along. Call it first: it would erase fields set earlier.
void start(int code, size_t length) {
    std::memset(g_msg, 0, length < sizeof g_msg ? length : sizeof g_msg);
    put_head(g_msg, sizeof g_msg, static_cast<uint8_t>(code), length);
}

void put_path(const char* path) { encode_text(g_msg, sizeof g_msg, kOffName, kNameSize, path); }

// The file's connection, made at the first request of its open; the open
// keeps it, so the steps of one open cost no new connection.
int connection_of(DAFILE* f) {
    if (f->connection >= 0) return f->connection;
    const int conn = net_connect(server_of(f).c_str());
    if (conn >= 0) f->connection = conn;
    return conn;
}

// Despite its name the connection stays with the file afterwards; rmt_drop_connection or rmt_close
// gives it back.
int one_shot(DAFILE* f, size_t length, size_t read_size, size_t* got) {
    const int conn = connection_of(f);
    if (conn < 0) return conn;
    return net_exchange(conn, g_msg, length, read_size, got);
}

// Gives the connection back without a request to the server. The -1 makes the next connection_of
// connect anew and a second drop do nothing.
void rmt_drop_connection(DAFILE* f) {
    if (f->connection >= 0) net_disconnect(f->connection);
    f->connection = -1;
}

// Asks the server to complete the path and stores the answer in f->name, which stays as it was on
// any error.
int rmt_full_name(DAFILE* f, const char* path, int mode) {
    start(kFulN, kNameMsgSize);
    g_msg[kOffFields] = static_cast<uint8_t>(mode);
    put_path(path);
    size_t got = 0;
    const int rc = one_shot(f, kNameMsgSize, kNameMsgSize, &got);
    if (rc < 0) return rc;
    const std::string full = decode_text(g_msg, got, kOffName, kNameSize);
    // The size must stay below the array's to leave room for the terminating zero copied with the
    // name.
    if (full.empty() || full.size() >= sizeof f->name) return -116;
    std::memcpy(f->name, full.c_str(), full.size() + 1);
    return 0;
}

int rmt_exists(DAFILE* f) {
    start(kFlEx, kNameMsgSize);
    put_path(f->name);
    return one_shot(f, kNameMsgSize, kHeadSize, nullptr);
}

// daCr and daOp: on success the file keeps the connection, the server's
// handle and its header.
int open_on_server(DAFILE* f, size_t length) {
    // Reuses the connection if an earlier step of the same open, such as rmt_full_name or
    // rmt_exists, already made one.
    const int conn = connection_of(f);
    if (conn < 0) return conn;
    size_t got = 0;
    const int rc = net_exchange(conn, g_msg, length, kDaReply, &got);
    // Stands before the result check, so a refused open wipes the password as well.
    std::memset(g_msg + kOffData, 0, kPasswordLen);
    if (rc < 0 || got < kDaReply) return rc < 0 ? rc : -176;
    // A result that is not negative is the server's handle, which later requests send at
    // kOffHandle.
    f->handle = rc;
    da_header_decode(g_msg + kOffName, f->hdr);
    // Set after the decode, which fills the header from the server's bytes; this bit marks the
    // file as remote on the client's side.
    f->hdr.flags |= DA_REMOTE;
    return 0;
}

int rmt_create(DAFILE* f, int, int header_flags) {
    start(kDaCr, kNameMsgSize);
    ByteWriter w(g_msg, sizeof g_msg);
    w.i16(kOffSub, static_cast<int16_t>(header_flags));
    // The engine's block size parameter goes out if it is valid, so 1024 is sent as 1024; an
    // invalid value becomes 2048.
    int bs = eng().block_size.load();
    if (!da_block_size_valid(bs)) bs = 2048;
    w.u16(10, static_cast<uint16_t>(bs));
    put_path(f->name);
    return open_on_server(f, kNameMsgSize);
}

int rmt_open(DAFILE* f, int mode, int header_flags, const char* password) {
    start(kDaOp, kOpenRequest);
    ByteWriter w(g_msg, sizeof g_msg);
    w.i16(kOffSub, static_cast<int16_t>(header_flags));
    w.u8(kOffFields, static_cast<uint8_t>(mode));
    w.u16(10, DA_MAX_BLOCK);
    put_path(f->name);
    // Without a password the field keeps the zeros from start(). One of the full kPasswordLen goes
    // out with no terminator.
    if (password != nullptr) std::memcpy(g_msg + kOffData, password, strnlen(password, kPasswordLen));
    return open_on_server(f, kOpenRequest);
}

// Uses f->connection as it is and never connects: the server's handle was obtained over that
// connection, so the file must be open.
int handle_request(DAFILE* f, int code) {
    start(code, kBlockHead);
    ByteWriter(g_msg, sizeof g_msg).i16(kOffHandle, static_cast<int16_t>(f->handle));
    return net_exchange(f->connection, g_msg, kBlockHead, kBlockHead);
}

int rmt_reopen(DAFILE* f) { return handle_request(f, kDaRe); }

// The connection is given back even when the server refuses the close; the caller still gets the
// code of the request.
int rmt_close(DAFILE* f) {
    const int rc = handle_request(f, kDaCl);
    net_disconnect(f->connection);
    f->connection = -1;
    return rc;
}

int rmt_write_block(DAFILE* f, const uint8_t* block, int32_t number, int count) {
    // The negative test comes first because the cast to size_t would turn such a count into a huge
    // one.
    if (count < 0 || static_cast<size_t>(count) + kBlockHead > sizeof g_msg) return -118;
    start(kWrBl, kBlockHead + static_cast<size_t>(count));
    ByteWriter w(g_msg, sizeof g_msg);
    w.i16(kOffHandle, static_cast<int16_t>(f->handle));
    w.i16(10, static_cast<int16_t>(count));
    w.i32(16, number);
    std::memcpy(g_msg + kBlockHead, block, static_cast<size_t>(count));
    return net_exchange(f->connection, g_msg, kBlockHead + static_cast<size_t>(count), kBlockHead);
}

int rmt_read_block(DAFILE* f, uint8_t* dest, int32_t number, int count) {
    // Only the low 15 bits are the length, while the request carries all 16: a count of 0x8800
    // reads 2048 bytes and still shows the server the top bit.
    const size_t want = static_cast<size_t>(count & 0x7FFF);
    if (want + kBlockHead > sizeof g_msg) return -118;
    start(kRdBl, kBlockHead);
    ByteWriter w(g_msg, sizeof g_msg);
    w.i16(kOffHandle, static_cast<int16_t>(f->handle));
    w.u16(10, static_cast<uint16_t>(count));
    w.i32(16, number);
    size_t got = 0;
    const int rc = net_exchange(f->connection, g_msg, kBlockHead, kBlockHead + want, &got);
    if (rc < 0) return rc;
    // A tree block comes back as far as it is used; the rest reads as zeros.
    size_t n = got > kBlockHead ? got - kBlockHead : 0;
    // With want 1024 and a reply of 620 bytes, 600 are copied and the last 424 of dest are zeroed;
    // dest must hold want bytes.
    if (n > want) n = want;
    std::memcpy(dest, g_msg + kBlockHead, n);
    std::memset(dest + n, 0, want - n);
    return 0;
}

int rmt_quota(int connection) { return net_quota(connection); }

int find_server(const char* server) {
    for (int i = 0; i < kMaxServers; ++i)
        if (g_servers[i].refs > 0 && std::strncmp(g_servers[i].name, server, DA_SERVER_NAME_SIZE) == 0) return i;
    return -1;
}

// Returns the new reference count, 1 for a name just listed, or -1 when all slots are taken.
int rmt_server_register(const char* server) {
    int i = find_server(server);
    if (i < 0) {
        for (i = 0; i < kMaxServers && g_servers[i].refs > 0; ++i) {}
        if (i == kMaxServers) return -1;
        std::memset(g_servers[i].name, 0, sizeof g_servers[i].name);
        std::strncpy(g_servers[i].name, server, DA_SERVER_NAME_SIZE - 1);
    }
    return ++g_servers[i].refs;
}

int rmt_server_release(const char* server) {
    const int i = find_server(server);
    if (i < 0) return -1;
    // The last reference also closes the server's serial resource, while its name is still listed.
    if (g_servers[i].refs == 1) rmt_serial_forget(server);
    return --g_servers[i].refs;
}

int rmt_journal_ack(const char* server, uint32_t journal_time) {
    return rmt_trans_ack(server, static_cast<int32_t>(journal_time));
}

// The entries are positional, so their order must follow the members of RMT_OPS.
const RMT_OPS kOps = {
    rmt_full_name, rmt_write_block, rmt_read_block, rmt_exists, rmt_create, rmt_open,
    rmt_reopen,    rmt_close,       rmt_drop_connection, rmt_quota, rmt_server_register, rmt_server_release,
    rmt_journal_ack,
};

}  // namespace

// The DA and tree tables go in and out together, so a remote file and the trees on it find their
// operations at the same time.
void rmt_install() {
    dio_rmt_ops = &kOps;
    rmt_tree_install();
}
void rmt_remove() {
    dio_rmt_ops = nullptr;
    rmt_tree_remove();
}
// Compares with this client's own table; another table in dio_rmt_ops does not count.
bool rmt_installed() { return dio_rmt_ops == &kOps; }

int rmt_server_refs(const char* server) {
    const int i = find_server(server);
    return i < 0 ? 0 : g_servers[i].refs;
}

}  // namespace zepa
