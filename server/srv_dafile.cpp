// The server's DA files: open, create, reopen and close, block reads and
// writes through the cache, the undo journal and the rollback of a file
// left UNCOMPLETE by a crash (srv_dafile.h).
#include "srv_dafile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "byte_io.h"
#include "cipher.h"
#include "os_layer.h"
#include "srv_clients.h"
#include "srv_config.h"
#include "srv_dacache.h"
#include "srv_log.h"
#include "srv_open_files.h"
#include "srv_process.h"

namespace zepa::srv {

namespace {

constexpr int kSjHeaderSize = 167;
constexpr int32_t kMaxFileBytes = 1 << 30;
constexpr char kRootVersion[] = "ZEPA  Version 5.72  11.02.2013";

SRV_DAENTRY g_da[kDaTableSize];
int g_da_block_size = 2048;

bool valid_index(int i) { return i >= 0 && i < kDaTableSize && g_da[i].users > 0; }

bool holds(const SRV_DAENTRY& e, int slot) {
    for (int c : e.clients) if (c == slot) return true;
    return false;
}

bool file_id(const std::string& path, uint64_t* dev, uint64_t* ino) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    *dev = st.st_dev;
    *ino = st.st_ino;
    return true;
}

// The entry of a path: by name, or by device and inode for a file reached
// under another name.
int find_entry(const std::string& path) {
    uint64_t dev = 0, ino = 0;
    const bool have = file_id(path, &dev, &ino);
    for (int i = 0; i < kDaTableSize; ++i) {
        if (g_da[i].users == 0) continue;
        if (g_da[i].path == path || (have && g_da[i].dev == dev && g_da[i].ino == ino)) return i;
    }
    return -1;
}

int free_entry() {
    for (int i = 0; i < kDaTableSize; ++i) if (g_da[i].users == 0) return i;
    return -1;
}

// A new entry with its first user, the current client.
SRV_DAENTRY& new_entry(int index, const std::string& path, int handle, int mode, int transfer_size) {
    SRV_DAENTRY& e = g_da[index];
    e = SRV_DAENTRY{};
    e.path = path;
    file_id(path, &e.dev, &e.ino);
    e.handle = handle;
    e.users = 1;
    e.mode = mode;
    e.transfer_size = transfer_size;
    e.clients.push_back(srv_current_slot());
    return e;
}

void header_bytes_of(const DA_HEADER& h, uint8_t* out) { da_header_encode(h, out); }
void header_bytes(const SRV_DAENTRY& e, uint8_t* out) { header_bytes_of(e.hdr, out); }

int write_header(SRV_DAENTRY& e) {
    uint8_t b[DA_HEADER_SIZE];
    header_bytes(e, b);
    return os_pwrite_at(e.handle, b, 0, DA_HEADER_SIZE) == 0 ? 0 : -112;
}

// The header that opens a commit period on disk: the committed header
// marked UNCOMPLETE (and NOSJ when the file takes no before-images now).
int write_marked_header(SRV_DAENTRY& e) {
    DA_HEADER h = e.committed;
    h.flags = static_cast<uint16_t>(h.flags | DA_UNCOMPLETE | (e.hdr.flags & DA_NOSJ));
    uint8_t b[DA_HEADER_SIZE];
    header_bytes_of(h, b);
    return os_pwrite_at(e.handle, b, 0, DA_HEADER_SIZE) == 0 ? 0 : -112;
}

void stamp_now(uint8_t* sixteen, int32_t fcounter) {
    OS_TIME t{};
    os_time(&t);
    ByteWriter w(sixteen, 16);
    w.i16(0, static_cast<int16_t>(t.year));
    w.i16(2, static_cast<int16_t>(t.month));
    w.i16(4, static_cast<int16_t>(t.day));
    w.i16(6, static_cast<int16_t>(t.hour));
    w.i16(8, static_cast<int16_t>(t.minute));
    w.i16(10, static_cast<int16_t>(t.second));
    w.i32(12, fcounter);
}

void journal_close_delete(SRV_DAENTRY& e) {
    if (e.journal < 0) return;
    os_close(e.journal);
    e.journal = -1;
    srv_open_files_drop();
    ::unlink(srv_journal_name(e.path).c_str());
    e.journaled.clear();
}

// Writes the journal's header (the committed header) and cuts the journal
// back to it. A failure closes the journal and deletes it: it holds only
// records of a finished period, which must never be replayed.
int journal_reset(SRV_DAENTRY& e) {
    uint8_t head[kSjHeaderSize] = {'S', 'J', 0x17, 0x00};
    header_bytes_of(e.committed, head + 4);
    if (os_pwrite_at(e.journal, head, 0, kSjHeaderSize) != 0 || os_truncate(e.journal, kSjHeaderSize, 1) != 0) {
        journal_close_delete(e);
        return -112;
    }
    e.hdr.flags &= static_cast<uint16_t>(~DA_RESET_SJ);
    e.journaled.clear();
    return 0;
}

// The before-image of a block, written before its first change in a
// commit period.
int journal_record(int index, int32_t block, const uint8_t* image, bool short_image) {
    SRV_DAENTRY& e = g_da[index];
    if (e.journal < 0) {
        if (!srv_open_files_room()) return -178;
        const std::string name = srv_journal_name(e.path);
        int h = os_create(name.c_str(), 0);
        if (h >= 0) {
            os_close(h);
            h = os_open(name.c_str(), OS_READWRITE);
        }
        if (h < 0) return -112;
        e.journal = h;
        srv_open_files_add();
        e.hdr.flags |= DA_RESET_SJ;
    }
    if ((e.hdr.flags & DA_RESET_SJ) != 0 && journal_reset(e) != 0) return -112;
    // One before-image per block and period. A block written back by an
    // eviction is clean again (in the cache, or loaded again from the disk)
    // while it holds this period's change: a second record would hold that
    // change, and a rollback, replaying records in order, would put it back.
    const size_t at = static_cast<size_t>(block);
    if (at < e.journaled.size() && e.journaled[at]) return 0;
    const int bs = e.hdr.block_size;
    uint8_t head[7];
    int count = bs;
    size_t head_len = 5;
    head[0] = '1';
    if (short_image) {
        head[0] = '0';
        count = BLK_FREE_IMAGE_SIZE;
    } else if ((image[16] & BLK_CRYPT) == 0) {
        const int u = blk_used(image) + BLK_CONTENT_EXTRA;
        if (u > 18 && u + 2 < bs) {
            head[0] = '2';
            count = u;
            head_len = 7;
        }
    }
    ByteWriter w(head, sizeof head);
    w.i32(1, block);
    if (head_len == 7) w.i16(5, static_cast<int16_t>(count));
    const int64_t end = os_size(e.journal);
    if (end < 0 || os_pwrite_at(e.journal, head, end, static_cast<int>(head_len)) != 0 ||
        os_pwrite_at(e.journal, image, end + static_cast<int64_t>(head_len), count) != 0)
        return -112;
    if ((e.hdr.flags & DA_UNCOMPLETE) != 0 && os_flush(e.journal) != 0) return -112;
    if (at >= e.journaled.size()) e.journaled.resize(at + 1);
    e.journaled[at] = true;
    return 0;
}

// The last step of every rollback: the file is cut to the block count of
// `h` and made durable, then `h` goes back as its header without the
// period's mark. A crash in between leaves the mark, and the next open
// rolls back again.
int restore_header(int handle, DA_HEADER& h) {
    h.flags &= static_cast<uint16_t>(~(DA_UNCOMPLETE | DA_WORKING_BITS));
    uint8_t b[DA_HEADER_SIZE];
    da_header_encode(h, b);
    if (os_truncate(handle, h.notused, h.block_size) != 0 || os_flush(handle) != 0 ||
        os_pwrite_at(handle, b, 0, DA_HEADER_SIZE) != 0 || os_flush(handle) != 0)
        return -112;
    return 0;
}

// roll_back: no journal holds a record of the period (there is none, or
// its header was never whole), so no block below the committed length
// changed on disk.
constexpr int kNoJournal = 1;

// Restores the last commit of a file left UNCOMPLETE from its journal:
// every before-image goes back, then the journal's header, and the file is
// cut to the committed length. 0, kNoJournal, or -179 when the journal is
// damaged.
int roll_back(int handle, const std::string& path, DA_HEADER& h) {
    const std::string name = srv_journal_name(path);
    const int j = os_open(name.c_str(), OS_READ);
    if (j < 0) return kNoJournal;
    if (os_size(j) < kSjHeaderSize) {
        os_close(j);
        return kNoJournal;
    }
    uint8_t head[kSjHeaderSize];
    int rc = os_pread_at(j, head, 0, kSjHeaderSize);
    if (rc != 0 || head[0] != 'S' || head[1] != 'J' || head[2] != 0x17) {
        os_close(j);
        return -179;
    }
    DA_HEADER committed;
    da_header_decode(head + 4, committed);
    const int bs = committed.block_size;
    if (!da_block_size_valid(bs) || bs != h.block_size || committed.notused < 2) {
        os_close(j);
        return -179;
    }
    const int64_t size = os_size(j);
    int64_t at = kSjHeaderSize;
    std::vector<uint8_t> image(static_cast<size_t>(bs));
    rc = 0;
    while (rc == 0 && at + 5 <= size) {
        uint8_t rec[7];
        if (os_pread_at(j, rec, at, 5) != 0) break;
        const int32_t block = ByteReader(rec, 5).i32(1);
        int count = rec[0] == '0' ? BLK_FREE_IMAGE_SIZE : bs;
        int64_t data_at = at + 5;
        if (rec[0] == '2') {
            if (os_pread_at(j, rec + 5, at + 5, 2) != 0) break;
            count = ByteReader(rec, 7).i16(5);
            data_at = at + 7;
        } else if (rec[0] != '0' && rec[0] != '1') {
            break;
        }
        // A record cut short by the crash never reached its block.
        if (block < 1 || count < 1 || count > bs || data_at + count > size) break;
        if (os_pread_at(j, image.data(), data_at, count) != 0) break;
        if (os_pwrite_at(handle, image.data(), static_cast<int64_t>(block) * bs, count) != 0) rc = -112;
        at = data_at + count;
    }
    os_close(j);
    if (rc == 0) rc = restore_header(handle, committed);
    if (rc != 0) return rc;
    ::unlink(name.c_str());
    h = committed;
    srv_log_write('f', srv_time_text() + " rollback " + path.substr(0, 60));
    return 0;
}

// A period that left no journal wrote only blocks at or above the committed
// length: `committed` goes back as the header and the file is cut to it.
int roll_back_without_journal(int handle, const std::string& path, DA_HEADER& committed) {
    const int rc = restore_header(handle, committed);
    if (rc != 0) return rc;
    ::unlink(srv_journal_name(path).c_str());  // a journal whose header never got whole
    srv_log_write('f', srv_time_text() + " rollback " + path.substr(0, 60));
    return 0;
}

// The open of a file a crash left UNCOMPLETE: its journal, or without one
// the header on disk, which is the committed header marked UNCOMPLETE (its
// "space" is the committed block count even where the mark was written
// with a raised one). A file without before-images cannot be restored.
int recover_at_open(int handle, const std::string& path, DA_HEADER& h) {
    const int rc = roll_back(handle, path, h);
    if (rc != kNoJournal) return rc;
    if ((h.flags & DA_NOSJ) != 0 || !da_block_size_valid(h.block_size) || h.space < 2 || h.space > h.notused)
        return -179;
    DA_HEADER committed = h;
    committed.notused = committed.space;
    const int repaired = roll_back_without_journal(handle, path, committed);
    if (repaired == 0) h = committed;
    return repaired;
}

bool time_ok(const OS_TIME& t) {
    return t.year >= 0 && t.year <= 2110 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
           t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

bool password_given(const uint8_t p[32]) {
    for (int i = 0; i < 32; ++i) if (p[i] != 0) return true;
    return false;
}

int check_password(const std::string& path, const DA_HEADER& h, const uint8_t password[32]) {
    if ((h.flags & 3) == 0) return 0;
    const bool builtin = (h.flags & 3) == 1;
    // The server asks nobody: without a password the client is asked.
    if (!builtin && !password_given(password)) return -106;
    char pw[33] = {};
    std::memcpy(pw, password, 32);
    uint8_t key[32];
    const int rc = cry_check_password(path.c_str(), h.cryptkey, pw, builtin, nullptr, key);
    cry_wipe(pw, sizeof pw);
    cry_wipe(key, sizeof key);
    return rc == 0 ? 0 : -106;
}

// Validates and upgrades the header read at open (flags already adjusted).
int check_header(DA_HEADER& h, int flags_word) {
    if (!da_block_size_valid(h.block_size) || h.user_size + BLK_HEADER_SIZE != h.block_size) return -125;
    if (!time_ok(h.cordt)) return -125;
    if (h.blk0_size == DA_HEADER_SIZE) return 0;
    if (h.blk0_size != DA_HEADER_SIZE_OLD && h.blk0_size != DA_HEADER_SIZE_OLDOLD) return -125;
    if (h.blk0_size == DA_HEADER_SIZE_OLDOLD) h.flags &= DA_UNCOMPLETE;
    if ((h.flags & (DA_CRYP | DA_CRYP0)) != 0) return -128;
    if ((h.flags & DA_PSW) != 0) return -129;
    if ((h.flags & DA_UNCOMPLETE) != 0) return -130;
    h.flags |= DA_OLD;
    if ((h.sysj_name[0] == 'N' || h.sysj_name[0] == 'n') && (h.sysj_name[1] == 'O' || h.sysj_name[1] == 'o'))
        h.flags |= DA_NOSJ;
    h.blk0_size = DA_HEADER_SIZE;
    h.space = h.notused;
    h.fixed = DA_FIXED_FIELD;
    std::memcpy(h.version, DA_VERSION_TEXT, sizeof DA_VERSION_TEXT);
    std::memset(h.sysj_name, 0, sizeof h.sysj_name);
    std::memcpy(h.sysj_name, SYSJ_FILE_NAME, sizeof SYSJ_FILE_NAME);
    h.code_t = 0;
    h.reserve = 0;
    h.trans_time = 0;
    std::memset(h.cryptkey, 0, sizeof h.cryptkey);
    (void)flags_word;
    return 0;
}

void apply_open_flags(DA_HEADER& h, int mode, int flags) {
    h.flags &= 0x00EB;  // high byte, 0x04 and 0x10 cleared
    if (mode == 'r') h.flags |= DA_RDONLY;
    if (flags != -1) {
        const uint16_t keep = h.flags & (DA_DEFERRED | DA_NOSJ);
        h.flags = static_cast<uint16_t>((flags & ~(DA_DEFERRED | DA_NOSJ)) | keep);
    }
    if ((flags & 0x200) != 0) h.flags |= DA_NOSJ;
    if ((flags & 0x100) != 0) h.flags &= static_cast<uint16_t>(~DA_NOSJ);
}

void finish_open(SRV_DAENTRY& e, uint8_t* header_out) {
    header_bytes(e, header_out);
    e.hdr.fcounter += 1;
}

// Loads a block that is not cached into its taken buffer; beyond the end
// of the file it reads as zeros.
int load_block(int index, int b) {
    SRV_DAENTRY& e = g_da[index];
    const int bs = e.hdr.block_size;
    uint8_t* data = cache_data(b);
    const int64_t at = static_cast<int64_t>(cache_desc(b).block) * bs;
    const int64_t size = os_size(e.handle);
    std::memset(data, 0, static_cast<size_t>(bs));
    if (size > at) {
        const int64_t avail = size - at;
        const int n = avail < bs ? static_cast<int>(avail) : bs;
        if (os_pread_at(e.handle, data, at, n) != 0) return -111;
    }
    std::memcpy(cache_stamp(b), data, 16);
    cache_desc(b).state = (blk_flags(data) & BLK_FREE) != 0 ? BS_SHORT : BS_LOADED;
    return 0;
}

// Reopens an entry's file for update. The share lock of the read-only
// handle keeps a second handle out, so it goes first; when the update open
// fails the file is opened read-only again and the entry stays as it was.
int switch_to_update(SRV_DAENTRY& e) {
    os_close(e.handle);
    const int h = os_open(e.path.c_str(), OS_READWRITE);
    if (h >= 0) {
        e.handle = h;
        e.mode = 'u';
        e.hdr.flags &= static_cast<uint16_t>(~DA_RDONLY);
        return 0;
    }
    e.handle = os_open(e.path.c_str(), e.mode == 'u' ? OS_READWRITE : OS_READ);
    return h;
}

void release_file_buffers(int index) {
    while (g_da[index].first_buffer >= 0) cache_release(g_da[index].first_buffer);
}

// The last close of an entry: its processes, journal, file and buffers.
void final_close(int index) {
    SRV_DAENTRY& e = g_da[index];
    srv_proc_close_file(index);
    journal_close_delete(e);
    os_close(e.handle);
    release_file_buffers(index);
    e = SRV_DAENTRY{};
    srv_open_files_drop();
}

// Writes back every dirty buffer of the file; the first error.
int write_back_all(int index) {
    int first_error = 0;
    for (int b = g_da[index].first_buffer; b >= 0; b = cache_desc(b).file_next) {
        if ((cache_desc(b).state & BS_DIRTY) == 0) continue;
        const int rc = srv_dabuf_write_back(b);
        if (rc < 0) {
            if (first_error == 0) first_error = rc;
            continue;
        }
        cache_desc(b).state &= static_cast<uint8_t>(~BS_DIRTY);
    }
    return first_error;
}

// Ends a commit period whose blocks are all written back: the header
// without UNCOMPLETE, the journal to be reset at its next record.
int finish_period(SRV_DAENTRY& e) {
    if ((e.hdr.flags & DA_UNCOMPLETE) == 0) return 0;
    const DA_HEADER before = e.hdr;
    e.hdr.flags &= static_cast<uint16_t>(~DA_UNCOMPLETE);
    e.hdr.flags |= DA_RESET_SJ;
    e.hdr.space = e.hdr.notused;
    e.hdr.fcounter += 1;
    if (write_header(e) == 0 && os_flush(e.handle) == 0) {
        e.committed = e.hdr;
        return 0;
    }
    // The period goes on, and so does its journal: its records are still
    // the way back.
    e.hdr = before;
    return -112;
}

// The close of one use by `slot`; with `force` an error of the write-back
// is logged and the close still finishes, so no entry stays open forever.
int close_use(int index, int slot, bool force) {
    SRV_DAENTRY& e = g_da[index];
    int rc = e.rollback_failed != 0 ? 0 : write_back_all(index);
    if (rc < 0 && !force) return rc;
    if (rc == 0 && e.rollback_failed == 0) rc = finish_period(e);
    if (rc < 0 && !force) return rc;
    if (rc < 0) srv_log_write('e', "Write error at close: " + e.path.substr(0, 60));
    for (size_t i = 0; i < e.clients.size(); ++i) {
        if (e.clients[i] == slot) {
            e.clients.erase(e.clients.begin() + static_cast<long>(i));
            break;
        }
    }
    e.users -= 1;
    if (e.users > 0) return rc;
    // A file whose last commit period could not be finished keeps its
    // journal, so the next open rolls it back.
    if (rc < 0 && e.journal >= 0) {
        os_close(e.journal);
        e.journal = -1;
        srv_open_files_drop();
    }
    final_close(index);
    return rc;
}

}  // namespace

int& srv_da_first_buffer(int file) { return g_da[file].first_buffer; }

int srv_dabuf_write_back(int b) {
    const int index = cache_desc(b).file;
    SRV_DAENTRY& e = g_da[index];
    if ((e.hdr.flags & DA_UNCOMPLETE) == 0) {
        if ((e.hdr.flags & DA_NOSJ) == 0 && e.journal >= 0) {
            // A journal still holding a finished period would undo that
            // commit after a crash: it is cut back before the mark.
            if ((e.hdr.flags & DA_RESET_SJ) != 0 && journal_reset(e) != 0) return -112;
            if (e.journal >= 0 && os_flush(e.journal) != 0) return -112;
        }
        e.hdr.flags |= DA_UNCOMPLETE;
        if (write_marked_header(e) != 0 || os_flush(e.handle) != 0) {
            e.hdr.flags &= static_cast<uint16_t>(~DA_UNCOMPLETE);
            return -112;
        }
    }
    const int bs = e.hdr.block_size;
    uint8_t* work = cache_work();
    if ((cache_desc(b).state & ~BS_DIRTY) == BS_SHORT) {
        std::memset(work, 0, static_cast<size_t>(bs));
        std::memcpy(work, cache_data(b), BLK_FREE_IMAGE_SIZE);
    } else {
        std::memcpy(work, cache_data(b), static_cast<size_t>(bs));
    }
    return os_pwrite_at(e.handle, work, static_cast<int64_t>(cache_desc(b).block) * bs, bs) == 0 ? 0 : -112;
}

std::string srv_journal_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return (dot != std::string::npos && dot + 1 == path.size() ? path.substr(0, dot) : path) + ".0SJ";
    return path.substr(0, dot + 2) + "SJ";
}

