// Opening and closing descriptions: the two tree handles on the Dod file,
// the creation and the check of the description structure, the list of open
// descriptions and the sharing of tree handles between descriptions of one
// file.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "attach.h"
#include "ddt.h"
#include "engine_params.h"
#include "os_layer.h"
#include "transaction.h"
#include "tree_engine.h"

namespace zepa {
namespace {

bool g_detach_registered = false;

// A description brings its two trees to a transaction, with the caller's mode.
int transaction_trees(void* handle, TREECB** trees, char* modes) {
    // The handle comes in as a bare pointer, so the magic is checked before the trees are handed
    // over; a handle that is no description gives -140 and leaves both arrays untouched. The 2
    // returned is the number of trees filled in.
    auto* d = static_cast<DDTCB*>(handle);
    if (!ddt_magic_ok(d)) return -140;
    trees[0] = d->vh;
    trees[1] = d->nh;
    modes[0] = modes[1] = 0;
    return 2;
}

// Writes the structure of a new description: the "DDT" vertex with its four
// sections, the root record 17 named "ZEPA_ROOT", its name index entry and
// the counter 17. V stands at the empty top level. Every failure gives -51.
int create_structure(TREECB* v, TREECB* n) {
    // Results of -8 and above count as success, so a step that gives a small negative position
    // result does not stop the creation.
    auto ok = [](int rc) { return rc >= -8; };
    int32_t sec = SEC_RECORDS, root = DDT_ROOT, zero = 0;
    DdtRecord rec;
    rec.type = DT_INNER;
    uint8_t bytes[DDT_RECORD_SIZE];
    ddt_encode_record(rec, bytes);
    TREE_BYTES b{DDT_RECORD_SIZE, bytes};
    if (!ok(ddt_tree(v, Lvl_Key, Wrt_Key, TREE_T_TEXT, "DDT", 0, nullptr, 1))) return DE_STRUCT;
    if (!ok(ddt_tree(v, Dn_Key, Wrt_Key, TREE_T_INT, &sec, 0, nullptr, 1))) return DE_STRUCT;
    if (!ok(ddt_tree(v, Dn_Key, Wrt_Vrt, TREE_T_INT, &root, TREE_T_BYTES, &b, 3))) return DE_STRUCT;
    // Climbs back from the root record to the level of the sections, so that SEC_ATTRS becomes a
    // neighbour of SEC_RECORDS and not a key below the root.
    if (!ok(ddt_tree(v, Up_Stk, 24, 0, nullptr, 0, nullptr, 0))) return DE_STRUCT;
    sec = SEC_ATTRS;
    int32_t code = ATTR_NAME;
    char name[16];
    std::snprintf(name, sizeof name, "%s", DDT_ROOT_NAME);
    if (!ok(ddt_tree(v, Lvl_Key, Wrt_Key, TREE_T_INT, &sec, 0, nullptr, 1))) return DE_STRUCT;
    if (!ok(ddt_tree(v, Dn_Key, Wrt_Key, TREE_T_INT, &root, 0, nullptr, 1))) return DE_STRUCT;
    if (!ok(ddt_tree(v, Dn_Key, Wrt_Key, TREE_T_INT, &code, 0, nullptr, 1))) return DE_STRUCT;
    if (!ok(ddt_tree(v, Dn_Key, Wrt_Vrt, TREE_T_INT, &zero, TREE_T_TEXT, name, 3))) return DE_STRUCT;

    // Here the result must be exactly 0: the second handle goes down to the "DDT" vertex that the
    // first handle has just written, and the counter and the name index are built under it.
    if (ddt_tree(n, Dn_Key, 24, TREE_T_TEXT, "DDT", 0, nullptr, 1) != 0) return DE_STRUCT;
    sec = SEC_COUNTER;
    if (!ok(ddt_tree(n, Dn_Key, Wrt_Vrt, TREE_T_INT, &sec, TREE_T_INT, &root, 3))) return DE_STRUCT;
    sec = SEC_NAMES;
    if (!ok(ddt_tree(n, Lvl_Key, Wrt_Key, TREE_T_INT, &sec, 0, nullptr, 1))) return DE_STRUCT;
    if (!ok(ddt_tree(n, Dn_Key, Wrt_Key, TREE_T_TEXT, name, 0, nullptr, 1))) return DE_STRUCT;
    // The name index leads from the name over key 0 to the value 17, while the attribute section
    // leads from 17 over ATTR_NAME and key 0 to the name.
    if (!ok(ddt_tree(n, Dn_Key, Wrt_Vrt, TREE_T_INT, &zero, TREE_T_INT, &root, 3))) return DE_STRUCT;
    // A failed commit passes its own code on, not DE_STRUCT.
    const int rc = dio_commit(nullptr, tree_file(v), nullptr);
    return rc < 0 ? rc : 0;
}

// Checks that the four sections are there and readable: the counter is a
// long, the root record is a 26-byte record, the name index has a level.
int check_structure(TREECB* v, TREECB* n) {
    int32_t sec = SEC_ATTRS;
    if (ddt_at_top(v) != 0) return DE_STRUCT;
    if (ddt_tree(v, Dn_Key, 24, TREE_T_INT, &sec, 0, nullptr, 1) != 0) return DE_STRUCT;
    DdtRecord root;
    const int rc = ddt_read_record(v, DDT_ROOT, &root);
    // A missing root record means a broken structure; other read errors keep their code for the
    // caller.
    if (rc < 0) return rc == DE_NO_RECORD ? DE_STRUCT : rc;
    if (ddt_at_top(n) != 0) return DE_STRUCT;
    sec = SEC_COUNTER;
    if (ddt_tree(n, Dn_Key, 24, TREE_T_INT, &sec, 0, nullptr, 1) != 0) return DE_STRUCT;
    int32_t counter = 0;
    // The counter starts at the root's number, so 17 is accepted and 16 is not.
    if (ddt_read_long(n, &counter) != 0 || counter < DDT_ROOT) return DE_STRUCT;
    // The name index must be there; below it anything a tree can hold.
    sec = SEC_NAMES;
    if (ddt_tree(n, Lvl_Key, 24, TREE_T_INT, &sec, 0, nullptr, 1) != 0) return DE_STRUCT;
    if (ddt_tree(n, Dn_Frst, 24, 0, nullptr, 0, nullptr, 0) < -8) return DE_STRUCT;
    return 0;
}

// The name of the second open: the file's full name, on a server prefixed
// with the server's name up to its first blank and a colon.
void second_name(const TREECB* h, char* out, size_t size) {
    const DAFILE* f = tree_file(h);
    if (dio_is_remote(f)) {
        // The server field may fill its array without a terminator, so the length is bounded by
        // the array size. A server "alpha  " and a file "/d/x" give "alpha:/d/x".
        size_t len = 0;
        while (len < sizeof f->server && f->server[len] != '\0' && f->server[len] != ' ') ++len;
        std::snprintf(out, size, "%.*s:%s", static_cast<int>(len), f->server, f->name);
    } else {
        std::snprintf(out, size, "%s", f->name);
    }
}

// Descriptions that share tree handles form a circular ring. With A alone, A points to itself;
// linking B after A gives A to B and B back to A. The open list is separate and takes the new
// description at its head.
void link_description(DDTCB* d, DDTCB* ring_pos) {
    DdtModule& m = ddt();
    if (ring_pos != nullptr) {
        d->ring = ring_pos->ring;
        ring_pos->ring = d;
    } else {
        d->ring = d;
    }
    d->next_open = m.open_list;
    m.open_list = d;
}

void unlink_description(DDTCB* d) {
    DdtModule& m = ddt();
    for (DDTCB** p = &m.open_list; *p != nullptr; p = &(*p)->next_open) {
        if (*p == d) {
            *p = d->next_open;
            break;
        }
    }
    // The ring has single links, so the predecessor is found by walking once around. For a
    // description alone in its ring the predecessor is itself, and the two assignments leave it
    // pointing to itself.
    DDTCB* prev = d;
    while (prev->ring != d) prev = prev->ring;
    prev->ring = d->ring;
    d->ring = d;
    if (m.cur == d) m.cur = nullptr;
}

// Frees what a failed open has built so far; null arguments are skipped. The description must not
// be linked yet, since nothing is unlinked here.
int fail_open(int* err, int code, DDTCB* d, TREECB* first, TREECB* second) {
    if (d != nullptr) ddt_free_handle(d);
    if (second != nullptr) q7trcltr(second);
    if (first != nullptr) q7trcltr(first);
    // Just the codes from DE_STRUCT down to DE_MOVE are reported here; others reach the caller
    // through err alone.
    if (code <= DE_STRUCT && code >= DE_MOVE) ddt_report(2, code, nullptr);
    if (err != nullptr) *err = code;
    return code;
}

}  // namespace

DdtModule& ddt() {
    static DdtModule m;
    return m;
}

bool ddt_magic_ok(const DDTCB* d) { return d != nullptr && std::memcmp(d->magic, DDTCB_MAGIC, 4) == 0; }

// The count can change only while no description is open, because ddt_dup_prc copies whole handle
// blocks and needs them equally large. A refused value such as 1000 leaves the setting alone, and
// the setting in force is returned.
int ddt_set_slot_count(int n) {
    DdtModule& m = ddt();
    if (m.open_list == nullptr && n >= 2 && n <= 989) m.slot_setting = n;
    return m.slot_setting;
}

// One zeroed block holds the header, n slots and two hash tables of 2n entries each. With n = 100,
// name_hash starts 200 entries after num_hash. The magic stays zero, so the handle is not valid
// until its creator fills it in.
DDTCB* gettabl() {
    const int n = ddt().slot_setting;
    const size_t size = sizeof(DDTCB) + static_cast<size_t>(n) * sizeof(DDT_SLOT) +
                        2 * static_cast<size_t>(2 * n) * sizeof(int16_t);
    auto* base = static_cast<uint8_t*>(os_zalloc(size));
    if (base == nullptr) return nullptr;
    auto* d = reinterpret_cast<DDTCB*>(base);
    d->nslots = static_cast<int16_t>(n);
    d->slots = reinterpret_cast<DDT_SLOT*>(base + sizeof(DDTCB));
    d->num_hash = reinterpret_cast<int16_t*>(base + sizeof(DDTCB) + static_cast<size_t>(n) * sizeof(DDT_SLOT));
    d->name_hash = d->num_hash + 2 * n;
    d->ring = d;
    return d;
}

// The path nodes and cached names live outside the block and go first; the slots and hash tables
// go with it. The description must already be off the open list and its ring, or not yet on them.
void ddt_free_handle(DDTCB* d) {
    if (d == nullptr) return;
    ddt_pop_all(d);
    ddt_cache_free_names(d);
    std::memset(d->magic, 0, 4);
    os_free(d);
}

// Copies are passed over, so the description found is one that itself holds the file open.
DDTCB* ddt_find_open(const char* file_name) {
    for (DDTCB* d = ddt().open_list; d != nullptr; d = d->next_open) {
        if (d->copy == 0 && std::strcmp(tree_file(d->nh)->name, file_name) == 0) return d;
    }
    return nullptr;
}

// Handles codes from -1 to -100. Mode 2 reports without looking at a description, mode 0 is
// silent, and other modes follow the description's own report switch.
void ddt_report(int mode, int code, const DDTCB* d) {
    if (code >= 0 || code < -100 || mode == 0) return;
    if (mode == 2) {
        tree_report(code, 1);
    } else if (d != nullptr && d->report != 0) {
        tree_report(code, d->report);
    }
}

DDTCB* q7ddtop(int* err, const char* name, char mode_letter, int* user_size, const char* password, int wait) {
    if (!g_detach_registered) {
        attach_set_detach_hook(DetachStage::Descriptions, ddt_free_all);
        if (trans_handle_trees == nullptr) trans_handle_trees = transaction_trees;
        g_detach_registered = true;
    }
    // The engine flags are put back on every return path by the destructor below, whatever the
    // opens in between do to them.
    const int saved_flags = eng().flags.load();
    struct RestoreFlags {
        int v;
        ~RestoreFlags() { eng().flags.store(v); }
    } restore{saved_flags};
    if (err != nullptr) *err = 0;
    const char mode = static_cast<char>(std::tolower(static_cast<unsigned char>(mode_letter)));
    int rc = 0;
    TREECB* first = tree_open(&rc, name, mode, user_size, password, nullptr, wait);
    if (first == nullptr) {
        fail_open(err, rc, nullptr, nullptr, nullptr);
        return nullptr;
    }
    // Kept because the second open and the structure check overwrite rc, while the caller is to
    // get the result of the first open.
    const int first_rc = rc;
    const bool read_only = mode == 'r' || mode == 'g';
    DDTCB* d = nullptr;
    // The search needs the name as the opened file holds it, which is why the first tree is opened
    // before it is known whether the file is shared.
    DDTCB* shared = ddt_find_open(tree_file(first)->name);
    TREECB* vh = nullptr;
    TREECB* nh = nullptr;
    if (shared != nullptr) {
        // The new description uses the trees of the one found, so its own handle is given back.
        q7trcltr(first);
        first = nullptr;
        vh = shared->vh;
        nh = shared->nh;
        if (!read_only) {
            // This open made the file writable; the descriptions opened for
            // reading keep their own refusal.
            vh->read_only = 0;
            nh->read_only = 0;
        }
        d = gettabl();
        if (d == nullptr) {
            fail_open(err, DE_MEMORY, nullptr, nullptr, nullptr);
            return nullptr;
        }
    } else {
        // The first open has already acted on the caller's mode; the second gets 'r' for 'g' and
        // 'u' for 's' or 'c', and other letters pass unchanged.
        const char mapped = mode == 'g' ? 'r' : (mode == 's' || mode == 'c') ? 'u' : mode;
        first->report = 0;
        char second_file[OS_PATH_BUF + 20];
        second_name(first, second_file, sizeof second_file);
        TREECB* second = tree_open(&rc, second_file, mapped, nullptr, password, nullptr, wait);
        if (second == nullptr) {
            fail_open(err, rc, nullptr, first, nullptr);
            return nullptr;
        }
        second->report = 0;
        const bool remote = dio_is_remote(tree_file(first));
        bool began = false;
        if (remote) {
            // On a server both handles join one transaction, so the check or creation through the
            // two trees runs inside it.
            void* handles[3] = {first, second, nullptr};
            rc = trans_begin(mapped == 'r' ? 'r' : 'w', wait, nullptr, handles);
            if (rc < 0) {
                fail_open(err, rc, nullptr, first, second);
                return nullptr;
            }
            began = true;
        }
        // A result of 0 means "DDT" is there and -1 that it is missing; other results are taken as
        // a broken structure.
        const int r = ddt_tree(first, Dn_Key, 24, TREE_T_TEXT, "DDT", 0, nullptr, 1);
        // Allocated before the structure is created, so running out of memory writes nothing to
        // the file.
        d = gettabl();
        if (d == nullptr) {
            rc = DE_MEMORY;
        } else if (mapped == 'o' || mapped == 'r' || mapped == 'z') {
            rc = r == -1 ? DE_NO_DDT : r != 0 ? DE_STRUCT : check_structure(first, second);
        } else {
            // 'u' and every other letter create the structure when it is missing.
            rc = r == -1 ? create_structure(first, second) : r != 0 ? DE_STRUCT : check_structure(first, second);
        }
        if (began) {
            // The transaction is ended on failure too, but its own error counts only when the work
            // before it succeeded.
            const int end = trans_end(first);
            if (rc == 0 && end < 0) rc = end;
        }
        if (rc < 0) {
            fail_open(err, rc, d, first, second);
            return nullptr;
        }
        vh = first;
        nh = second;
    }
    std::memcpy(d->magic, DDTCB_MAGIC, 4);
    d->vh = vh;
    d->nh = nh;
    d->read_only = read_only ? 1 : 0;
    d->top = nullptr;
    // If this fails, the trees are closed only when this call opened them; shared ones still
    // belong to other descriptions.
    if (ddt_push(d, DDT_ROOT, PS_ON) < 0) {
        fail_open(err, DE_MEMORY, d, shared == nullptr ? vh : nullptr, shared == nullptr ? nh : nullptr);
        return nullptr;
    }
    // The push has raised both levels to 1, but the bottom root counts as level 0.
    d->local_level = d->global_level = 0;
    // Linked after the last step that can fail, so the error paths above need no unlinking.
    link_description(d, shared);
    ddt_cache_reset(d);
    d->report = 1;
    d->follow_refs = 0;
    if (err != nullptr) *err = shared != nullptr ? 0 : first_rc;
    return d;
}

DDTCB* ddt_open_plain(int* err, const char* name, char mode, int* user_size, const char* password) {
    return q7ddtop(err, name, mode, user_size, password, 0);
}

int q7ddtcl(DDTCB* d) {
    if (!ddt_magic_ok(d)) {
        ddt_report(2, DE_HANDLE, nullptr);
        return DE_HANDLE;
    }
    ddt_pop_all(d);
    // The trace line takes the file name from the tree, so it must be written before the trees are
    // closed.
    if (d->trace != 0) ddt_trace_close(d);
    int rc = 0;
    TREECB* vh = d->vh;
    TREECB* nh = d->nh;
    unlink_description(d);
    // Copies made by Dup_Prc live only as long as a description that is no
    // copy holds the file: with the last one they go too.
    bool others = false;
    for (DDTCB* o = ddt().open_list; o != nullptr; o = o->next_open) {
        // Sharing is recognised by the same tree handle, and the description being closed is
        // already off the list.
        if (o->copy == 0 && o->vh == vh) others = true;
    }
    if (!others) {
        for (DDTCB* o = ddt().open_list; o != nullptr;) {
            // The successor is read first because the description may be freed in this pass.
            DDTCB* next = o->next_open;
            if (o->vh == vh) {
                unlink_description(o);
                ddt_free_handle(o);
            }
            o = next;
        }
        // Both trees are closed even if the first close fails; the first error wins.
        const int a = q7trcltr(nh);
        const int b = q7trcltr(vh);
        rc = a < 0 ? a : b;
    } else {
        // The trees stay open for the other descriptions, so the changes are committed here
        // instead of by a close.
        rc = dio_commit(nullptr, tree_file(vh), nullptr);
    }
    ddt_free_handle(d);
    if (rc < 0) ddt_report(2, rc, nullptr);
    return rc < 0 ? rc : 0;
}

// Rings are not repaired, since every description on the list goes.
void ddt_free_all() {
    DdtModule& m = ddt();
    while (m.open_list != nullptr) {
        DDTCB* d = m.open_list;
        m.open_list = d->next_open;
        ddt_free_handle(d);
    }
    m.cur = nullptr;
    ddt_node_spares_free();
}

}  // namespace zepa
