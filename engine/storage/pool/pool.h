// The guarded fixed-size object pool. The library has one pool, "TVPOOL",
// whose objects are the chunks of long texts. The page and slot layout is
// documented at the top of pool.cpp.
#pragma once

#include <cstddef>

namespace zepa {

struct POOL;

// Object size of "TVPOOL": one long-text chunk (LD_TEXT of q7zepa32.h). The
// chunk is 60 bytes with 32-bit pointers and 80 with 64-bit ones; the long
// texts static_assert that it fits.
constexpr size_t POOL_TV_OBJECT_SIZE = 80;

POOL* pool_tv();  // the library's pool "TVPOOL" (object size POOL_TV_OBJECT_SIZE)

// An object, or null (no memory, or a damaged guard: then the fatal box).
void* pool_get(POOL* pool, const char* caller_tag);
// 0, or -1 when the object's end guard is damaged, the object is not a slot
// of this pool, or it is already free (the object then stays out).
int pool_put(POOL* pool, void* object, const char* caller_tag);
int pool_new_page(POOL* pool, const char* caller_tag);
void pool_free_all();                  // last library detach
// Loads the pool's eight texts (messages 0..7 of "q7upm") once; a text that
// cannot be read stays "Q7MA: MSG IS ABSENT". Every pool operation calls it.
void pool_message();
size_t pool_in_use(const POOL* pool);  // objects handed out
size_t pool_pages(const POOL* pool);

}  // namespace zepa