bool srv_path_reserved(const std::string& full) {
    const size_t slash = full.find_last_of('/');
    const std::string base = slash == std::string::npos ? full : full.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && base.size() - dot == 4 && base.compare(dot + 2, 2, "SJ") == 0) return true;
    if (base == SYSJ_FILE_NAME) return true;
    uint64_t dev = 0, ino = 0;
    if (!file_id(full, &dev, &ino)) return false;
    const SRV_CONFIG& c = cfg();
    for (const std::string* own : {&c.log_file, &c.ack_file, &c.user_list, &c.cfg_file}) {
        if (own->empty()) continue;
        uint64_t d = 0, i = 0;
        if (file_id(*own, &d, &i) && d == dev && i == ino) return true;
    }
    // A link to an open file's journal under another name.
    for (const SRV_DAENTRY& e : g_da) {
        if (e.users == 0 || e.journal < 0) continue;
        uint64_t d = 0, i = 0;
        if (file_id(srv_journal_name(e.path), &d, &i) && d == dev && i == ino) return true;
    }
    return false;
}

int srv_dacache_init() {
    const int h = os_open(SYSJ_FILE_NAME, OS_READ);
    if (h >= 0) {
        uint8_t head[4] = {};
        const bool active = os_pread_at(h, head, 0, 4) == 0 && std::memcmp(head, "$SJ+", 4) == 0;
        os_close(h);
        if (active) {
            srv_log_write('e', "Active Transaction Link File");
            return -2;
        }
    }
    g_da_block_size = cfg().da_block_size;
    if (!da_block_size_valid(g_da_block_size)) g_da_block_size = 2048;
    int64_t budget = os_mem_budget();
    if (const char* m = std::getenv("Q7SERV_MEMORY")) budget = std::atoll(m);
    int64_t n = budget / g_da_block_size;
    if (n > kCacheMaxBuffers) n = kCacheMaxBuffers;
    while (n >= kCacheMinBuffers && cache_alloc(static_cast<int>(n), g_da_block_size) != 0) n -= kCacheMinBuffers;
    if (n < kCacheMinBuffers) {
        srv_log_write('e', "Not enough memory for DA buffers");
        return -1;
    }
    for (auto& e : g_da) e = SRV_DAENTRY{};
    return 0;
}

