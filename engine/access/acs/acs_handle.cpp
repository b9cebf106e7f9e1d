// Opening, allocating and closing Acs handles.
#include <cstring>

#include "acs.h"
#include "attach.h"
#include "engine_params.h"
#include "os_layer.h"
#include "transaction.h"
#include "tree_engine.h"

namespace zepa {
namespace {

TransHandleTrees g_ddt_trees = nullptr;  // the description layer's answer
void (*g_ddt_detach)() = nullptr;
bool g_registered = false;

// An Acs brings its data tree with the caller's mode and its description's
// two trees for reading; any other handle goes to the description layer.
int transaction_trees(void* handle, TREECB** trees, char* modes) {
    if (!acs_magic_ok(handle)) return g_ddt_trees != nullptr ? g_ddt_trees(handle, trees, modes) : -140;
    auto* a = static_cast<ACSCB*>(handle);
    trees[0] = a->tree;
    modes[0] = 0;
    int n = 1;
    if (g_ddt_trees != nullptr) {
        n += g_ddt_trees(acs_ddt_of(a), trees + 1, modes + 1);
        for (int i = 1; i < n; ++i) modes[i] = 'r';
    }
    return n;
}

// At detach the descriptions are freed first: the Acs handles go with them.
void detach_all() {
    acs().cur = nullptr;
    acs().open_count = 0;
    if (g_ddt_detach != nullptr) g_ddt_detach();
}

void register_hooks() {
    if (g_registered && trans_handle_trees == transaction_trees) return;
    g_ddt_trees = trans_handle_trees == transaction_trees ? g_ddt_trees : trans_handle_trees;
    trans_handle_trees = transaction_trees;
    auto hook = attach_detach_hook(DetachStage::Descriptions);
    if (hook != detach_all) {
        g_ddt_detach = hook;
        attach_set_detach_hook(DetachStage::Descriptions, detach_all);
    }
    g_registered = true;
}

}  // namespace

AcsModule& acs() {
    static AcsModule m;
    return m;
}

bool acs_magic_ok(const void* p) { return p != nullptr && std::memcmp(p, ACS_MAGIC, 4) == 0; }

int acs_storage_class(int type) {
    switch (type) {
    case 1: case 4: case 5: case 6: case 15: return type;
    case 43: case 45: return 4;
    default: return 0;
    }
}

ACSCB* acs_alloc() {
    auto* a = static_cast<ACSCB*>(os_zalloc(sizeof(ACSCB)));
    if (a != nullptr) acs_cache_init(a);
    return a;
}

ACSCB* acs_open(int* err, const char* dod, const char* tree, int flags, const void* track, int wait) {
    int dummy = 0;
    if (err == nullptr) err = &dummy;
    *err = 0;
    const int saved_flags = eng().flags.load();
    struct RestoreFlags {
        int v;
        ~RestoreFlags() { eng().flags.store(v); }
    } restore{saved_flags};
    if ((flags & 0x400) != 0) eng().flags.store(saved_flags | Q7FLAG_SILENT);
    TREECB* t = tree_open(err, tree, flags, nullptr, nullptr, static_cast<const TRACK_DESC*>(track), wait);
    if (t == nullptr) return nullptr;
    t->report = 0;
    DDTCB* d = q7ddtop(err, dod, 'g', nullptr, nullptr, wait);
    if (d == nullptr) {
        q7trcltr(t);
        return nullptr;
    }
    register_hooks();
    d->report = 0;
    d->follow_refs = 1;
    ACSCB* a = acs_alloc();
    if (a == nullptr) {
        *err = AE_MEMORY;
        acs_report(2, AE_MEMORY, nullptr);
        q7ddtcl(d);
        q7trcltr(t);
        return nullptr;
    }
    std::memcpy(a->magic, ACS_MAGIC, 4);
    a->report = 3;
    a->index_upkeep = 1;
    a->tree = t;
    a->ddt = reinterpret_cast<::DDTCB*>(d);
    a->type = DT_INNER;
    a->local_level = d->local_level;
    a->global_level = d->global_level;
    a->dn = d->top != nullptr ? d->top->vertex : DDT_ROOT;
    if (d->top != nullptr) d->top->extra = t->global_level;
    ++acs().open_count;
    return a;
}

int q7acccl(ACSCB* a) {
    if (!acs_magic_ok(a)) {
        acs_report(2, AE_HANDLE, nullptr);
        return AE_HANDLE;
    }
    int rc = acs_cache_release(a);
    if (a->trace != 0) acs_trace(0, a, nullptr);
    if (rc < 0) {
        acs_report(1, rc, a);
        return rc;
    }
    rc = q7trcltr(a->tree);
    if (rc < 0) {
        // The Acs stays valid so that the close can be repeated.
        acs_report(1, rc, a);
        return rc;
    }
    rc = q7ddtcl(acs_ddt_of(a));
    if (acs().cur == a) acs().cur = nullptr;
    std::memset(a->magic, 0, 4);
    os_free(a);
    --acs().open_count;
    return rc;
}

}  // namespace zepa

// The handle's layout is part of the interface: programs read its members.
static_assert(offsetof(ACSCB, tree) == 8 && offsetof(ACSCB, ddt) == 16 && offsetof(ACSCB, copy) == 24);
static_assert(offsetof(ACSCB, global_level) == 26 && offsetof(ACSCB, local_level) == 28);
static_assert(offsetof(ACSCB, kl) == 30 && offsetof(ACSCB, type) == 32 && offsetof(ACSCB, dn) == 36);
static_assert(offsetof(ACSCB, report) == 40 && offsetof(ACSCB, trace_name) == 42 && offsetof(ACSCB, manual_path) == 55);
static_assert(offsetof(ACSCB, index_upkeep) == 57 && offsetof(ACSCB, cmd) == 64 && offsetof(ACSCB, free_slot) == 112);
static_assert(offsetof(ACSCB, slots) == 120 && offsetof(ACSCB, items) == 440 && offsetof(ACSCB, buckets) == 1240);
static_assert(sizeof(ACS_SLOT) == 32 && sizeof(ACS_FIELD) == 16 && sizeof(ACSCB) == 1280);
