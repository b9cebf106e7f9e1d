// The private heap: an allocator object over malloc that knows every block it
// handed out, so that destroying the heap frees them all.
//
// Every block carries a 32-byte prefix (the caller's address follows it and
// keeps malloc's 16-byte alignment):
//   offset 0  prev    previous block of the same list
//   offset 8  next    next block of the same list (towards older blocks)
//   offset 16 marker  0x5717 tracked, 0x5716 untracked
//   offset 20 unused
//   offset 24 size    the caller's size
// A block is on exactly one of two doubly linked lists: the tracked list
// (allocated while tracking was on, newest first) or the untracked list. The
// marker, not the tracking switch, tells os_free which list holds a block, so
// switching tracking between an allocation and its free is harmless.
//
// Invariant: tracked_count is the length of the tracked list; the walk of
// os_free_tracked checks exactly that and each marker.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "os_layer.h"

namespace zepa {

namespace {

constexpr uint32_t kTracked = 0x5717;
constexpr uint32_t kUntracked = 0x5716;

struct Block {
    Block* prev;
    Block* next;
    uint32_t marker;
    uint32_t unused;
    uint64_t size;
};
static_assert(sizeof(Block) == 32, "the prefix keeps the caller's block 16-byte aligned");

struct List {
    Block* head = nullptr;

    void push(Block* b) {
        b->prev = nullptr;
        b->next = head;
        if (head) head->prev = b;
        head = b;
    }
    void unlink(Block* b) {
        if (b->prev) b->prev->next = b->next;
        else head = b->next;
        if (b->next) b->next->prev = b->prev;
    }
    void free_all() {
        while (Block* b = head) {
            head = b->next;
            std::free(b);
        }
    }
};

struct PrivateHeap {
    std::mutex mutex;
    List tracked, untracked;
    long tracked_count = 0;
    bool tracking = false;
    bool check_only = false;
};

// Never destroyed: the library's detach may run from a destructor at exit.
// Built in static storage rather than on the heap, so that unloading the
// shared library leaves nothing allocated behind.
PrivateHeap& heap() {
    alignas(PrivateHeap) static unsigned char storage[sizeof(PrivateHeap)];
    static PrivateHeap* h = new (storage) PrivateHeap;
    return *h;
}

Block* block_of(void* p) { return reinterpret_cast<Block*>(static_cast<char*>(p) - sizeof(Block)); }

// The walk of os_free_tracked; the caller holds the mutex.
int walk_tracked(PrivateHeap& h, long n) {
    const long expected = h.tracked_count;
    long walked = 0;
    Block* b = h.tracked.head;
    while (b && walked < n) {
        if (b->marker != kTracked) return -1;
        Block* next = b->next;
        if (!h.check_only) {
            h.tracked.unlink(b);
            --h.tracked_count;
            std::free(b);
        }
        b = next;
        ++walked;
    }
    if (!b && walked < expected) return -2;
    if (b) return -3;
    return 0;
}

}  // namespace

// Nothing to set up: the heap exists from its first use; kept for the
// attach order of the library.
void os_heap_create() { heap(); }

void os_heap_destroy() {
    PrivateHeap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.tracked.free_all();
    h.untracked.free_all();
    h.tracked_count = 0;
}

void* os_zalloc(size_t size) {
    if (size > SIZE_MAX - sizeof(Block)) return nullptr;
    auto* b = static_cast<Block*>(std::calloc(1, sizeof(Block) + size));
    if (!b) return nullptr;
    b->size = size;
    PrivateHeap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.tracking) {
        b->marker = kTracked;
        h.tracked.push(b);
        ++h.tracked_count;
    } else {
        b->marker = kUntracked;
        h.untracked.push(b);
    }
    return b + 1;
}

void* os_calloc(size_t count, size_t size) {
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) return nullptr;
    return os_zalloc(total);
}

// A block whose marker is neither value is not freed: it is damaged or not
// ours, and freeing it would corrupt the heap further.
void os_free(void* p) {
    if (!p) return;
    Block* b = block_of(p);
    PrivateHeap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (b->marker == kTracked) {
        h.tracked.unlink(b);
        --h.tracked_count;
    } else if (b->marker == kUntracked) {
        h.untracked.unlink(b);
    } else {
        return;
    }
    b->marker = 0;
    std::free(b);
}

int os_track_switch(int value) {
    PrivateHeap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    int previous = h.tracking ? 1 : 0;
    h.tracking = value != 0;
    return previous;
}

int os_free_tracked(int n) {
    PrivateHeap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    return walk_tracked(h, n < 0 ? 0 : n);
}

// The same walk over the whole count without freeing anything.
int os_free_tracked_all() {
    PrivateHeap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.check_only = true;
    int rc = walk_tracked(h, h.tracked_count);
    h.check_only = false;
    return rc;
}

}  // namespace zepa
