// The tagged allocator of the console programs: every block is allocated and
// given back with a category and an owner (TALLOC_TAG, either may be null),
// the live blocks are counted, and a failed allocation is reported with its
// tag on channel "DEBUG".
#pragma once

#include <cstddef>

namespace zepa {

// A zeroed block, or null (reported).
void* talloc_alloc(size_t size, const char* category, const char* owner);
int talloc_free(void* block, const char* category, const char* owner);  // 0
long talloc_live();

// The memory underneath (null: os_calloc and os_free of the OS layer), so
// that a failure can be brought about on purpose.
struct TallocOps {
    void* (*calloc)(size_t count, size_t size);
    void (*free)(void* p);
};
void talloc_set_ops(const TallocOps* ops);

}  // namespace zepa
