// Opening DA files: the seven modes, name resolution, create, header read
// with validation and the upgrade of older headers, and reopen for writing.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "block_cache.h"
#include "cry_ops.h"
#include "engine_params.h"
#include "msg_library.h"
#include "recovery.h"
#include "rmt_ops.h"
#include "sys_journal.h"
#include "undo_journal.h"

namespace zepa {

DAFILE*& dio_file_list_head();

namespace {

constexpr int NAME_INPUT_MAX = 276;
uint32_t g_serial = 0;

// A name is on a server when a colon stands at index 2 or later and the text
// before it holds no path separator: "x:data.tre" and "/data/a:b" stay local.
bool names_server(const char* name, char* server) {
    const char* colon = std::strchr(name, ':');
    if (colon == nullptr || colon - name < 2) return false;
    for (const char* p = name; p < colon; ++p) {
        if (*p == '/' || *p == '\\') return false;
    }
    int n = 0;
    for (const char* p = name; p < colon && n < 15; ++p, ++n) {
        if (static_cast<unsigned char>(*p) <= ' ') break;
        server[n] = *p;
    }
    for (; n < 15; ++n) server[n] = ' ';
    server[15] = '\0';
    return true;
}

int dio_resolve_name(DAFILE* f, const char* name, int mode) {
    if (name == nullptr || name[0] == '\0') return -116;
    if (std::strlen(name) > static_cast<size_t>(NAME_INPUT_MAX)) return -116;
    if (names_server(name, f->server)) {
        f->hdr.flags |= DA_REMOTE;
        const char* rest = std::strchr(name, ':') + 1;
        if (std::strlen(rest) >= sizeof f->name) return -116;
        std::strcpy(f->name, rest);
        if (dio_rmt_ops == nullptr) return -124;  // the network client is not linked
        return dio_rmt_ops->full_name(f, rest, mode);
    }
    f->server[0] = '\0';
    return os_fullnm(f->name, name, mode);
}

// The existence test of mode 'c': 0 when the file exists, else -102.
int dio_check_exists(DAFILE* f) {
    if (dio_is_remote(f)) return dio_rmt_ops->exists(f) == 0 ? 0 : -102;
    return os_exist(f->name) == 0 ? 0 : -102;
}

DAFILE* find_open(const DAFILE* probe) {
    for (DAFILE* g = dio_file_list_head(); g != nullptr; g = g->next) {
        if (std::strcmp(g->server, probe->server) == 0 && std::strcmp(g->name, probe->name) == 0) return g;
    }
    return nullptr;
}

void fill_new_header(DA_HEADER& h, int mode_bits) {
    h = DA_HEADER{};
    os_time(&h.cordt);
    h.blk0_size = DA_HEADER_SIZE;
    int bs = eng().block_size.load();
    if (!da_block_size_valid(bs)) bs = 2048;
    h.block_size = static_cast<uint16_t>(bs);
    h.user_size = static_cast<uint16_t>(bs - BLK_HEADER_SIZE);
    h.freelist = 0;
    h.notused = 1;
    h.space = 1;
    h.fixed = DA_FIXED_FIELD;
    std::memcpy(h.version, DA_VERSION_TEXT, sizeof DA_VERSION_TEXT);
    msg_read_cfg();  // "zp.cfg" may name the data code page
    const int cp = eng().data_codepage.load();
    h.code_t = static_cast<uint8_t>(cp >= 0 && cp <= 2 ? cp : 0);
    std::snprintf(h.sysj_name, sizeof h.sysj_name, "%s", sysj_name());
    if ((mode_bits & DA_MODE_BITS) == DA_MODE_NO_SJ) h.flags = DA_NOSJ;
    if ((mode_bits & DA_MODE_BITS) == DA_MODE_DEFERRED) h.flags = DA_NOSJ | DA_DEFERRED;
}

// The header flags a server applies at open and create for the journal
// bits of the mode: 0x200 no journal, 0x100 a journal, -1 as stored.
int header_flags_of(int mode_bits) {
    switch (mode_bits & DA_MODE_BITS) {
        case DA_MODE_NO_SJ: return 0x200;
        case DA_MODE_USE_SJ: return 0x100;
        default: return -1;
    }
}

// Creates the file with a complete header block, so that a file created and
// closed without a change opens again.
int dio_create(DAFILE* f, int mode_bits) {
    if (dio_is_remote(f)) {
        const int rc = dio_rmt_ops->create(f, 0, header_flags_of(mode_bits));
        return rc < 0 ? dio_report(f, rc, 1) : 0;
    }
    int h = os_create(f->name, 0);
    if (h < 0) return dio_report(f, h, 1);
    os_close(h);
    h = os_open(f->name, OS_READWRITE);
    if (h < 0) return dio_report(f, h, 1);
    f->handle = h;
    fill_new_header(f->hdr, mode_bits);
    uint8_t* block = dio_scratch();
    std::memset(block, 0, static_cast<size_t>(f->hdr.block_size));
    da_header_encode(f->hdr, block);
    int rc = os_write_at(h, block, 0, f->hdr.block_size);
    std::memset(block, 0, DA_HEADER_SIZE);
    if (rc == 0 && os_flush(h) != 0) rc = -112;
    if (rc < 0) {
        os_close(h);
        f->handle = -1;
        return dio_report(f, -112, 1);
    }
    return 0;
}

int validate_header(const DA_HEADER& h) {
    if (!da_block_size_valid(h.block_size) || h.user_size + BLK_HEADER_SIZE != h.block_size) return -125;
    if (!da_time_valid(h.cordt)) return -125;
    // The counter is raised at the open and at each commit; one that cannot
    // be raised any more is no counter this engine wrote.
    if (h.fcounter == INT32_MAX) return -125;
    if (h.blk0_size != DA_HEADER_SIZE && h.blk0_size != DA_HEADER_SIZE_OLD && h.blk0_size != DA_HEADER_SIZE_OLDOLD)
        return -125;
    // Block numbers that the cache and the free chain trust.
    if (h.notused < 1 || h.notused > dio_block_limit(h.block_size) || h.freelist < 0) return -125;
    return 0;
}

// The upgrade of "OLD" and "OLDOLD" headers; the result lives in memory and
// reaches the disk with the next header write.
int upgrade(DA_HEADER& h) {
    if (h.blk0_size == DA_HEADER_SIZE_OLDOLD) h.flags &= DA_UNCOMPLETE;
    if ((h.flags & (DA_CRYP | DA_CRYP0)) != 0) return -128;
    if ((h.flags & DA_PSW) != 0) return -129;
    if ((h.flags & DA_UNCOMPLETE) != 0) return -130;
    h.flags |= DA_OLD;
    if (h.sysj_name[0] == 'N' && h.sysj_name[1] == 'O') h.flags |= DA_NOSJ;
    h.blk0_size = DA_HEADER_SIZE;
    h.space = h.notused;
    h.fixed = DA_FIXED_FIELD;
    std::memset(h.version, 0, sizeof h.version);
    std::memcpy(h.version, DA_VERSION_TEXT, sizeof DA_VERSION_TEXT);
    std::memset(h.sysj_name, 0, sizeof h.sysj_name);
    std::memcpy(h.sysj_name, SYSJ_FILE_NAME, sizeof SYSJ_FILE_NAME);
    msg_read_cfg();  // "zp.cfg" may name the data code page
    const int cp = eng().data_codepage.load();
    h.code_t = static_cast<uint8_t>(cp >= 0 && cp <= 2 ? cp : 0);
    h.reserve = 0;
    h.trans_time = 0;
    std::memset(h.cryptkey, 0, sizeof h.cryptkey);
    return 0;
}

int read_header_bytes(DAFILE* f) {
    const int64_t size = os_size(f->handle);
    if (size < 0) return -111;
    if (size == 0) return -126;
    if (size < DA_HEADER_SIZE) return -125;
    uint8_t bytes[DA_HEADER_SIZE];
    if (os_read_at(f->handle, bytes, 0, DA_HEADER_SIZE) != 0) return -111;
    da_header_decode(bytes, f->hdr);
    return 0;
}

// The first open of the process fixes the system journal's absolute name and
// checks a journal that a crash left behind.
int fix_system_journal() {
    if (sysj_name_fixed()) return 0;
    char full[OS_PATH_BUF];
    if (os_fullnm(full, SYSJ_FILE_NAME, 0) < 0) return dio_error(-116);  // in the current directory
    // The name is stored in 80 bytes of every linked header and is never
    // cut: a directory too deep for it leaves the process without a system
    // journal (an empty name), which only a multi-file commit needs.
    if (std::strlen(full) >= static_cast<size_t>(DA_SYSJ_NAME_SIZE)) {
        sysj_name()[0] = '\0';
        sysj_set_fixed(true);
        return 0;
    }
    std::strcpy(sysj_name(), full);
    const int h = os_exist(full) == 0 ? os_open(full, OS_READWRITE) : -1;
    if (h >= 0) {
        sysj_handle() = h;
        auto* check = static_cast<DAFILE*>(os_zalloc(sizeof(DAFILE)));
        if (check == nullptr) {
            sysj_reset();
            return dio_error(-123);
        }
        std::memcpy(check->magic, DAFILE_MAGIC, 4);
        std::strcpy(check->name, full);
        check->handle = -1;
        check->sj_handle = -1;
        check->first_buf = -1;
        check->hdr.flags = DA_RECOVER_LINK;
        const int rc = sj_recover_check(check);
        os_free(check);
        if (rc < 0) {
            sysj_reset();
            return rc;
        }
    }
    sysj_set_fixed(true);
    return 0;
}

DAFILE* new_control_block() {
    auto* f = static_cast<DAFILE*>(os_zalloc(sizeof(DAFILE)));
    if (f == nullptr) return nullptr;
    std::memcpy(f->magic, DAFILE_MAGIC, 4);
    f->handle = -1;
    f->sj_handle = -1;
    f->first_buf = -1;
    f->connection = -1;
    return f;
}

void free_control_block(DAFILE* f) {
    if (f->handle >= 0) os_close(f->handle);
    if (f->sj_handle >= 0) os_close(f->sj_handle);
    if (f->track != nullptr) os_free(f->track);
    std::memset(f->magic, 0, 4);
    cry_wipe_key(f);
    os_free(f);
}

}  // namespace

int dio_validate_header(const DA_HEADER& h) { return validate_header(h); }

// The open of a file on a server: the server reads and checks the header;
// -106 asks the application for the password once.
int read_remote_header(DAFILE* f, int mode, int mode_bits, const char* password, bool* create) {
    const int flags = header_flags_of(mode_bits);
    int rc = dio_rmt_ops->open(f, mode, flags, password);
    if (rc == -106 && (password == nullptr || password[0] == '\0') && dio_cry_ops != nullptr) {
        char answer[33] = {};
        rc = dio_cry_ops->get_password(f, nullptr, nullptr, false, answer);
        if (rc == 0) rc = dio_rmt_ops->open(f, mode, flags, answer);
        if (rc == 0) rc = dio_cry_ops->make_key(f, answer);
        cry_wipe_buffer(answer, sizeof answer);
    }
    if ((rc == -102 || rc == -104) && mode == 'u' && create != nullptr) {
        *create = true;
        return 0;
    }
    return rc < 0 ? dio_report(f, rc, 2) : 0;
}

int dio_read_header(DAFILE* f, int mode, int mode_bits, const char* password, bool internal, bool* create) {
    const bool ro = mode == 'r' || mode == 'g';
    if (dio_is_remote(f)) return read_remote_header(f, mode, mode_bits, password, create);
    f->handle = os_open(f->name, ro ? OS_READ : OS_READWRITE);
    if (f->handle < 0) {
        const int rc = f->handle;
        f->handle = -1;
        if (mode == 'u' && create != nullptr && (rc == -102 || rc == -104)) {
            *create = true;
            return 0;
        }
        return dio_report(f, rc, 2);
    }
    int rc = read_header_bytes(f);
    if (rc == 0) {
        dio_clear_read_bits(f->hdr);
        rc = validate_header(f->hdr);
    }
    if (rc == 0 && f->hdr.blk0_size != DA_HEADER_SIZE) rc = upgrade(f->hdr);
    if (rc == 0) {
        if (ro) f->hdr.flags |= DA_RDONLY;
        switch (mode_bits & DA_MODE_BITS) {
        case DA_MODE_USE_SJ: f->hdr.flags &= static_cast<uint16_t>(~(DA_NOSJ | DA_DEFERRED)); break;
        case DA_MODE_NO_SJ: f->hdr.flags = static_cast<uint16_t>((f->hdr.flags & ~DA_DEFERRED) | DA_NOSJ); break;
        case DA_MODE_DEFERRED: f->hdr.flags |= DA_NOSJ | DA_DEFERRED; break;
        default: break;
        }
    }
    // The rollback's own open needs no key: it copies stored block images.
    if (rc == 0 && !internal && (f->hdr.flags & (DA_CRYP | DA_PSW)) != 0) {
        if (dio_cry_ops == nullptr) {
            rc = -150;
        } else {
            char answer[33] = {};
            const bool builtin = (f->hdr.flags & DA_PSW) == 0;
            rc = dio_cry_ops->get_password(f, f->hdr.cryptkey, password, builtin, answer);
            cry_wipe_buffer(answer, sizeof answer);
            if (rc > 0) rc = 0;
        }
    }
    if (rc < 0) {
        os_close(f->handle);
        f->handle = -1;
        if (mode == 'u' && create != nullptr && rc == -126) {
            *create = true;
            return 0;
        }
        return dio_report(f, rc);
    }
    if (!internal) {
        rc = sj_recover_check(f);  // reports its own failures
        if (rc < 0) {
            os_close(f->handle);
            f->handle = -1;
            return rc;
        }
        if (ro && (f->hdr.flags & DA_RDONLY) == 0) {
            // The rollback reopened the file for writing; a reader goes
            // back to sharing it.
            os_close(f->handle);
            f->handle = os_open(f->name, OS_READ);
            if (f->handle < 0) {
                rc = f->handle;
                f->handle = -1;
                return dio_report(f, rc, 2);
            }
            f->hdr.flags |= DA_RDONLY;
        }
    }
    f->block_limit = dio_block_limit(f->hdr.block_size);
    return 0;
}

int dio_reopen_rw(DAFILE* f) {
    if (dio_is_remote(f)) {
        const int rc = dio_rmt_ops->reopen(f);
        if (rc < 0) return dio_report(f, rc, 2);
        f->hdr.flags &= static_cast<uint16_t>(~DA_RDONLY);
        return 0;
    }
    if (f->handle >= 0 && os_close(f->handle) != 0) {
        f->handle = -1;
        return dio_report(f, -107, 6);
    }
    f->handle = os_open(f->name, OS_READWRITE);
    if (f->handle < 0) {
        // Another process that reads the file refuses the writer. The opens
        // that read through this control block keep reading: the file goes
        // back to its read-only handle.
        const int rc = f->handle;
        f->handle = os_open(f->name, OS_READ);
        if (f->handle < 0) f->handle = -1;
        return dio_report(f, rc, 2);
    }
    f->hdr.flags &= static_cast<uint16_t>(~DA_RDONLY);
    return 0;
}

DAFILE* dio_open(int* err, const char* name, int mode_word, int* user_size, const char* password,
                 const TRACK_DESC* track) {
    int dummy = 0;
    if (err == nullptr) err = &dummy;
    *err = 0;
    const int mode = std::tolower(mode_word & 0xFF);
    const int bits = mode_word & DA_MODE_BITS;
    const bool quiet = (mode_word & DA_MODE_QUIET) != 0;
    int rc = 0;
    bool reported = false;  // a failure that its step reported already
    DAFILE* probe = nullptr;
    DAFILE* f = nullptr;
    const bool valid_mode = mode == 'c' || mode == 's' || mode == 'o' || mode == 'r' || mode == 'g' || mode == 'u';

    if (!valid_mode) {
        rc = -105;
    } else if (!dio_cache_exists() && (rc = dio_cache_alloc()) < 0) {
        reported = true;
    } else if ((rc = fix_system_journal()) < 0) {
        reported = true;
    } else if ((probe = new_control_block()) == nullptr) {
        rc = -123;
    } else if ((rc = dio_resolve_name(probe, name, mode)) < 0) {
        // -124 for a name on a server, -116 for a name without a full form
    } else if (dio_trans_hooks.active != nullptr && dio_trans_hooks.active() && dio_is_remote(probe)) {
        rc = dio_report(probe, -143, 42);
        reported = true;
    } else {
        DAFILE* shared = find_open(probe);
        if (shared != nullptr && (shared->trans_state == 'w' ||
                                  (shared->trans_state == 'r' && mode != 'r' && mode != 'g'))) {
            rc = dio_report(shared, -143, 42);
            reported = true;
        } else if (shared != nullptr) {
            if (mode == 'c' || mode == 's') {
                rc = -127;
            } else if ((shared->hdr.flags & DA_RDONLY) != 0 && mode != 'r' && mode != 'g') {
                rc = dio_reopen_rw(shared);
                reported = rc < 0;
            }
            if (rc == 0) {
                ++shared->open_count;
                f = shared;
            }
        } else {
            bool create = mode == 'c' || mode == 's';
            if (mode == 'c' && dio_check_exists(probe) == 0) {
                rc = -101;
            } else if (!create) {
                rc = dio_read_header(probe, mode, bits, password, false, &create);
                reported = rc < 0;
            }
            if (rc == 0 && create) {
                rc = dio_create(probe, bits);
                reported = rc < 0;
            }
            if (rc == 0) {
                probe->open_count = 1;
                probe->serial = ++g_serial;
                probe->hdr.space = probe->hdr.notused;
                probe->hdr.fcounter += 1;  // the commit counter rule
                probe->block_limit = dio_block_limit(probe->hdr.block_size);
                probe->next = dio_file_list_head();
                dio_file_list_head() = probe;
                if (dio_is_remote(probe)) dio_rmt_ops->server_register(probe->server);
                f = probe;
                probe = nullptr;
            }
        }
    }
    if (f != nullptr && track != nullptr && f->track == nullptr && !dio_is_remote(f)) {
        f->track = static_cast<DA_TRACK*>(os_zalloc(sizeof(DA_TRACK)));
        if (f->track != nullptr) {
            f->track->name = f->name;
            f->track->desc = *track;
        }
    }
    if (rc < 0 && !reported && !quiet) {
        if (probe != nullptr) {
            dio_report(probe, rc);
        } else {
            dio_error(rc);
        }
    }
    if (track != nullptr) {
        if (f != nullptr && f->track != nullptr) {
            dio_track_event(f, DA_EV_OPEN, 0, f->hdr.fcounter, 0);
        } else if (rc < 0 && track->on_event[DA_EV_OPEN] != nullptr) {
            DA_TRACK temp{name, rc, -1, 0, *track};
            track->on_event[DA_EV_OPEN](DA_EV_OPEN, &temp);
        }
    }
    if (probe != nullptr && dio_is_remote(probe) && dio_rmt_ops != nullptr) dio_rmt_ops->drop_connection(probe);
    if (probe != nullptr) free_control_block(probe);
    *err = rc;
    if (rc < 0) return nullptr;
    if (user_size != nullptr) *user_size = f->hdr.user_size;
    return f;
}

DAFILE* dio_open_plain(int* err, const char* name, int mode, int* user_size, const char* password) {
    return dio_open(err, name, mode, user_size, password, nullptr);
}

DAFILE* dio_open_ro(int* err, const char* name, int* user_size, const char* password) {
    return dio_open(err, name, 'o', user_size, password, nullptr);
}

}  // namespace zepa