void srv_dacache_free() {
    for (int i = 0; i < kDaTableSize; ++i) {
        if (g_da[i].users == 0) continue;
        write_back_all(i);
        if ((g_da[i].hdr.flags & DA_UNCOMPLETE) == 0) journal_close_delete(g_da[i]);
        if (g_da[i].journal >= 0) {
            os_close(g_da[i].journal);
            srv_open_files_drop();
        }
        os_close(g_da[i].handle);
        srv_open_files_drop();
        g_da[i] = SRV_DAENTRY{};
    }
    cache_free();
}

int srv_cache_buffers() { return cache_count(); }
int srv_cache_used() { return cache_used(); }
const SRV_DAENTRY* srv_da_entry(int index) { return valid_index(index) ? &g_da[index] : nullptr; }
bool srv_da_held(int index) { return valid_index(index) && holds(g_da[index], srv_current_slot()); }

void srv_da_init_root_block(uint8_t* block, const DA_HEADER& h, int block_size) {
    std::memset(block, 0x17, static_cast<size_t>(block_size));
    ByteWriter w(block, static_cast<size_t>(block_size));
    w.i16(0, static_cast<int16_t>(h.cordt.year));
    w.i16(2, static_cast<int16_t>(h.cordt.month));
    w.i16(4, static_cast<int16_t>(h.cordt.day));
    w.i16(6, static_cast<int16_t>(h.cordt.hour));
    w.i16(8, static_cast<int16_t>(h.cordt.minute));
    w.i16(10, static_cast<int16_t>(h.cordt.second));
    w.i32(12, 1);
    w.i16(16, 0);
    const int len = static_cast<int>(sizeof kRootVersion) - 1;
    w.u16(18, static_cast<uint16_t>(len + 2));
    w.i16(20, 0);
    w.i32(22, block_size);
    w.u8(26, 0x01);
    w.u8(27, static_cast<uint8_t>(len));
    w.bytes(28, kRootVersion, static_cast<size_t>(len));
    w.u8(28 + static_cast<size_t>(len), 0xB1);
}

