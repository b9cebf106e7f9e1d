// Running Q7COPY's file list: deciding for each entry whether to copy,
// update, freshen, move or delete, and copying the data.
//
// A stopped copy must never leave a destination that looks complete to the
// next update run. So a copy from the start first cuts the destination to
// length 0, and after every block the destination gets the source's time
// again: whenever the run stops, the destination has the source's time and
// is shorter than the source, which the next update or fresh run resumes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "dcopy.h"
#include "paths.h"
#include "text_out.h"

namespace q7copy {

namespace {

constexpr size_t kBigBlock = 53248;  // below verbose level 3
constexpr size_t kSmallBlock = 1024;  // at level 3 and above, with progress dots

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    Fd& operator=(int fd) {
        close();
        fd_ = fd;
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A file's last-write time at the 2-second resolution of a DOS time.
long long file_time(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return 0;
    const long long t = static_cast<long long>(st.st_mtime);
    return t - (((t % 2) + 2) % 2);
}

long long file_size(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

bool set_time(int fd, long long when) {
    const struct timespec t[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(when), 0}};
    return futimens(fd, t) == 0;
}

// Reads until `n` bytes or the end of the file; -1 on an error.
ssize_t read_block(int fd, char* buf, size_t n, long long offset) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, buf + got, n - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

bool write_block(int fd, const char* buf, size_t n, long long offset) {
    size_t put = 0;
    while (put < n) {
        const ssize_t w = pwrite(fd, buf + put, n - put, static_cast<off_t>(offset) + static_cast<off_t>(put));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        put += static_cast<size_t>(w);
    }
    return true;
}

int percent_done(long long offset, long long length) {
    if (length <= 0) return 100;
    if (length > 1048576) return static_cast<int>((offset / 100) * 100 / (length / 100));
    return static_cast<int>(offset * 100 / length);
}

bool in_range(const DCOPY_OPTIONS& opt, long long t) {
    if (opt.after_set && !(t > static_cast<long long>(opt.after.to_time()))) return false;
    if (opt.before_set && !(t < static_cast<long long>(opt.before.to_time()))) return false;
    return true;
}

// Copies the source to the destination from `offset` and gives the
// destination the time `when`.
int dcopy_data(const Dcopy& run, int src, int dst, long long offset, long long when) {
    const size_t block = run.opt.verbose < 3 ? kBigBlock : kSmallBlock;
    const long long length = file_size(src);
    const bool flush = run.opt.flush;
    if (offset == 0) {
        if (ftruncate(dst, 0) != 0) return run.error(DCOPY_WRITE_ERROR, "Write Error");
        set_time(dst, when);
        if (flush) fsync(dst);
    }
    std::vector<char> buf(block);
    long long pos = offset;
    int tenths = 0;
    for (;;) {
        const ssize_t n = read_block(src, buf.data(), block, pos);
        if (n < 0) {
            // What was copied stays, with the source's time, to be resumed.
            if (ftruncate(dst, static_cast<off_t>(pos)) == 0) set_time(dst, when);
            return run.error(DCOPY_READ_ERROR, "Read Error");
        }
        if (!write_block(dst, buf.data(), static_cast<size_t>(n), pos)) return run.error(DCOPY_WRITE_ERROR, "Write Error");
        pos += n;
        set_time(dst, when);
        if (flush && fsync(dst) != 0) return run.error(DCOPY_WRITE_ERROR, "Write Error");
        if (run.opt.verbose >= 3) {
            for (const int target = percent_done(pos, length) / 10; tenths < target; ++tenths) run.say(3, ".");
        }
        if (static_cast<size_t>(n) < block) break;
    }
    if (ftruncate(dst, static_cast<off_t>(pos)) != 0 || !set_time(dst, when))
        return run.error(DCOPY_WRITE_ERROR, "Write Error");
    if (flush && fsync(dst) != 0) return run.error(DCOPY_WRITE_ERROR, "Write Error");
    return DCOPY_OK;
}

bool is_absolute(const std::string& name) { return !name.empty() && name[0] == '/'; }

std::string full(const std::string& name) {
    const auto f = zepa::utils::full_path(name);
    return f ? *f : name;
}

struct Entry {
    std::string src, dst;
};

// What happens to one entry: skipped with a reason, or copied from an offset.
struct Decision {
    const char* skip = nullptr;
    long long offset = 0;
};

Decision decide_existing(int src, int dst, long long src_time, long long dst_time) {
    if (src_time > dst_time) return {};
    const long long have = file_size(dst);
    if (src_time == dst_time && have < file_size(src)) return {nullptr, have};
    return {"source same or older", 0};
}

int dcopy_one(Dcopy& run, const std::string& entry, int& count) {
    const DCOPY_OPTIONS& opt = run.opt;
    const size_t blank = entry.find(' ');
    const std::string src_name = entry.substr(0, blank);
    const std::string dst_name = blank == std::string::npos ? src_name : entry.substr(blank + 1);
    Entry e{full(is_absolute(src_name) ? src_name : run.src_dir + src_name),
            full(is_absolute(dst_name) ? dst_name : run.dst_dir + dst_name)};

    // Also by device and inode: a link or another spelling of the source
    // would otherwise be truncated before it is read. Under -M -0 too: the
    // "delete what would be copied" would delete the only copy.
    if ((!opt.no_copy || opt.move) && zepa::utils::same_file(e.src, e.dst))
        return run.error(DCOPY_SAME_FILE, "Source = Destination: ", e.src);

    const char* word = opt.mode == 'c' ? "Copy" : opt.mode == 'f' ? "Fresh" : "Update";
    auto skip = [&](const char* reason) -> int {
        run.say(4, zepa::utils::strf("Skip %s '%s' to '%s' -- %s\n", word, e.src.c_str(), e.dst.c_str(), reason));
        return DCOPY_OK;
    };
    Fd src, dst;
    auto open_source = [&]() -> int {
        src = open(e.src.c_str(), O_RDONLY | O_CLOEXEC);
        if (src.ok()) return DCOPY_OK;
        if (opt.must_exist) return run.error(DCOPY_CANT_OPEN, "Can't open source file: ", e.src);
        return -1;
    };
    auto create_dest = [&]() -> int {
        dst = open(e.dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return dst.ok() ? DCOPY_OK : run.error(DCOPY_CANT_CREATE, "Can't create file: ", e.dst);
    };

    long long src_time = 0;
    long long offset = 0;
    if (opt.mode == 'f') {
        dst = open(e.dst.c_str(), O_RDWR | O_CLOEXEC);
        if (!dst.ok()) return skip("can't open destination");
        const long long dst_time = file_time(dst.get());
        if (!in_range(opt, dst_time)) return skip("out of date range");
        if (const int rc = open_source()) return rc < 0 ? skip("can't open source file") : rc;
        src_time = file_time(src.get());
        const Decision d = decide_existing(src.get(), dst.get(), src_time, dst_time);
        if (d.skip) return skip(d.skip);
        offset = d.offset;
    } else {
        if (const int rc = open_source()) return rc < 0 ? skip("can't open source file") : rc;
        src_time = file_time(src.get());
        if (!in_range(opt, src_time)) return skip("out of date range");
        if (opt.mode == 'c') {
            if (!opt.no_copy)
                if (const int rc = create_dest()) return rc;
        } else {
            dst = open(e.dst.c_str(), O_RDWR | O_CLOEXEC);
            if (dst.ok()) {
                const Decision d = decide_existing(src.get(), dst.get(), src_time, file_time(dst.get()));
                if (d.skip) return skip(d.skip);
                offset = d.offset;
            } else if (!opt.no_copy) {
                if (const int rc = create_dest()) return rc;
            }
        }
    }

    const char* report = opt.move ? (opt.no_copy ? "Delete" : "Move") : word;
    std::string line = zepa::utils::strf("%s: %s", report, e.src.c_str());
    if (!(opt.move && opt.no_copy)) line += "\t--> " + e.dst;
    run.say(2, line);
    ++count;
    if (!opt.no_copy) {
        const int rc = dcopy_data(run, src.get(), dst.get(), offset, src_time);
        if (rc == DCOPY_WRITE_ERROR) {
            dst.close();
            unlink(e.dst.c_str());
        }
        if (rc) return rc;
    }
    run.say(2, "\n");
    if (opt.move) {
        src.close();
        unlink(e.src.c_str());
    }
    return DCOPY_OK;
}

}  // namespace

int dcopy_run(Dcopy& run) {
    int count = 0;
    for (const auto& entry : run.list) {
        int rc = DCOPY_OK;
        if (!entry.empty() && entry[0] == kSwitchSource)
            run.src_dir = entry.substr(1);
        else if (!entry.empty() && entry[0] == kSwitchDest)
            run.dst_dir = entry.substr(1);
        else
            rc = dcopy_one(run, entry, count);
        if (rc) return rc;
    }
    const char* done = run.opt.move ? (run.opt.no_copy ? "delet" : "mov") : "copi";
    run.say(3, zepa::utils::strf("\n%d files %sed\n", count, done));
    return DCOPY_OK;
}

}  // namespace q7copy
