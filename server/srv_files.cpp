// The plain-file table and its requests (see srv_files.h).
#include "srv_files.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "byte_io.h"
#include "os_layer.h"
#include "q7zepa32.h"
#include "srv_clients.h"
#include "srv_config.h"
#include "srv_dafile.h"
#include "srv_open_files.h"
#include "srv_path.h"
#include "wire_codec.h"

namespace zepa::srv {

namespace {

using namespace zepa::wire;

// Serves requests on plain files from one table, in which an open path has a single entry and
// every open adds the client's slot. A handler reads its fields from msg, finds its entry by index
// or path, works through the OS layer and answers from the same buffer. The index an open returns
// is the handle that later requests pass back. An entry lives from new_entry() to close_entry(),
// which also adjust the shared count of open files. Nothing here locks the table, so its callers
// must run on one thread.
constexpr int kOpenClash = -127;   // the path is open and may not be replaced or deleted
constexpr int kTableFull = -178;
constexpr size_t kChunk = 512;     // the most one rfRd or rfWr carries
constexpr size_t kRfHead = 20;

struct SRV_PLAINFILE {
    std::string path;
    int handle = -1;
    int mode = 0;
    std::vector<uint8_t> clients;  // one slot per open; empty: a free entry
};

// Built on the first call with a fixed 241 entries and not resized here, so references to entries
// and the indices clients hold stay valid.
std::vector<SRV_PLAINFILE>& table() {
    static std::vector<SRV_PLAINFILE> t(static_cast<size_t>(srv_files_entries()));
    return t;
}

int find_path(const std::string& full) {
    auto& t = table();
    for (size_t i = 0; i < t.size(); ++i)
        if (!t[i].clients.empty() && t[i].path == full) return static_cast<int>(i);
    return -1;
}

// The entry `index` when the calling client holds it open, else null.
SRV_PLAINFILE* owned(int index) {
    auto& t = table();
    if (index < 0 || static_cast<size_t>(index) >= t.size()) return nullptr;
    SRV_PLAINFILE& e = t[static_cast<size_t>(index)];
    const auto slot = static_cast<uint8_t>(srv_current_slot());
    if (std::find(e.clients.begin(), e.clients.end(), slot) == e.clients.end()) return nullptr;
    return &e;
}

// The assignment empties the client list, which is what marks the entry free. It must follow
// os_close(), because it also resets the handle to -1.
void close_entry(SRV_PLAINFILE& e) {
    os_close(e.handle);
    e = SRV_PLAINFILE();
    srv_open_files_drop();
}

// Drops one open of `slot`; the file closes with its last open.
void drop_open(SRV_PLAINFILE& e, uint8_t slot) {
    auto it = std::find(e.clients.begin(), e.clients.end(), slot);
    if (it == e.clients.end()) return;
    // One occurrence is removed: a slot listed twice stays in the list once, and the file stays
    // open.
    e.clients.erase(it);
    if (e.clients.empty()) {
        close_entry(e);
    } else {
        os_flush(e.handle);
    }
}

// The shared limit and the free entry are checked before the OS call, so a full table creates no
// file and leaves no handle to close. A failed OS call returns its own code and the entry stays
// free.
int new_entry(const std::string& full, int mode, bool create, int attrib) {
    auto& t = table();
    if (!srv_open_files_room()) return kTableFull;
    size_t i = 0;
    while (i < t.size() && !t[i].clients.empty()) ++i;
    if (i == t.size()) return kTableFull;
    const int h = create ? os_create(full.c_str(), attrib) : os_open(full.c_str(), mode);
    if (h < 0) return h;
    t[i].path = full;
    t[i].handle = h;
    t[i].mode = mode;
    t[i].clients.assign(1, static_cast<uint8_t>(srv_current_slot()));
    srv_open_files_add();
    return static_cast<int>(i);
}

// A path already open gains another client on the existing handle, and `mode` counts only for the
// first open. A client that opens twice is listed twice and must close twice.
int file_open(const std::string& full, int mode) {
    const int i = find_path(full);
    if (i < 0) return new_entry(full, mode, false, 0);
    SRV_PLAINFILE& e = table()[static_cast<size_t>(i)];
    if (e.clients.size() >= static_cast<size_t>(kMaxSlots)) return kTableFull;
    e.clients.push_back(static_cast<uint8_t>(srv_current_slot()));
    return i;
}

// The access letter of rfOp as an OS-layer mode.
int access_mode(int v) {
    switch (v) {
        case 'R': case 'r': return OS_READ;
        case 'W': case 'w': return OS_WRITE;
        case 'U': case 'u': return 0x22;
        default: break;
    }
    // Other values have their low three bits recoded, 2 to 1, 4 to 2 and the rest to 0, while the
    // higher bits pass through: 0x42 becomes 0x41 and 0x44 becomes 0x42.
    const int low = v & 7;
    return (v & ~7) | (low == 2 ? 1 : low == 4 ? 2 : 0);
}

void answer(uint8_t* msg, size_t length, int result) {
    encode_reply(msg, srv_buffer_size(), length, result);
    srv_reply(length);
}

// The confined path at 20: 0 or -116.
int request_path(const uint8_t* msg, size_t n, std::string* full) {
    return srv_path_resolve(decode_text(msg, n, kOffName, kNameSize), full);
}

bool is_admin() { return cfg().admin_slot == srv_current_slot(); }

}  // namespace

void srv_req_rfex(uint8_t* msg, size_t n) {
    std::string full;
    int rc = request_path(msg, n, &full);
    if (rc == 0) rc = os_exist(full.c_str());
    answer(msg, kHeadSize, rc);
}

void srv_req_rfnm(uint8_t* msg, size_t n) {
    std::string full;
    const int rc = request_path(msg, n, &full);
    if (rc == 0) encode_text(msg, srv_buffer_size(), kOffName, kNameSize, full);
    answer(msg, kNameMsgSize, rc);
}

void srv_req_rfop(uint8_t* msg, size_t n) {
    if (!is_admin()) return answer(msg, kHeadSize, -301);
    std::string full;
    int rc = request_path(msg, n, &full);
    if (rc == 0) rc = file_open(full, access_mode(ByteReader(msg, n).i16(8)));
    answer(msg, kHeadSize, rc);
}

void srv_req_rfcr(uint8_t* msg, size_t n) {
    if (!is_admin()) return answer(msg, kHeadSize, -301);
    std::string full;
    int rc = request_path(msg, n, &full);
    // The word at 8 is the file attribute here, not an access letter as in rfOp; the new entry is
    // always read-write.
    if (rc == 0) rc = find_path(full) >= 0 ? kOpenClash : new_entry(full, OS_READWRITE, true, ByteReader(msg, n).i16(8));
    answer(msg, kHeadSize, rc);
}

void srv_req_rfcl(uint8_t* msg, size_t n) {
    if (!is_admin()) return answer(msg, kHeadSize, -301);
    SRV_PLAINFILE* e = owned(ByteReader(msg, n).i16(6));
    // drop_open() may reset the entry, so `e` serves afterwards only for the null test that picks
    // the result.
    if (e != nullptr) drop_open(*e, static_cast<uint8_t>(srv_current_slot()));
    answer(msg, kHeadSize, e != nullptr ? 0 : OS_ECLOSE);
}

void srv_req_rfdl(uint8_t* msg, size_t n) {
    if (!is_admin()) return answer(msg, kHeadSize, -301);
    std::string full;
    int rc = request_path(msg, n, &full);
    if (rc == 0) rc = srv_path_open_state(full) != 0 ? kOpenClash : (os_unlink(full.c_str()) == 0 ? 0 : OS_EDELETE);
    answer(msg, kHeadSize, rc);
}

void srv_req_rfrd(uint8_t* msg, size_t n) {
    if (!is_admin()) return answer(msg, kHeadSize, -301);
    ByteReader r(msg, n);
    SRV_PLAINFILE* e = owned(r.i16(6));
    const int count = r.i16(10);
    const int32_t pos = r.i32(12);
    const size_t size = srv_buffer_size();
    // The count is bounded by the chunk and by what the reply buffer holds.
    if (e == nullptr || count < 0 || static_cast<size_t>(count) > kChunk || kRfHead + static_cast<size_t>(count) > size)
        return answer(msg, kHeadSize, OS_EREAD);
    if (pos < 0 || os_seek(e->handle, pos, OS_SEEK_BEGIN) < 0) return answer(msg, kHeadSize, OS_ESEEK);
    const int got = count == 0 ? 0 : os_read(e->handle, msg + kRfHead, count);
    if (got < 0) return answer(msg, kHeadSize, OS_EREAD);
    // The field at 10 changes from the count asked to the count read: if os_read() gives 100 of
    // 512 bytes, the field and the result are 100 and the reply is 120 bytes long.
    ByteWriter(msg, size).i16(10, static_cast<int16_t>(got));
    answer(msg, kRfHead + static_cast<size_t>(got), got);
}

// The length n is tested against the 20-byte head before the subtraction, which is unsigned and
// would wrap for a shorter message. With n at 30, a count of 10 passes and 11 is refused.
void srv_req_rfwr(uint8_t* msg, size_t n) {
    if (!is_admin()) return answer(msg, kHeadSize, -301);
    ByteReader r(msg, n);
    SRV_PLAINFILE* e = owned(r.i16(6));
    const int count = r.i16(10);
    const int32_t pos = r.i32(12);
    // Only bytes that arrived are written, and never more than one chunk.
    if (e == nullptr || count < 0 || static_cast<size_t>(count) > kChunk || n < kRfHead ||
        static_cast<size_t>(count) > n - kRfHead)
        return answer(msg, kHeadSize, OS_EWRITE);
    if (pos < 0 || os_seek(e->handle, pos, OS_SEEK_BEGIN) < 0) return answer(msg, kHeadSize, OS_ESEEK);
    // A count of 0 would cut the file in the OS layer: nothing is written.
    const int put = count == 0 ? 0 : os_write(e->handle, msg + kRfHead, count);
    if (put < 0) return answer(msg, kHeadSize, OS_EWRITE);
    ByteWriter(msg, srv_buffer_size()).i16(10, static_cast<int16_t>(put));
    answer(msg, kHeadSize, put);
}

void srv_req_rfsk(uint8_t* msg, size_t n) {
    if (!is_admin()) return answer(msg, kHeadSize, -301);
    ByteReader r(msg, n);
    SRV_PLAINFILE* e = owned(r.i16(6));
    const int origin = r.i16(8);
    const int32_t offset = r.i32(12);
    if (e == nullptr || origin < 0 || origin > 2) return answer(msg, kHeadSize, OS_ESEEK);
    const int64_t p = os_seek(e->handle, offset, origin);
    // The reply's position field has 32 bits, so a larger position is answered as a seek error.
    // rfRd and rfWr seek to their own position and do not depend on the one set here.
    if (p < 0 || p > INT32_MAX) return answer(msg, kHeadSize, OS_ESEEK);
    ByteWriter(msg, srv_buffer_size()).i32(12, static_cast<int32_t>(p));
    answer(msg, kHeadSize, 0);
}

int srv_file_date(int index, bool set, uint16_t* date, uint16_t* time) {
    SRV_PLAINFILE* e = owned(index);
    if (e == nullptr) return -6;
    const int rc = os_ftime(e->handle, date, time, set);
    // A positive error from the OS layer is negated, so callers see only 0 or a negative code.
    return rc > 0 ? -rc : rc;
}

int srv_path_open_state(const std::string& full) {
    const int i = find_path(full);
    if (i >= 0) return table()[static_cast<size_t>(i)].mode == 0 ? 5 : 7;
    // A DA file open on the server: 9 in mode 'r', 11 in mode 'u'.
    for (int k = 0; k < kDaTableSize; ++k) {
        const SRV_DAENTRY* e = srv_da_entry(k);
        if (e != nullptr && e->path == full) return e->mode == 'r' ? 9 : 11;
    }
    return 0;
}

namespace {
// `path` is `full` or lies under the directory `full`.
bool is_or_under(const std::string& path, const std::string& full) {
    // The slash test keeps out a sibling with the same prefix: for "/d/ab", "/d/ab/x" matches,
    // while "/d/abc" has "c" at index 5 and does not.
    return path == full ||
           (path.size() > full.size() && path.compare(0, full.size(), full) == 0 && path[full.size()] == '/');
}
}  // namespace

bool srv_path_open_within(const std::string& full) {
    for (const SRV_PLAINFILE& e : table()) {
        if (!e.clients.empty() && is_or_under(e.path, full)) return true;
    }
    for (int k = 0; k < kDaTableSize; ++k) {
        const SRV_DAENTRY* e = srv_da_entry(k);
        if (e != nullptr && is_or_under(e->path, full)) return true;
    }
    return false;
}

int srv_files_entries() { return kFileEntries + 1; }

// drop_open() removes one open at a time, so each entry is repeated until the slot is gone from
// its list. The last open resets the entry, and the empty list ends the loop.
void srv_files_release_slot(int slot) {
    for (SRV_PLAINFILE& e : table())
        while (!e.clients.empty() &&
               std::find(e.clients.begin(), e.clients.end(), static_cast<uint8_t>(slot)) != e.clients.end())
            drop_open(e, static_cast<uint8_t>(slot));
}

void srv_files_close_all() {
    for (SRV_PLAINFILE& e : table())
        if (!e.clients.empty()) close_entry(e);
}

}  // namespace zepa::srv