int srv_da_create(const std::string& path, int flags, int block_size, uint8_t header_out[DA_HEADER_SIZE]) {
    if (srv_path_reserved(path)) return -116;
    if (find_entry(path) >= 0) return -127;
    if (!da_block_size_valid(block_size)) return -125;
    const int index = free_entry();
    if (index < 0) return -178;
    if (block_size > g_da_block_size) block_size = g_da_block_size;
    // An existing file is replaced only when it is a DA file.
    if (os_exist(path.c_str()) == 0) {
        const int h = os_open(path.c_str(), OS_READ);
        if (h < 0) return h;
        uint8_t b[DA_HEADER_SIZE] = {};
        DA_HEADER old;
        const bool read = os_pread_at(h, b, 0, DA_HEADER_SIZE) == 0;
        os_close(h);
        da_header_decode(b, old);
        if (!read || !da_block_size_valid(old.block_size) ||
            (old.blk0_size != DA_HEADER_SIZE && old.blk0_size != DA_HEADER_SIZE_OLD &&
             old.blk0_size != DA_HEADER_SIZE_OLDOLD))
            return -101;
    }
    int h = os_create(path.c_str(), 0);
    if (h >= 0) {
        os_close(h);
        h = os_open(path.c_str(), OS_READWRITE);
    }
    if (h < 0) return h;
    SRV_DAENTRY& e = new_entry(index, path, h, 'u', block_size);
    DA_HEADER& d = e.hdr;
    os_time(&d.cordt);
    d.fcounter = 1;
    d.flags = flags == -1 ? 0 : static_cast<uint16_t>(flags);
    d.blk0_size = DA_HEADER_SIZE;
    d.block_size = static_cast<uint16_t>(block_size);
    d.user_size = static_cast<uint16_t>(block_size - BLK_HEADER_SIZE);
    d.freelist = 0;
    d.notused = 2;
    d.space = 2;
    d.fixed = DA_FIXED_FIELD;
    std::memcpy(d.version, DA_VERSION_TEXT, sizeof DA_VERSION_TEXT);
    uint8_t* work = cache_work();
    std::memset(work, 0x17, static_cast<size_t>(block_size));
    da_header_encode(d, work);
    int rc = os_pwrite_at(h, work, 0, block_size);
    if (rc == 0) {
        srv_da_init_root_block(work, d, block_size);
        rc = os_pwrite_at(h, work, block_size, block_size);
    }
    if (rc == 0 && os_flush(h) != 0) rc = -112;
    if (rc != 0) {
        os_close(h);
        ::unlink(path.c_str());
        e = SRV_DAENTRY{};
        return rc;
    }
    // A journal left by an earlier file of this name belongs to nothing now.
    ::unlink(srv_journal_name(path).c_str());
    e.committed = d;
    header_bytes(e, header_out);
    srv_open_files_add();
    return index;
}

