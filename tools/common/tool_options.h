// Small rules that several console tools share: the block-size option and
// the percentage of their progress lines.
#pragma once

#include <cstdint>
#include <string>

namespace zepa::tools {

// "-s1", "-s4", "-s8" give 1024, 4096, 8192; "-s" with anything else 2048.
int block_size_option(const std::string& arg);

// count out of total as 0..99, and 100 when done; both numbers are halved
// while the total exceeds 200000, so that the product never overflows.
int progress_percent(int64_t count, int64_t total);

}  // namespace zepa::tools
