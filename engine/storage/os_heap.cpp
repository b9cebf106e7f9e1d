// Private heap of the OS layer (placeholder).
#include <cstdlib>

#include "storage/os_layer.h"

namespace zepa {

// Blocks come zeroed from calloc and return through free; a zero count or size becomes 1, and the
// tracking calls always answer 0.
void os_heap_create() {}
void os_heap_destroy() {}
void* os_zalloc(size_t size) { return std::calloc(1, size ? size : 1); }
void* os_calloc(size_t count, size_t size) { return std::calloc(count ? count : 1, size ? size : 1); }
void os_free(void* p) { std::free(p); }
int os_track_switch(int) { return 0; }
int os_free_tracked(int) { return 0; }
int os_free_tracked_all() { return 0; }

}  // namespace zepa