int srv_da_open(const std::string& path, int mode, int flags, const uint8_t password[32], int client_block_size,
                uint8_t header_out[DA_HEADER_SIZE]) {
    if (srv_path_reserved(path)) return -116;
    const bool read_only = mode == 'r' || mode == 'g';
    int limit = client_block_size < g_da_block_size ? client_block_size : g_da_block_size;
    const int existing = find_entry(path);
    if (existing >= 0) {
        SRV_DAENTRY& e = g_da[existing];
        if (client_block_size < e.transfer_size) return -110;
        if (static_cast<int>(e.clients.size()) >= kClientListSize) return -178;
        const int pw = check_password(e.path, e.hdr, password);
        if (pw < 0) return pw;
        if (!read_only && e.mode == 'r') {
            const int rc = switch_to_update(e);
            if (rc < 0) return rc;
        }
        e.clients.push_back(srv_current_slot());
        e.users += 1;
        finish_open(e, header_out);
        return existing;
    }
    const int index = free_entry();
    if (index < 0) return -178;
    int h = os_open(path.c_str(), read_only ? OS_READ : OS_READWRITE);
    if (h < 0) return h;
    uint8_t b[DA_HEADER_SIZE] = {};
    const int64_t size = os_size(h);
    int rc = 0;
    if (size == 0) rc = -126;
    else if (size < DA_HEADER_SIZE) rc = -125;
    else if (os_pread_at(h, b, 0, DA_HEADER_SIZE) != 0) rc = -111;
    DA_HEADER hdr;
    if (rc == 0) {
        da_header_decode(b, hdr);
        if ((hdr.flags & DA_UNCOMPLETE) != 0 && hdr.blk0_size == DA_HEADER_SIZE) {
            // The server stopped in the middle of a commit period.
            if (read_only) {
                os_close(h);
                h = os_open(path.c_str(), OS_READWRITE);
                if (h < 0) return h;
            }
            rc = recover_at_open(h, path, hdr);
            if (rc == 0 && read_only) {
                os_close(h);
                h = os_open(path.c_str(), OS_READ);
                if (h < 0) return h;
            }
        }
    }
    if (rc == 0) {
        apply_open_flags(hdr, read_only ? 'r' : mode, flags);
        rc = check_header(hdr, flags);
    }
    if (rc == 0) rc = check_password(path, hdr, password);
    if (rc == 0 && hdr.block_size > limit) rc = -110;
    if (rc == 0 && (hdr.flags & DA_UNCOMPLETE) != 0) rc = -179;
    if (rc != 0) {
        os_close(h);
        return rc;
    }
    SRV_DAENTRY& e = new_entry(index, path, h, read_only ? 'r' : 'u', limit);
    e.hdr = hdr;
    e.hdr.space = e.hdr.notused;
    e.committed = e.hdr;
    srv_open_files_add();
    finish_open(e, header_out);
    return index;
}

