// The cost of one write and flush on this machine, measured where the
// stores live: a page written in place and flushed (fdatasync), many times.
// A commit that needs four ordered flushes cannot beat four of these.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "report_table.h"

namespace bench {

void print_flush_floor(const BenchConfig& c) {
    const std::string path = c.dir + "/flush-floor";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    std::vector<unsigned char> page(static_cast<size_t>(c.page_size), 0x5A);
    // The page exists on disk first: the timed flushes carry data only.
    bool ok = ::pwrite(fd, page.data(), page.size(), 0) == static_cast<ssize_t>(page.size()) && ::fsync(fd) == 0;
    constexpr int kRounds = 200;
    const auto t = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds && ok; ++i) {
        page[0] = static_cast<unsigned char>(i);
        ok = ::pwrite(fd, page.data(), page.size(), 0) == static_cast<ssize_t>(page.size()) && ::fdatasync(fd) == 0;
    }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count() / kRounds;
    ::close(fd);
    ::unlink(path.c_str());
    if (!ok) return;
    std::printf("One write and flush of a %d-byte page here: %.0f us; four ordered ones: %.0f us, at most %.0f\n"
                "single-change commits/s for a commit that needs four flushes.\n\n",
                c.page_size, us, 4 * us, 1e6 / (4 * us));
}

}  // namespace bench
