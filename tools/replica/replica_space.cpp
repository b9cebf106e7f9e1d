/*
 * Measures the free space and the source in whole kilobytes, compares the two numbers, and puts
 * the decision to the operator with one key.
 */
#include "replica_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>

#include "con_io.h"

namespace zepa::replica {

bool replica_space_short(int64_t free_kb, int64_t size_kb) { return free_kb < size_kb * 3 / 2; }

int64_t replica_free_kb(const std::string& dir) {
    struct statvfs s;
    if (statvfs(dir.c_str(), &s) != 0) return -1;
    return static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize) / 1024;
}

int64_t replica_size_kb(const std::string& file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return -1;
    // 10000 bytes give 11023 / 1024 = 10 KB; an empty file gives 0.
    return (static_cast<int64_t>(st.st_size) + 1023) / 1024;
}

bool replica_ask_space(int64_t size_kb, int64_t free_kb) {
    std::printf("\nAvailable space : %ldK\nAvailable space : %ldK\nIf you want to proceed Replica press \"Y\" ",
                static_cast<long>(size_kb), static_cast<long>(free_kb));
    // The prompt ends without a newline, so it is flushed before the wait for a key.
    std::fflush(stdout);
    const int key = con_getkey(0) & 0xFF;
    const bool yes = key == 'Y' || key == 'y' || key == 0x8D || key == 0xAD;
    std::printf(yes ? "Y\n" : "N\n");
    return yes;
}

}  // namespace zepa::replica
