// The cost of one write and flush on this machine, measured where the
// stores live: a page written in place and flushed (fdatasync), many times.
// A commit that needs four ordered flushes cannot beat four of these.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "workloads.h"

namespace bench {

double flush_floor_us(const std::string& dir, int page_size) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const std::string path = dir + "/flush-floor";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return kNaN;
    std::vector<unsigned char> page(static_cast<size_t>(page_size), 0x5A);
    // The page exists on disk first: the timed flushes carry data only.
    bool ok = ::pwrite(fd, page.data(), page.size(), 0) == static_cast<ssize_t>(page.size()) && ::fsync(fd) == 0;
    constexpr int kRounds = 100;
    const auto t = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds && ok; ++i) {
        page[0] = static_cast<unsigned char>(i);
        ok = ::pwrite(fd, page.data(), page.size(), 0) == static_cast<ssize_t>(page.size()) && ::fdatasync(fd) == 0;
    }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count() / kRounds;
    ::close(fd);
    ::unlink(path.c_str());
    return ok ? us : kNaN;
}

}  // namespace bench
