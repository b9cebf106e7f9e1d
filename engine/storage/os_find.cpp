// Directory search of the OS layer (placeholder).
#include "storage/os_layer.h"

namespace zepa {

int os_find_first(const char*, OS_FIND*) { return -1; }
int os_find_next(OS_FIND*) { return -1; }
void os_find_close(OS_FIND*) {}

}  // namespace zepa
