/*
 * Plain arithmetic on option text, counts and result codes, with no state between calls.
 */
#include "common/tool_options.h"

namespace zepa::tools {

int block_size_option(const std::string& arg) {
    const char n = arg.size() > 2 ? arg[2] : 0;
    return n == '1' ? 1024 : n == '4' ? 4096 : n == '8' ? 8192 : 2048;
}

int progress_percent(int64_t count, int64_t total) {
    if (count >= total) return 100;
    // Halving both keeps the ratio: 300000 of 400000 becomes 150000 of 200000, which is 75.
    while (total > 200000) {
        total /= 2;
        count /= 2;
    }
    if (total <= 0) return 0;
    const int64_t p = count * 100 / total;
    return p < 0 ? 0 : (p > 99 ? 99 : static_cast<int>(p));
}

int tool_exit_status(int code) {
    if (code == 0) return 0;
    if (code > 255) return 255;
    if (code > 0) return code;
    // -1 gives 255; -256 has a zero low byte, which would look like success, so it gives 255 too.
    const int low = static_cast<int>(static_cast<unsigned>(code) & 0xFFu);
    return low == 0 ? 255 : low;
}

}  // namespace zepa::tools
