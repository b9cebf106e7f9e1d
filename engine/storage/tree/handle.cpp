// Tree handles: making a handle on an open DA file, opening and closing a
// tree (with the version vertex), the shared work buffer and the clean-up at
// library detach.
#include <cctype>
#include <cstddef>
#include <cstring>

#include "attach.h"
#include "block_cache.h"
#include "byte_io.h"
#include "engine_params.h"
#include "os_layer.h"
#include "tree_edit.h"
#include "tree_engine.h"

namespace zepa {

// The published layouts: field order and widths of the interface with
// natural 64-bit alignment. Programs read them by name.
static_assert(sizeof(STACK) == 24 && offsetof(STACK, kind) == 10 && offsetof(STACK, state) == 11 &&
              offsetof(STACK, block) == 12 && offsetof(STACK, offset) == 16);
static_assert(sizeof(TREE_REQ) == 40 && offsetof(TREE_REQ, key) == 8 && offsetof(TREE_REQ, data_type) == 16 &&
              offsetof(TREE_REQ, data) == 24 && offsetof(TREE_REQ, next) == 32);
static_assert(offsetof(TREECB, file) == 8 && offsetof(TREECB, top) == 24 && offsetof(TREECB, next_all) == 40 &&
              offsetof(TREECB, ring) == 48 && offsetof(TREECB, trace_name) == 56 &&
              offsetof(TREECB, next_trans) == 72 && offsetof(TREECB, server_cursor) == 80 &&
              offsetof(TREECB, usable) == 84 && offsetof(TREECB, req) == 88 && offsetof(TREECB, capture) == 128 &&
              offsetof(TREECB, local_level) == 130 && offsetof(TREECB, global_level) == 132 &&
              offsetof(TREECB, block_limit) == 136 && offsetof(TREECB, shift) == 140 &&
              offsetof(TREECB, report) == 141 && offsetof(TREECB, trace) == 142 &&
              offsetof(TREECB, dup_kind) == 145 && offsetof(TREECB, read_only) == 147 && sizeof(TREECB) == 152);
static_assert(sizeof(TREE_BYTES) == 16 && offsetof(TREE_BYTES, ptr) == 8);

namespace {

// The shared work buffer: the copy of a block being split, then the batch
// buffer of remote operations (its u16 at 6 is the fill, at 8 the capacity).
constexpr size_t kTrBufSize = 19660;
constexpr size_t kTrBufBatch = 11468;
constexpr uint16_t kBatchCapacity = 8182;

uint8_t* g_trbuf = nullptr;
TREECB* g_all = nullptr;  // newest first, through next_all

bool g_hook_registered = false;

}  // namespace

void tree_remove_from_all(TREECB* h) {
    for (TREECB** p = &g_all; *p != nullptr; p = &(*p)->next_all) {
        if (*p == h) {
            *p = h->next_all;
            break;
        }
    }
    h->next_all = nullptr;
}

TreeTransOps tree_trans_ops;

uint8_t* tree_work_buffer() { return g_trbuf; }

bool tree_magic_ok(const TREECB* h) { return h != nullptr && std::memcmp(h->magic, TREECB_MAGIC, 4) == 0; }
bool tree_released(const TREECB* h) { return h != nullptr && std::memcmp(h->magic, TREECB_RELEASED, 4) == 0; }
bool tree_trans_open() { return dio_trans_hooks.active != nullptr && dio_trans_hooks.active(); }
TREECB* tree_all_handles() { return g_all; }

void tree_push_all(TREECB* h) {
    h->next_all = g_all;
    g_all = h;
}

void tree_ring_remove(TREECB* h) {
    if (h->ring == nullptr) return;
    TREECB* p = h;
    // The ring is circular; a damaged ring is cut off rather than walked forever.
    for (int guard = 0; p->ring != h && p->ring != nullptr && guard < 1000000; ++guard) p = p->ring;
    if (p->ring == h) p->ring = h->ring;
    h->ring = nullptr;
}

void tree_ring_insert_after(TREECB* pos, TREECB* h) {
    h->ring = pos->ring;
    pos->ring = h;
}

// Ring of a new primary handle: after an existing handle on the same open
// file and that handle's duplicates; the open DA file is the key, never the
// name, so equal paths on different servers or a local and a remote file
// never share a ring.
static void ring_join(TREECB* h) {
    TREECB* found = nullptr;
    for (TREECB* p = h->next_all; p != nullptr; p = p->next_all) {
        if (p->file == h->file && p->ring != nullptr) {
            found = p;
            break;
        }
    }
    if (found == nullptr) {
        h->ring = h;
        return;
    }
    TREECB* pos = found;
    while (pos->ring != found && pos->ring->dup_kind != 0) pos = pos->ring;
    tree_ring_insert_after(pos, h);
}

TREECB* maketrcb(int* err, DAFILE* f) {
    if (g_trbuf == nullptr) {
        g_trbuf = static_cast<uint8_t*>(os_zalloc(kTrBufSize));
        if (g_trbuf == nullptr) {
            *err = TE_NO_MEMORY;
            return nullptr;
        }
        uint8_t* batch = g_trbuf + kTrBufBatch;
        batch[6] = 0;
        batch[7] = 0;
        batch[8] = static_cast<uint8_t>(kBatchCapacity & 0xFF);
        batch[9] = static_cast<uint8_t>(kBatchCapacity >> 8);
    }
    auto* h = static_cast<TREECB*>(os_zalloc(sizeof(TREECB)));
    STACK* root = h == nullptr ? nullptr : node_alloc();
    if (root == nullptr) {
        os_free(h);
        *err = TE_NO_MEMORY;
        return nullptr;
    }
    std::memcpy(h->magic, TREECB_MAGIC, 4);
    h->file = f;
    h->name = f->name;
    // The last 11 characters of the name, then byte 0 cleared: the name
    // starts empty while its second character is kept for duplicates.
    const size_t n = std::strlen(f->name);
    const char* tail = n < 12 ? f->name : f->name + n - 11;
    std::strncpy(h->trace_name, tail, 11);
    h->trace_name[0] = '\0';
    h->usable = static_cast<int16_t>(f->hdr.user_size - TREE_BLK_HEADER_SIZE);
    tree_push_all(h);
    h->shift = static_cast<uint8_t>(tree_shift(f->hdr.user_size));
    h->block_limit = f->block_limit;
    root->kind = NK_BASE;
    root->block = 1;
    h->top = root;
    h->report = 1;
    ring_join(h);
    return h;
}

// The in-memory fix of block 1's own address; nothing is marked dirty, so a
// read-only open changes nothing on disk.
static int fix_root_address(TREECB* h) {
    DAFILE* f = tree_file(h);
    const int32_t one = 1;
    int rc = 0;
    uint8_t* user = dio_get_block(&rc, f, &one);
    if (user == nullptr) return rc;
    ByteWriter w(user, TREE_BLK_HEADER_SIZE);
    w.i32(4, addr_encode(1, h->shift, h->block_limit));
    dio_unpin(nullptr, f, &one);
    return 0;
}

static int init_new_file(TREECB* h, int letter) {
    DAFILE* f = tree_file(h);
    if (letter == 'g' || letter == 'o' || letter == 'r') return TE_EMPTY_FILE;
    int32_t block = 0;
    int rc = 0;
    uint8_t* user = dio_new_block(&rc, f, &block);
    if (user == nullptr) return rc;
    if (block != 1) rc = TE_DAMAGED;
    if (rc == 0) tree_init_version(user, h->usable, h->shift, h->block_limit);
    dio_unpin(nullptr, f, &block);
    return rc;
}

static int check_existing_file(TREECB* h) {
    const int32_t one = 1;
    int rc = 0;
    uint8_t* user = dio_get_block(&rc, tree_file(h), &one);
    if (user == nullptr) return rc == -118 ? TE_VERSION : rc;
    rc = tree_check_version(user, h->usable);
    dio_unpin(nullptr, tree_file(h), &one);
    return rc;
}

TREECB* tree_open(int* err, const char* name, int mode, int* user_size, const char* password,
                  const TRACK_DESC* track, int wait) {
    int dummy = 0;
    if (err == nullptr) err = &dummy;
    if (!g_hook_registered) {
        attach_set_detach_hook(DetachStage::Trees, tree_cleanup);
        g_hook_registered = true;
    }
    int letter = std::tolower(mode & 0xFF);
    if (letter == 'z') letter = 'o';
    const bool quiet = (mode & DA_MODE_QUIET) != 0;
    const int saved_flags = eng().flags.load();
    if (quiet) eng().flags.fetch_or(Q7FLAG_SILENT);
    int rc = 0;
    // A quiet open silences the DA layer's reports for the whole open.
    auto end_quiet = [&] {
        if (quiet && (saved_flags & Q7FLAG_SILENT) == 0) eng().flags.fetch_and(~Q7FLAG_SILENT);
    };
    DAFILE* f = dio_open(&rc, name, letter | (mode & DA_MODE_BITS), user_size, password, track);
    if (f == nullptr) {
        end_quiet();
        *err = rc;
        return nullptr;  // the DA layer reported it
    }
    TREECB* h = maketrcb(&rc, f);
    bool began = false;
    if (h != nullptr) {
        if (letter == 'r' || letter == 'g') h->read_only = 1;
        const bool is_new = f->hdr.freelist == 1 || (f->hdr.freelist == 0 && f->hdr.notused == 1);
        if (is_new) {
            if (dio_is_remote(f) && tree_trans_ops.begin != nullptr) {
                rc = tree_trans_ops.begin(h, 'w', wait);
                began = rc == 0;
            }
            if (rc == 0) rc = init_new_file(h, letter);
        } else if (f->open_count == 1) {
            if (dio_is_remote(f) && tree_trans_ops.begin != nullptr) {
                rc = tree_trans_ops.begin(h, 'r', -1);
                began = rc == 0;
            }
            if (rc == 0) rc = check_existing_file(h);
        }
        if (rc == 0 && f->open_count == 1) rc = fix_root_address(h);
        if (began && tree_trans_ops.end != nullptr) {
            const int end = tree_trans_ops.end(h);
            if (rc == 0) rc = end;
            began = false;
        }
        if (rc == 0) {
            tree_init_types();
            if (dio_is_remote(f) && tree_trans_ops.cursor != nullptr) {
                // The cursor of a remote tree lives on the server between
                // transactions.
                rc = tree_trans_ops.cursor(h, nullptr, 0);
                if (rc == 0) {
                    node_free_chain(h->top);
                    h->top = nullptr;
                }
            }
        }
        if (rc == 0) rc = dio_commit(nullptr, f, nullptr);
    }
    if (rc < 0) {
        if (h != nullptr) {
            h->trace = 0;  // no close line for a handle the caller never saw
            q7trcltr(h);
        } else {
            dio_close(nullptr, f, nullptr);
        }
        end_quiet();
        const int saved = tst().result;
        tst().result = rc;
        tree_report_result(2);
        tst().result = saved;
        *err = rc;
        return nullptr;
    }
    end_quiet();
    *err = 0;
    return h;
}

int q7trcltr(TREECB* h) {
    if (!tree_magic_ok(h) || h->dup_kind != 0) return tree_set_error(TE_HANDLE);
    DAFILE* f = tree_file(h);
    int rc = 0;
    if (tree_trans_open() &&
        (h->trans_mode != 0 || dio_is_remote(f) || f->trans_access == 'w' ||
         (f->trans_access == 'r' && f->open_count <= 1))) {
        dio_report(f, -143, 43);
        if (tree_trans_ops.end_for_close != nullptr) {
            rc = tree_trans_ops.end_for_close(h);
            if (rc < 0) return rc;
        }
    }
    if (tst().cur != nullptr && tst().cur->file == h->file) tree_release_current();
    if (f->open_count <= 1) {
        // The file goes away with its last handle: duplicates still on the
        // ring keep their memory, marked released, so that no later request
        // on them reaches the freed file (TreeDLT still frees them).
        for (TREECB* d = h->ring; d != nullptr && d != h;) {
            TREECB* next = d->ring;
            tree_release_dup_keep(d);
            d = next;
        }
    }
    node_free_chain(h->top);
    node_free_chain(h->snapshot);
    h->top = h->snapshot = nullptr;
    tree_remove_from_all(h);
    tree_ring_remove(h);
    if ((h->trace & 1) != 0) tree_trace_close(h);
    int close_rc = 0;
    if (dio_is_remote(f) && tree_trans_ops.release != nullptr) close_rc = tree_trans_ops.release(h);
    // The file closes even when its process could not be closed: the server
    // ends a file's processes with its last close.
    int file_rc = 0;
    dio_close(&file_rc, f, nullptr);
    if (close_rc == 0) close_rc = file_rc;
    std::memset(h->magic, 0, 4);
    os_free(h);
    if (g_all == nullptr) node_release_chunks();
    if (close_rc < 0) {
        const int saved = tst().result;
        tst().result = close_rc;
        tree_report_result(2);
        tst().result = saved;
    }
    return close_rc;
}

void tree_cleanup() {
    tree_release_current();
    // Duplicates first (they share their source's file), then the primary
    // handles. Every handle is walked; the list is cut at anything that is no
    // handle, and a walk stops after as many steps as handles could exist.
    for (int pass = 0; pass < 2; ++pass) {
        TREECB* p = g_all;
        size_t guard = 0;
        while (p != nullptr && (tree_magic_ok(p) || tree_released(p)) && guard++ < (1u << 24)) {
            TREECB* next = p->next_all;
            if (pass == 0 && (p->dup_kind != 0 || tree_released(p))) {
                TREECB* slot = p;
                actr_c(nullptr, &slot);
            } else if (pass == 1 && p->dup_kind == 0) {
                q7trcltr(p);
            }
            p = next;
        }
    }
    g_all = nullptr;
    tree_release_current();
    node_release_chunks(true);
    os_free(g_trbuf);
    g_trbuf = nullptr;
    tst() = TreeState{};
}

}  // namespace zepa
