// The guarded fixed-size object pool.
//
// Layout of a pool page (2,048 bytes from os_calloc; in memory only, never
// stored):
//
//   bytes  0..7    the pool name, cut to 8 characters, blank-filled
//   bytes  8..15   the next page (a pointer; null on the last page)
//   bytes 16..     the object slots, each one only where it ends in the page
//
// Object slot (stride: object size + 8 rounded down to a multiple of 8; 88
// bytes for the 80-byte long-text chunks of 64-bit builds, so 23 slots a
// page; 64 and 31 for the 60-byte chunks of 32-bit builds):
//
//   byte  0              front guard (the pool name's first letter) while free;
//                        the caller's data while in use
//   bytes 8..15          the next free slot (a pointer) while free
//   byte  size           end guard, always (the caller owns bytes 0..size-1)
//   byte  size + 1       slot state: kFree, kInUse or kDead
//
// The page link and the free link are pointer-sized, so they sit at 8..15
// rather than in 4 bytes. The state byte lets a put refuse an object that is
// already free (a double put would link the slot twice and later hand one
// object to two owners); the page walk refuses a pointer that is not a slot
// of the pool at all. A caller that writes past its object damages the end
// guard before it can reach the state byte.
//
// Invariant: every slot of every page is either on the free list (state
// kFree, both guards set), handed out (kInUse), or taken out for good after
// a damaged guard (kDead).
#include "pool.h"

#include <cstdint>
#include <cstring>

#include "msg_library.h"
#include "os_layer.h"
#include "ui_backend.h"

