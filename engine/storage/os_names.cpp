// Names and the search path of the OS layer (placeholder).
#include "storage/os_layer.h"

namespace zepa {

int os_search_open(const char*, int, char*, bool) { return OS_EOPEN; }
int os_search_mode(int) { return 0; }
int os_split_path(const char*, char*, char*, char*, char*) { return -1; }
int os_make_path(char*, const char*, const char*, const char*, const char*) { return -1; }

}  // namespace zepa
