// Small rules that several console tools share: the block-size option, the
// percentage of their progress lines and the process exit status.
#pragma once

#include <cstdint>
#include <string>

namespace zepa::tools {

// "-s1", "-s4", "-s8" give 1024, 4096, 8192; "-s" with anything else 2048.
int block_size_option(const std::string& arg);

// count out of total as 0..99, and 100 when done; both numbers are halved
// while the total exceeds 200000, so that the product never overflows.
int progress_percent(int64_t count, int64_t total);

// The exit status for a tool's result code, which the process keeps in 8
// bits: a code above 255 gives 255, a negative code k gives 256 + k (mod
// 256), and no code but 0 ever gives 0. The tool prints the full code.
int tool_exit_status(int code);

}  // namespace zepa::tools