int srv_da_reopen(int index) {
    if (!srv_da_held(index)) return -180;
    return switch_to_update(g_da[index]);
}

int srv_da_close(int index) {
    if (!srv_da_held(index)) return -180;
    return close_use(index, srv_current_slot(), false);
}

int srv_da_read_block(int index, int32_t block, int* length, uint8_t* data) {
    if (!srv_da_held(index)) return -180;
    SRV_DAENTRY& e = g_da[index];
    if (e.rollback_failed != 0) return e.rollback_failed;
    const bool raw = (*length & 0x8000) != 0;
    int n = *length & 0x7FFF;
    const int bs = e.hdr.block_size;
    if (block < 1 || block >= e.hdr.notused || n < 1 || n > bs) return -118;
    const int b = cache_find(index, block);
    if (b < 0) return b;
    if (cache_desc(b).state == BS_TAKEN) {
        const int rc = load_block(index, b);
        if (rc < 0) return rc;
    }
    const bool short_buf = (cache_desc(b).state & ~BS_DIRTY) == BS_SHORT;
    if (!raw && short_buf && n > BLK_FREE_IMAGE_SIZE) return -120;
    if (!raw && !short_buf && n == BLK_FREE_IMAGE_SIZE) return -121;
    std::memcpy(data, cache_data(b), static_cast<size_t>(n));
    if (!raw && n > BLK_FREE_IMAGE_SIZE) {
        n = blk_content_length(data, bs);
    }
    *length = n;
    return 0;
}

