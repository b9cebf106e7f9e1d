// The server's block cache: N buffers of DABLKSIZE bytes in one area, with
// 16-bit links, 16,384 hash heads and first-in-first-out replacement (a hit
// does not move a buffer). Sized once at start-up; nothing is allocated per
// request. Internal to the DA service (srv_dafile.cpp).
#pragma once

#include <cstdint>

namespace zepa::srv {

enum BufState : uint8_t { BS_LOADED = 0, BS_TAKEN = 1, BS_SHORT = 2, BS_DIRTY = 4 };

struct SRV_BUFDESC {
    int16_t load_next = -1, load_prev = -1;  // load_next: towards older; also the free list
    int16_t file_next = -1, file_prev = -1;
    int16_t hash_next = -1;
    int32_t block = -1;
    uint8_t file = 0;
    uint8_t state = 0;
};

// Allocates n buffers of block_size bytes: 0 or -1.
int cache_alloc(int n, int block_size);
void cache_free();
int cache_count();
int cache_used();
SRV_BUFDESC& cache_desc(int b);
uint8_t* cache_data(int b);
uint8_t* cache_stamp(int b);  // 16 bytes
uint8_t* cache_work();        // one block
// The buffer of (file, block), taking one (state BS_TAKEN) on a miss; the
// victim of a full cache is written back first when dirty. -> index, or a
// negative code (a failing write-back changes nothing).
int cache_find(int file, int32_t block);
void cache_release(int b);
// Provided by the DA service: the write-back of a dirty buffer, and the
// head of a file's buffer chain.
int srv_dabuf_write_back(int b);
int& srv_da_first_buffer(int file);

}  // namespace zepa::srv
