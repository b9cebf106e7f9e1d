// The server's block cache (srv_dacache.h).
#include "srv_dacache.h"

#include <cstdlib>
#include <cstring>

namespace zepa::srv {

namespace {

// Keeps a fixed number of file blocks in memory, found by file and block number. A taken buffer is
// on three lists at once: the ring of its hash value, the list of its file and the list in order
// of loading. A released one is only on the free list, which borrows load_next. cache_find returns
// the buffer that holds a block or takes one for it, giving up the oldest when none is free. All
// state is in g, which cache_alloc must fill first.
constexpr int kHashHeads = 16384;

struct Cache {
    int n = 0;
    int block_size = 0;
    int used = 0;
    uint8_t* area = nullptr;
    SRV_BUFDESC* desc = nullptr;
    uint8_t* stamps = nullptr;
    int32_t* heads = nullptr;
    uint8_t* work = nullptr;
    int newest = -1, oldest = -1;
    int free_head = -1;
};
Cache g;

// Four bits of the file and ten of the block cover the 16384 heads: file 3, block 1030 gives 3072
// + 6 = 3078. File 19 gives the same, so a search still compares both numbers.
int hash_key(int file, int32_t block) { return ((file & 0x0F) << 10) | (block & 0x3FF); }

void load_unlink(int b) {
    SRV_BUFDESC& d = g.desc[b];
    if (d.load_prev >= 0) g.desc[d.load_prev].load_next = d.load_next; else g.newest = d.load_next;
    if (d.load_next >= 0) g.desc[d.load_next].load_prev = d.load_prev; else g.oldest = d.load_prev;
    d.load_next = d.load_prev = -1;
}

// The ring is linked one way, so the walk goes round to the buffer before b, and any member can
// serve as head. d.file and d.block must still be unchanged, as they lead to the head.
void hash_unlink(int b) {
    SRV_BUFDESC& d = g.desc[b];
    int32_t& head = g.heads[hash_key(d.file, d.block)];
    if (d.hash_next == b) {
        head = -1;
    } else {
        int pred = d.hash_next;
        while (g.desc[pred].hash_next != b) pred = g.desc[pred].hash_next;
        g.desc[pred].hash_next = d.hash_next;
        head = pred;
    }
    d.hash_next = -1;
}

void file_unlink(int b) {
    SRV_BUFDESC& d = g.desc[b];
    if (d.file_prev >= 0) g.desc[d.file_prev].file_next = d.file_next;
    else srv_da_first_buffer(d.file) = d.file_next;
    if (d.file_next >= 0) g.desc[d.file_next].file_prev = d.file_prev;
    d.file_next = d.file_prev = -1;
}

}  // namespace

// Buffer numbers are stored as int16_t, so n must stay within 1..32767. An earlier cache is freed
// without writing its dirty buffers.
int cache_alloc(int n, int block_size) {
    cache_free();
    g.area = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(n), static_cast<size_t>(block_size)));
    g.desc = static_cast<SRV_BUFDESC*>(std::calloc(static_cast<size_t>(n), sizeof(SRV_BUFDESC)));
    g.stamps = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(n), 16));
    g.heads = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * kHashHeads));
    g.work = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(block_size)));
    if (g.area == nullptr || g.desc == nullptr || g.stamps == nullptr || g.heads == nullptr || g.work == nullptr) {
        cache_free();
        return -1;
    }
    g.n = n;
    g.block_size = block_size;
    for (int i = 0; i < kHashHeads; ++i) g.heads[i] = -1;
    for (int i = 0; i < n; ++i) {
        g.desc[i] = SRV_BUFDESC{};
        g.desc[i].load_next = static_cast<int16_t>(i + 1 < n ? i + 1 : -1);
    }
    g.free_head = 0;
    return 0;
}

void cache_free() {
    std::free(g.area);
    std::free(g.desc);
    std::free(g.stamps);
    std::free(g.heads);
    std::free(g.work);
    g = Cache{};
}

int cache_count() { return g.n; }
int cache_used() { return g.used; }
SRV_BUFDESC& cache_desc(int b) { return g.desc[b]; }
uint8_t* cache_data(int b) { return g.area + static_cast<size_t>(b) * static_cast<size_t>(g.block_size); }
uint8_t* cache_stamp(int b) { return g.stamps + static_cast<size_t>(b) * 16; }
uint8_t* cache_work() { return g.work; }

// After a miss the buffer comes back as BS_TAKEN with its old bytes still in place; reading the
// block in is left to the caller.
int cache_find(int file, int32_t block) {
    if (g.n == 0) return -123;
    int32_t& head = g.heads[hash_key(file, block)];
    if (head >= 0) {
        int b = head;
        do {
            if (g.desc[b].file == file && g.desc[b].block == block) return b;
            b = g.desc[b].hash_next;
        } while (b != head);
    }
    int b = g.free_head;
    if (b >= 0) {
        g.free_head = g.desc[b].load_next;
    } else {
        // A hit does not move a buffer in this list, so this is the one loaded longest ago, not
        // the one least recently used.
        b = g.oldest;
        if ((g.desc[b].state & BS_DIRTY) != 0) {
            const int rc = srv_dabuf_write_back(b);
            if (rc < 0) return rc;
        }
        cache_release(b);
        b = g.free_head;
        g.free_head = g.desc[b].load_next;
    }
    SRV_BUFDESC& d = g.desc[b];
    d.file = static_cast<uint8_t>(file);
    d.block = block;
    d.state = BS_TAKEN;
    ++g.used;
    int32_t& h = g.heads[hash_key(file, block)];
    if (h < 0) {
        h = b;
        d.hash_next = static_cast<int16_t>(b);
    } else {
        d.hash_next = g.desc[h].hash_next;
        g.desc[h].hash_next = static_cast<int16_t>(b);
    }
    int& first = srv_da_first_buffer(file);
    d.file_prev = -1;
    d.file_next = static_cast<int16_t>(first);
    if (first >= 0) g.desc[first].file_prev = static_cast<int16_t>(b);
    first = b;
    d.load_prev = -1;
    d.load_next = static_cast<int16_t>(g.newest);
    if (g.newest >= 0) g.desc[g.newest].load_prev = static_cast<int16_t>(b);
    g.newest = b;
    if (g.oldest < 0) g.oldest = b;
    return b;
}

// Drops the contents without writing them, so changes worth keeping must be written first. The
// unlinking comes before block is cleared and load_next reused, because it reads both.
void cache_release(int b) {
    hash_unlink(b);
    file_unlink(b);
    load_unlink(b);
    SRV_BUFDESC& d = g.desc[b];
    d.block = -1;
    d.state = 0;
    d.load_next = static_cast<int16_t>(g.free_head);
    g.free_head = b;
    --g.used;
}

}  // namespace zepa::srv
