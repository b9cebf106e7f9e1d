// The administrator's commands (PCmd sub-commands), each run only for the
// connection that holds the rights. Paths are confined to the data root.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "byte_io.h"
#include "os_layer.h"
#include "srv_clients.h"
#include "srv_config.h"
#include "srv_files.h"
#include "srv_handlers.h"
#include "srv_path.h"
#include "srv_resources.h"
#include "srv_screen.h"
#include "wire_codec.h"

namespace zepa::srv {

namespace {

using namespace zepa::wire;

// Carries out the administrator's sub-commands, which srv_pcmd_handler finds by number in kTable.
// A handler reads its request from msg, writes the reply into the same buffer and returns the
// reply length or a negative code. A refused path is returned as -116, while a failed file
// operation is a normal reply with -1 in the field at 6. The directory search and its pattern's
// directory are kept between calls, so fNxt depends on the fFst before it.
constexpr int kDriveC = 2;  // 0 = A

// The one directory search of the server (fFst starts it, fNxt goes on).
struct DirSearch {
    // Holds an open search only while active is true. end() may be called repeatedly, since it
    // closes just once.
    OS_FIND find;
    bool active = false;
    ~DirSearch() { end(); }
    void end() {
        if (active) os_find_close(&find);
        active = false;
    }
};
DirSearch g_search;
// The directory part of the search's pattern (a full path under the root).
std::string g_pattern_dir;

int pc_logout(uint8_t*, size_t, size_t) {
    srv_client(srv_current_slot()).status = '0';
    cfg().admin_slot = -1;
    return 16;
}

int pc_get_time(uint8_t* msg, size_t, size_t size) {
    OS_TIME t {};
    os_time(&t);
    ByteWriter w(msg, size);
    w.i16(6, t.year);
    // Month and day share one field, month in the high byte. The time below is packed likewise,
    // with its low byte zero: 13:45:30 is 0x0D2D1E00. pc_set_time unpacks the same layout.
    w.i16(8, static_cast<int16_t>(t.month * 256 + t.day));
    w.i32(12, (t.hour << 24) | (t.minute << 16) | (t.second << 8));
    return 16;
}

int pc_set_time(uint8_t* msg, size_t n, size_t) {
    // The system clock is set only where the configuration allows it.
    if (!cfg().allow_set_time) return -1;
    ByteReader r(msg, n);
    const int md = r.i16(8);
    const int32_t hms = r.i32(12);
    OS_TIME t {};
    t.year = r.i16(6);
    t.month = static_cast<int16_t>(md >> 8);
    t.day = static_cast<int16_t>(md & 0xFF);
    t.hour = static_cast<int16_t>((hms >> 24) & 0xFF);
    t.minute = static_cast<int16_t>((hms >> 16) & 0xFF);
    t.second = static_cast<int16_t>((hms >> 8) & 0xFF);
    return os_set_time(&t) == 0 ? 16 : -1;
}

int pc_screen(uint8_t* msg, size_t n, size_t size) {
    ByteReader r(msg, n);
    const int flags = r.i16(6);
    // The key runs before the copy, so one request can press a key and fetch the cells afterwards.
    // The cast keeps codes such as 0x8400 from turning negative.
    if ((flags & 1) != 0) srv_key_dispatch(static_cast<uint16_t>(r.i16(8)));
    static_assert(kScreenDumpSize == static_cast<size_t>(kScrRows * kScrCols * 2), "eScr copies the whole screen");
    if ((flags & 2) != 0 && size >= 6 + kScreenDumpSize) {
        std::memcpy(msg + 6, srv_screen_cells(), kScreenDumpSize);
        return static_cast<int>(6 + kScreenDumpSize);
    }
    return 16;
}

int pc_get_drive(uint8_t* msg, size_t, size_t size) {
    ByteWriter(msg, size).i16(6, kDriveC);
    return 16;
}

int pc_set_drive(uint8_t* msg, size_t, size_t size) {
    // The request is not read and no drive changes; the reply is the same 26 for any drive.
    ByteWriter(msg, size).i16(6, 26);
    return 16;
}

int pc_volume(uint8_t* msg, size_t n, size_t size) {
    ByteReader r(msg, n);
    ByteWriter w(msg, size);
    struct statvfs vs {};
    if (r.i16(6) != kDriveC || ::statvfs(srv_root().c_str(), &vs) != 0) {
        w.i16(6, -1);
        w.i16(8, -1);
        w.i16(10, -1);
        w.i32(12, -1);
        return 16;
    }
    w.i16(6, 0);
    w.u16(8, static_cast<uint16_t>(vs.f_blocks));
    w.u16(10, static_cast<uint16_t>(vs.f_bavail));
    w.i32(12, static_cast<int32_t>(vs.f_frsize));
    return 16;
}

int pc_get_dir(uint8_t* msg, size_t n, size_t size) {
    ByteReader r(msg, n);
    ByteWriter w(msg, size);
    const int drive = r.i16(6);  // 1 = A, 0 the current drive
    // Drives count from 1 here, unlike in pc_volume, so C is 3.
    if (drive != 0 && drive != kDriveC + 1) {
        w.i16(6, -1);
        return static_cast<int>(kNameMsgSize);
    }
    std::string dir = "C:\\" + srv_cwd();
    for (char& ch : dir)
        if (ch == '/') ch = '\\';
    w.i16(6, 0);
    encode_text(msg, size, kOffName, kNameSize, dir);
    return static_cast<int>(kNameMsgSize);
}

// The path at 20, confined: 0 or -116.
int request_path(uint8_t* msg, size_t n, size_t at, std::string* full) {
    return srv_path_resolve(decode_text(msg, n, at, kNameSize), full);
}

bool is_dir(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int pc_change_dir(uint8_t* msg, size_t n, size_t size) {
    std::string full;
    if (int rc = request_path(msg, n, kOffName, &full); rc != 0) return rc;
    const bool ok = is_dir(full);
    // Kept relative to the root, the form that srv_path_resolve and pc_get_dir put together again.
    // When the directory does not exist, the old one stays.
    if (ok) srv_cwd_set(srv_path_relative(full));
    ByteWriter(msg, size).i16(6, ok ? 0 : -1);
    return 16;
}

int pc_make_dir(uint8_t* msg, size_t n, size_t size) {
    std::string full;
    if (int rc = request_path(msg, n, kOffName, &full); rc != 0) return rc;
    ByteWriter(msg, size).i16(6, ::mkdir(full.c_str(), 0777) == 0 ? 0 : -1);
    return 16;
}

int pc_remove_dir(uint8_t* msg, size_t n, size_t size) {
    std::string full;
    if (int rc = request_path(msg, n, kOffName, &full); rc != 0) return rc;
    // The root itself stays, and so does a directory that holds an open file.
    const bool ok = full != srv_root() && !srv_path_open_within(full) && ::rmdir(full.c_str()) == 0;
    ByteWriter(msg, size).i16(6, ok ? 0 : -1);
    return 16;
}

// Entries of the search from offset 20 until `max` are written or it ends.
int write_entries(uint8_t* msg, size_t n, size_t size, bool first) {
    ByteReader r(msg, n);
    const int s = r.i16(6);
    // The field at 6 gives the reply size the client can take, including the 20 bytes in front of
    // the entries. It is read before the count overwrites it, and the buffer's own size limits it
    // further.
    size_t max = s > 20 ? (static_cast<size_t>(s) - 20) / kDirEntrySize : 0;
    const size_t fit = (size - 20) / kDirEntrySize;
    if (max > fit) max = fit;
    size_t count = 0;
    bool more = g_search.active && !first;
    if (first) {
        // There is one search for the whole server, so a new one ends the old, even if the new
        // pattern is then refused.
        g_search.end();
        std::string pattern;
        if (int rc = request_path(msg, n, kOffName, &pattern); rc != 0) return rc;
        more = os_find_first(pattern.c_str(), &g_search.find) == 0;
        const size_t slash = pattern.find_last_of('/');
        // The slash stays on, so that an entry's name can be appended directly.
        g_pattern_dir = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
        g_search.active = more;
    } else if (more) {
        more = os_find_next(&g_search.find) == 0;
    }
    while (more && count < max) {
        DirEntry e;
        e.mtime = static_cast<uint32_t>(g_search.find.mtime_lo) | (static_cast<uint32_t>(g_search.find.mtime_hi) << 16);
        e.size = static_cast<int32_t>(g_search.find.size);
        e.attrib = g_search.find.attrib;
        e.name = g_search.find.name;
        e.open_state = 0;
        if ((e.attrib & (OS_ATTR_DIR | 0x08)) == 0) {
            std::string full;
            // Resolving the name gives the full form that srv_path_open_state is asked about; an
            // entry that cannot be resolved keeps state 0.
            if (srv_path_resolve(g_pattern_dir + e.name, &full) == 0) e.open_state = static_cast<int16_t>(srv_path_open_state(full));
        }
        encode_dir_entry(msg, size, 20 + kDirEntrySize * count, e);
        ++count;
        // Moves on only when the next entry still fits, because fNxt begins with os_find_next and
        // would lose one fetched here. With five matches and room for three, fFst writes 1 to 3
        // and fNxt writes 4 and 5.
        if (count < max) more = os_find_next(&g_search.find) == 0;
    }
    // Ends the search once it has run out; a further fNxt then finds it inactive and replies with
    // a count of 0.
    if (!more) g_search.end();
    ByteWriter(msg, size).i16(6, static_cast<int16_t>(count));
    return static_cast<int>(20 + kDirEntrySize * count);
}

int pc_find_first(uint8_t* msg, size_t n, size_t size) { return write_entries(msg, n, size, true); }
int pc_find_next(uint8_t* msg, size_t n, size_t size) { return write_entries(msg, n, size, false); }

// gFdt and sFdt: the DOS date and time of a plain file the caller holds open.
int file_time(uint8_t* msg, size_t n, size_t size, bool set) {
    ByteReader r(msg, n);
    uint16_t date = r.u16(8), time = r.u16(10);
    const int rc = srv_file_date(r.i16(6), set, &date, &time);
    ByteWriter w(msg, size);
    w.i16(6, static_cast<int16_t>(rc));
    // Date and time go back only after a successful read; otherwise the reply carries just the
    // result code at 6.
    if (rc == 0 && !set) {
        w.u16(8, date);
        w.u16(10, time);
    }
    return 16;
}
int pc_get_file_time(uint8_t* msg, size_t n, size_t size) { return file_time(msg, n, size, false); }
int pc_set_file_time(uint8_t* msg, size_t n, size_t size) { return file_time(msg, n, size, true); }

int pc_rename(uint8_t* msg, size_t n, size_t size) {
    std::string from, to;
    // Both paths are resolved before anything is renamed, so a refused target leaves the source as
    // it was.
    if (int rc = request_path(msg, n, kOffName, &from); rc != 0) return rc;
    if (int rc = request_path(msg, n, kOffData, &to); rc != 0) return rc;
    // A file the server holds open is not renamed under it.
    const bool ok = !srv_path_open_within(from) && os_rename(from.c_str(), to.c_str()) == 0;
    ByteWriter(msg, size).i16(6, ok ? 0 : -1);
    return 16;
}

int pc_set_status(uint8_t* msg, size_t n, size_t) {
    ByteReader r(msg, n);
    const int v = r.i16(6);
    // All four low bits must be set for a stop, and the other bits are then ignored.
    if ((v & 0x0F) == 0x0F) {
        // The reply goes out first; the loop then ends every connection.
        srv_stop();
        return 16;
    }
    // The screen's Space key switches it off and on again.
    const bool want_off = (v & kStatusScreenOff) != 0;
    // The key toggles, so it is sent only when the wanted state differs from the present one.
    if (srv_screen_open() && want_off != srv_screen_off()) srv_key_dispatch(0x3920);
    // Read back after the key, so the flags record what the screen did and not what was asked.
    // With no screen open, the requested bit is stored as it came.
    const int off = srv_screen_open() ? (srv_screen_off() ? kStatusScreenOff : 0) : (v & kStatusScreenOff);
    srv_set_show_flags((v & (kStatusMinimised | kStatusHidden)) | off);
    return 16;
}

// The position in the table is the sub-command number less kPLgO, so the order must follow those
// numbers; a swapped entry would run the wrong command.
const SrvPcmd kTable[kPcmdCount] = {
    pc_logout,     pc_get_time,   pc_set_time,    pc_screen,     pc_get_drive,  pc_set_drive,
    pc_volume,     pc_get_dir,    pc_change_dir,  pc_make_dir,   pc_remove_dir, pc_find_first,
    pc_find_next,  pc_get_file_time, pc_set_file_time, pc_rename,  pc_set_status, srv_pcmd_rsrs,
};

}  // namespace

SrvPcmd srv_pcmd_handler(int sub) {
    // A number outside the table gives a null pointer, which the caller has to test before the
    // call.
    if (sub < kPLgO || sub >= kPLgO + kPcmdCount) return nullptr;
    return kTable[sub - kPLgO];
}

}  // namespace zepa::srv
