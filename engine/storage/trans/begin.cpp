// The begin of a transaction: which trees and files take part and how, the
// server's side, the forced commits that start it from committed files and
// the saved levels and cursors that a break returns to.
#include <cctype>
#include <cstdarg>
#include <cstring>

#include "attach.h"
#include "engine_params.h"
#include "export.h"
#include "trace_sink.h"
#include "transaction.h"
#include "tree_engine.h"

namespace zepa {
namespace {

// The main mode: 'r' or 'w'; 'u', "rw" and "wr" (two characters in one
// integer, in either byte order) are 'w' with per-handle modes. 0 when bad.
char parse_mode(int word, bool* per_handle) {
    *per_handle = false;
    const int low = std::tolower(word & 0xFF);
    const int high = std::tolower((word >> 8) & 0xFF);
    if ((word & ~0xFFFF) != 0) return 0;
    if (high == 0) {
        if (low == 'r' || low == 'w') return static_cast<char>(low);
        if (low == 'u') {
            *per_handle = true;
            return 'w';
        }
        return 0;
    }
    if ((low == 'r' && high == 'w') || (low == 'w' && high == 'r')) {
        *per_handle = true;
        return 'w';
    }
    return 0;
}

// The handle's own mode from the per-handle string; *ended once a blank or
// NUL ended it.
char handle_mode(const char* modes, int i, char main, bool* ended) {
    if (modes == nullptr || *ended) return main;
    const int c = std::tolower(static_cast<unsigned char>(modes[i]));
    if (c == ' ' || c == '\0') {
        *ended = true;
        return main;
    }
    return c == 'r' || c == 'w' ? static_cast<char>(c) : main;
}

// Adds the trees one handle brings: 0 or -140.
int add_handle(void* handle, char mode, TREECB** trees, char* modes, int* n) {
    auto* t = static_cast<TREECB*>(handle);
    if (tree_magic_ok(t)) return trans_add_ring(t, mode, trees, modes, n);
    // A description handle adds its two trees with its mode, an Acs handle
    // its data tree with its mode and its description's two trees with 'r';
    // those layers hook in here.
    return -140;
}

void enter_file(DAFILE* f, char main, char access) {
    TransState& s = trs();
    for (int i = 0; i < s.nfiles; ++i) {
        if (s.files[i] == f) {
            if (access == 'w') f->trans_access = 'w';
            return;
        }
    }
    f->trans_index = s.nfiles;
    f->trans_state = main;
    f->trans_access = access;
    s.files[s.nfiles] = f;
    s.changed[s.nfiles] = false;
    ++s.nfiles;
}

void trace_begin(TREECB* const* trees, int n) {
    bool first = true;
    for (int i = 0; i < n; ++i) {
        if (!trans_traced(trees[i])) continue;
        char name[sizeof trees[i]->trace_name + 1] = {};
        std::memcpy(name, trees[i]->trace_name, sizeof trees[i]->trace_name);
        if (first) trc_print("TRACE", "TREE: %-8.8s    Tr_Beg ", name);
        first = false;
        trc_print("TRACE", " %c:%-8.8s", tree_file(trees[i])->trans_access, name);
    }
}

bool any_traced(TREECB* const* trees, int n) {
    for (int i = 0; i < n; ++i) {
        if (trans_traced(trees[i])) return true;
    }
    return false;
}

// Step 5: the files on a server. 0, -140 for two servers, -124 without the
// remote layer, or the server's code.
int begin_server_side(char main, int wait, bool traced) {
    TransState& s = trs();
    DAFILE* remote[TRANS_MAX_FILES];
    int nr = 0;
    for (int i = 0; i < s.nfiles; ++i) {
        DAFILE* f = s.files[i];
        if (!dio_is_remote(f)) continue;
        if (nr > 0 && std::strcmp(f->server, remote[0]->server) != 0) return -140;
        remote[nr++] = f;
    }
    s.serial = s.local_serial;
    if (nr == 0) return 0;
    s.serial = 0;
    std::memcpy(s.server, remote[0]->server, sizeof s.server);
    s.server[sizeof s.server - 1] = '\0';
    s.connection = remote[0]->connection;
    const TransRemoteOps* ops = trans_rmt_ops;
    if (ops == nullptr || ops->begin == nullptr) return -124;
    if (traced && ops->serial_read != nullptr) s.serial = ops->serial_read(s.server, s.connection);
    const int rc = ops->begin(s.server, s.connection, main, wait, nr, remote);
    if (rc < 0) return rc;
    if (traced && ops->serial_advance != nullptr) ops->serial_advance(s.server, s.connection);
    return 0;
}

}  // namespace

int trans_begin(int mode_word, int wait, const char* modes, void* const* handles) {
    TransState& s = trs();
    if (s.state != 0) return dio_error(s.state == 'Z' ? -147 : -143);
    bool per_handle = false;
    const char main = parse_mode(mode_word, &per_handle);
    if (main == 0) return dio_error(-139);

    TREECB* trees[TRANS_MAX_TREES];
    char tmodes[TRANS_MAX_TREES];
    int n = 0;
    int rc = handles == nullptr ? -140 : 0;
    bool ended = false;
    for (int i = 0; rc == 0 && handles[i] != nullptr; ++i) {
        // More handles than trees can take part is refused before reading on.
        if (i >= TRANS_MAX_TREES) rc = -140;
        if (rc == 0) rc = add_handle(handles[i], handle_mode(modes, i, main, &ended), trees, tmodes, &n);
    }
    if (rc == 0 && n == 0) rc = -140;
    if (rc < 0) return dio_error(rc);

    // Step 4: link the trees in order and list their files.
    s.first = trees[0];
    s.nfiles = 0;
    s.nsaved = 0;
    for (int i = 0; i < n; ++i) {
        trees[i]->trans_mode = static_cast<uint8_t>(tmodes[i]);
        trees[i]->next_trans = i + 1 < n ? trees[i + 1] : nullptr;
        enter_file(tree_file(trees[i]), main, tmodes[i]);
    }
    const bool traced = any_traced(trees, n);
    if (traced) trace_begin(trees, n);

    bool reported = false;
    rc = begin_server_side(main, wait, traced);
    // Step 6: the transaction starts from committed files.
    for (int i = 0; rc == 0 && i < s.nfiles; ++i) {
        if (dio_is_remote(s.files[i])) continue;
        int counter = DA_COMMIT_FORCED;
        rc = dio_commit(nullptr, s.files[i], &counter);
        reported = rc < 0;
    }
    // Step 7: what a break returns to.
    for (int i = 0; rc == 0 && i < n; ++i) {
        s.saved[i] = {trees[i], trees[i]->local_level, trees[i]->global_level};
        s.nsaved = i + 1;
        if (!dio_is_remote(tree_file(trees[i]))) {
            trans_free_nodes(&trees[i]->snapshot);
            rc = trans_snapshot_nodes(trees[i]->top, &trees[i]->snapshot);
        }
    }
    if (traced) trc_print("TRACE", "#:%ld\n", s.serial);
    if (rc < 0) {
        if (!reported) dio_error(rc);
        for (int i = 0; i < s.nfiles; ++i) {
            s.files[i]->trans_state = 0;
            s.files[i]->trans_access = 0;
        }
        for (int i = 0; i < n; ++i) {
            trans_free_nodes(&trees[i]->snapshot);
            trees[i]->trans_mode = 0;
            trees[i]->next_trans = nullptr;
        }
        s.first = nullptr;
        s.nfiles = 0;
        s.nsaved = 0;
        s.server[0] = '\0';
        s.connection = -1;
        return rc;
    }
    s.state = main;
    for (int i = 0; i < s.nfiles; ++i) {
        DAFILE* f = s.files[i];
        if (!dio_is_remote(f)) {
            dio_track_event(f, DA_EV_TRANS_BEGIN, 0, f->hdr.fcounter, reinterpret_cast<intptr_t>(s.first));
        }
    }
    return 0;
}

// Reads the variable arguments of q7TransBegin: the handles up to a null, or
// one pointer to a null-terminated array. At most one more than the limit is
// read, which is enough to refuse the call.
static int begin_from_args(int mode, int wait, va_list args) {
    bool per_handle = false;
    parse_mode(mode, &per_handle);
    const char* modes = per_handle ? va_arg(args, const char*) : nullptr;
    void* first = va_arg(args, void*);
    if (first != nullptr && !trans_is_handle(first)) {
        return trans_begin(mode, wait, modes, static_cast<void* const*>(first));
    }
    void* list[TRANS_MAX_TREES + 2] = {};
    list[0] = first;
    for (int i = 1; first != nullptr && i <= TRANS_MAX_TREES; ++i) {
        list[i] = va_arg(args, void*);
        if (list[i] == nullptr) break;
    }
    return trans_begin(mode, wait, modes, list);
}

}  // namespace zepa

ZEPA_EXPORT int q7vTransBegin(int mode, int wait, const char* modes, void** handles) {
    zepa::ApiLock lock;
    return zepa::guard_export([&] { return zepa::trans_begin(mode, wait, modes, handles); }, -199);
}

ZEPA_EXPORT int q7TransBegin(int mode, int wait, ...) {
    zepa::ApiLock lock;
    va_list args;
    va_start(args, wait);
    const int rc = zepa::guard_export([&] { return zepa::begin_from_args(mode, wait, args); }, -199);
    va_end(args);
    return rc;
}