int srv_da_write_block(int index, int32_t block, int length, uint8_t* data) {
    if (!srv_da_held(index)) return -180;
    SRV_DAENTRY& e = g_da[index];
    if (e.mode != 'u') return -112;
    if (e.rollback_failed != 0) return e.rollback_failed;
    const int bs = e.hdr.block_size;
    // New blocks of a commit may arrive in any order; none lies past the
    // largest file a DA file may be (1 GiB).
    if (block < 1 || block >= kMaxFileBytes / bs || length < BLK_FREE_IMAGE_SIZE || length > bs) return -118;
    const int b = cache_find(index, block);
    if (b < 0) return b;
    SRV_BUFDESC& d = cache_desc(b);
    // A block that is not cached is loaded first, so its first change in
    // the period still leaves a before-image.
    if (d.state == BS_TAKEN && block < e.hdr.space) {
        const int rc = load_block(index, b);
        if (rc < 0) return rc;
    }
    if (d.state == BS_LOADED || d.state == BS_SHORT) {
        if ((e.hdr.flags & DA_NOSJ) == 0 && block < e.hdr.space) {
            const int rc = journal_record(index, block, cache_data(b), d.state == BS_SHORT);
            if (rc < 0) return rc;
        }
    }
    uint8_t* stamp = cache_stamp(b);
    stamp_now(stamp, e.hdr.fcounter);
    std::memcpy(data, stamp, 16);
    if (length < bs) std::memset(cache_data(b) + length, 0, static_cast<size_t>(bs - length));
    std::memcpy(cache_data(b), data, static_cast<size_t>(length));
    d.state = length == BLK_FREE_IMAGE_SIZE ? (BS_SHORT | BS_DIRTY) : (BS_LOADED | BS_DIRTY);
    if (block >= e.hdr.notused) e.hdr.notused = block + 1;
    return 0;
}

