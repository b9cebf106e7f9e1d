// Process, drives and time of the OS layer (placeholder).
#include "storage/os_layer.h"

namespace zepa {

// Gives fixed answers without asking the system and keeps no state between calls. Drive 2 is
// current, the clock and the ticks stay at 0, and os_errno_msg hands back its argument. Only
// os_time writes through its pointer, resetting the whole structure.
const char* os_progname(char*) { return ""; }
const char* os_getenv(const char*, char*, int) { return nullptr; }
int os_drive_cwd(char*, int) { return -1; }
int os_cwd(int, char*) { return -1; }
int os_get_drive() { return 2; }
int os_set_drive(int) { return 26; }
int os_drive_type(int) { return -1; }
int64_t os_disk_free_bytes(int) { return -1; }
int os_disk_free(const char*, int) { return -1; }
int os_fits_disk(const char*) { return -1; }
int os_drive_list(char*, int, int) { return -1; }
int os_errno_msg(int kind) { return kind; }
void os_time(OS_TIME* t) { *t = OS_TIME{}; }
int os_set_time(const OS_TIME*) { return -1; }
void os_sleep(double) {}
uint32_t os_ticks() { return 0; }
int os_mem_budget() { return 1 << 20; }
OsClock os_set_clock(OsClock) { return nullptr; }
int64_t os_now() { return 0; }

}  // namespace zepa
