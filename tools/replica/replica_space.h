// The space rule: a copy needs room for one and a half times the source.
#pragma once

#include <cstdint>
#include <string>

namespace zepa::replica {

// True when `free_kb` is below `size_kb` * 3 / 2 (integer arithmetic).
bool replica_space_short(int64_t free_kb, int64_t size_kb);

// Free space of the file system holding `dir` in KB, or -1.
int64_t replica_free_kb(const std::string& dir);
// The size of `file` in KB (rounded up), or -1.
int64_t replica_size_kb(const std::string& file);

// Asks whether to go on ("Available space ..."), reads one key: 'Y', 'y'
// or the same key of the Russian layout (0x8D, 0xAD) print "Y" and give
// true; any other key (end of input too) prints "N" and gives false.
bool replica_ask_space(int64_t size_kb, int64_t free_kb);

}  // namespace zepa::replica