int srv_client_close_all(int slot) {
    srv_proc_close_client(slot);
    int first = 0;
    for (int i = 0; i < kDaTableSize; ++i) {
        while (g_da[i].users > 0 && holds(g_da[i], slot)) {
            const int rc = close_use(i, slot, true);
            if (first == 0 && rc < 0) first = rc;
        }
    }
    return first;
}

bool srv_da_held_by(int index, int slot) { return valid_index(index) && holds(g_da[index], slot); }

DA_HEADER& srv_da_header(int index) { return g_da[index].hdr; }

int srv_da_commit(int index) {
    if (!valid_index(index)) return -180;
    if (g_da[index].rollback_failed != 0) return g_da[index].rollback_failed;
    const int rc = write_back_all(index);
    return rc < 0 ? rc : finish_period(g_da[index]);
}

int srv_da_roll_back(int index) {
    if (!valid_index(index)) return -180;
    SRV_DAENTRY& e = g_da[index];
    // Nothing of the period is kept in the cache; clean blocks load again.
    release_file_buffers(index);
    // The state word stays the server's own, less the unfinished period.
    const uint16_t state = static_cast<uint16_t>((e.hdr.flags & ~DA_UNCOMPLETE) | DA_RESET_SJ);
    DA_HEADER committed;
    int rc = 0;
    if ((e.hdr.flags & DA_UNCOMPLETE) != 0) {
        // Blocks of the period reached the disk: their before-images go back.
        if ((e.hdr.flags & DA_NOSJ) != 0) return -134;
        if (e.journal >= 0) {
            os_close(e.journal);
            e.journal = -1;
            srv_open_files_drop();
        }
        committed = e.hdr;
        rc = roll_back(e.handle, e.path, committed);
        if (rc == kNoJournal) {
            // Only new blocks reached the disk: the committed header goes back.
            committed = e.committed;
            rc = roll_back_without_journal(e.handle, e.path, committed);
        }
        if (rc < 0) {
            e.rollback_failed = rc == -179 ? -132 : -133;
            srv_log_write('e', "Rollback failed: " + e.path.substr(0, 60));
            return e.rollback_failed;
        }
    } else {
        // The disk still holds the last commit, header and all.
        uint8_t b[DA_HEADER_SIZE];
        if (os_pread_at(e.handle, b, 0, DA_HEADER_SIZE) != 0) return -133;
        da_header_decode(b, committed);
        committed.fcounter += 1;
    }
    committed.flags = state;
    committed.space = committed.notused;
    e.hdr = committed;
    e.committed = committed;
    e.rollback_failed = 0;
    return 0;
}

}  // namespace zepa::srv