namespace zepa {

struct POOL {
    unsigned char* first_page = nullptr;
    unsigned char* free_list = nullptr;
    size_t object_size = 0;
    const char* name = "";
    size_t pages = 0;
    size_t in_use = 0;
};

namespace {

constexpr size_t kPageBytes = 2048;
constexpr size_t kNameBytes = 8;
constexpr size_t kPageLinkAt = 8;
constexpr size_t kFirstSlotAt = 16;
constexpr size_t kFreeLinkAt = 8;

constexpr unsigned char kFree = 'F';
constexpr unsigned char kInUse = 'U';
constexpr unsigned char kDead = 'X';

constexpr int kPoolTexts = 8;
constexpr int kPoolTextChars = 80;
constexpr int kGuardText = 5;  // the guard-failure format: pool name, address
constexpr char kPoolMsgFile[] = "q7upm";
constexpr char kAbsent[] = "Q7MA: MSG IS ABSENT";

POOL g_tv_pool{nullptr, nullptr, POOL_TV_OBJECT_SIZE, "TVPOOL", 0, 0};

char g_texts[kPoolTexts][kPoolTextChars + 1];
bool g_texts_loaded = false;

size_t stride(const POOL& p) { return (p.object_size + 8) / 8 * 8; }
size_t slots_per_page(const POOL& p) { return (kPageBytes - kFirstSlotAt) / stride(p); }
unsigned char guard(const POOL& p) { return static_cast<unsigned char>(p.name[0]); }

unsigned char* load_link(const unsigned char* at) {
    unsigned char* v = nullptr;
    std::memcpy(&v, at, sizeof v);
    return v;
}
void store_link(unsigned char* at, unsigned char* v) { std::memcpy(at, &v, sizeof v); }

unsigned char& state_of(const POOL& p, unsigned char* slot) { return slot[p.object_size + 1]; }

// Whether `object` is the start of a slot on one of the pool's pages. The
// addresses are compared as integers: the pointer may belong to no page.
bool is_slot(const POOL& p, const void* object) {
    const auto addr = reinterpret_cast<uintptr_t>(object);
    for (unsigned char* page = p.first_page; page; page = load_link(page + kPageLinkAt)) {
        const auto first = reinterpret_cast<uintptr_t>(page) + kFirstSlotAt;
        const uintptr_t end = first + slots_per_page(p) * stride(p);
        if (addr >= first && addr < end) return (addr - first) % stride(p) == 0;
    }
    return false;
}

// The fatal box with the guard-failure text for the pool and the object.
void report_bad_object(const POOL& p, const void* object) {
    char text[161];
    msg_text(text, sizeof text, {kPoolMsgFile, kGuardText}, p.name, object);
    q7trouble(0, text);
}

}  // namespace

POOL* pool_tv() { return &g_tv_pool; }

// The eight texts of the pool, read once at the first pool operation.
void pool_message() {
    if (g_texts_loaded) return;
    g_texts_loaded = true;
    for (int i = 0; i < kPoolTexts; ++i) {
        std::memcpy(g_texts[i], kAbsent, sizeof kAbsent);
        if (char* text = q7getmsg('f', kPoolMsgFile, i, nullptr, 0)) {
            std::strncpy(g_texts[i], text, kPoolTextChars);
            g_texts[i][kPoolTextChars] = '\0';
            os_free(text);
        }
    }
}

// The slot layout needs room for the free link before the end guard and for
// the state byte after it.
bool layout_fits(const POOL& p) {
    return p.object_size >= kFreeLinkAt + sizeof(void*) && p.object_size + 2 <= stride(p) &&
           stride(p) <= kPageBytes - kFirstSlotAt;
}

int pool_new_page(POOL* pool, const char* /*caller_tag*/) {
    if (!pool || !layout_fits(*pool)) return -1;
    auto* page = static_cast<unsigned char*>(os_calloc(1, kPageBytes));
    if (!page) return -1;
    std::memset(page, ' ', kNameBytes);
    std::memcpy(page, pool->name, ::strnlen(pool->name, kNameBytes));
    store_link(page + kPageLinkAt, nullptr);

    const size_t step = stride(*pool);
    const size_t count = slots_per_page(*pool);
    const unsigned char g = guard(*pool);
    for (size_t i = 0; i < count; ++i) {
        unsigned char* slot = page + kFirstSlotAt + i * step;
        slot[0] = g;
        slot[pool->object_size] = g;
        state_of(*pool, slot) = kFree;
        store_link(slot + kFreeLinkAt, i + 1 < count ? slot + step : nullptr);
    }

    if (!pool->first_page) {
        pool->first_page = page;
    } else {
        unsigned char* last = pool->first_page;
        while (unsigned char* next = load_link(last + kPageLinkAt)) last = next;
        store_link(last + kPageLinkAt, page);
    }
    ++pool->pages;
    // The new page's first slot heads the free list. A caller may add a page
    // while slots are still free: the page's last slot then links to them.
    if (pool->free_list) store_link(page + kFirstSlotAt + (count - 1) * step + kFreeLinkAt, pool->free_list);
    pool->free_list = page + kFirstSlotAt;
    return 0;
}

void* pool_get(POOL* pool, const char* caller_tag) {
    if (!pool) return nullptr;
    pool_message();
    if (!pool->free_list && pool_new_page(pool, caller_tag) != 0) return nullptr;
    unsigned char* slot = pool->free_list;
    pool->free_list = load_link(slot + kFreeLinkAt);
    const unsigned char g = guard(*pool);
    if (slot[0] != g || slot[pool->object_size] != g || state_of(*pool, slot) != kFree) {
        state_of(*pool, slot) = kDead;
        report_bad_object(*pool, slot);
        return nullptr;
    }
    state_of(*pool, slot) = kInUse;
    ++pool->in_use;
    return slot;
}

int pool_put(POOL* pool, void* object, const char* /*caller_tag*/) {
    if (!pool) return -1;
    pool_message();
    if (!object || !is_slot(*pool, object)) {
        report_bad_object(*pool, object);
        return -1;
    }
    auto* slot = static_cast<unsigned char*>(object);
    const unsigned char g = guard(*pool);
    if (slot[pool->object_size] != g || state_of(*pool, slot) != kInUse) {
        // A damaged object stays out of the pool for good; a free one stays
        // where it is.
        if (state_of(*pool, slot) == kInUse) state_of(*pool, slot) = kDead;
        report_bad_object(*pool, object);
        return -1;
    }
    slot[0] = g;
    state_of(*pool, slot) = kFree;
    store_link(slot + kFreeLinkAt, pool->free_list);
    pool->free_list = slot;
    --pool->in_use;
    return 0;
}

void pool_free_all() {
    POOL& p = g_tv_pool;
    unsigned char* page = p.first_page;
    while (page) {
        unsigned char* next = load_link(page + kPageLinkAt);
        os_free(page);
        page = next;
    }
    p.first_page = nullptr;
    p.free_list = nullptr;
    p.pages = 0;
    p.in_use = 0;
    // A later attach may have another message library or language.
    g_texts_loaded = false;
}

size_t pool_in_use(const POOL* pool) { return pool ? pool->in_use : 0; }
size_t pool_pages(const POOL* pool) { return pool ? pool->pages : 0; }

}  // namespace zepa
