/*
 * Copies a stream from a source to a target buffer by buffer and removes the target again if any
 * step on the way fails. copy_all sees only the two interfaces; the local classes implement them
 * on file descriptors. While a local target is being written its path stands in a static buffer
 * shared with the signal handler, which deletes the file and exits. keep() or remove() clears that
 * path, so a later break cannot delete a finished copy. Breaks are handled this way only once
 * catch_breaks has run.
 */
#include "fcopy_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace zepa::fcopy {

volatile std::sig_atomic_t g_break = 0;

namespace {

// The local target being written, which a break deletes at once: a read
// that blocks (a pipe, a slow device) would otherwise never see the flag.
char g_partial_target[4096];

// Uses only unlink, write and _exit, which are allowed in a signal handler. With no path
// registered it just sets the flag, and the loops end on it.
void on_break(int) {
    g_break = 1;
    if (g_partial_target[0] != 0) {
        ::unlink(g_partial_target);
        static const char text[] = "\nUser break\n";
        if (::write(STDOUT_FILENO, text, sizeof text - 1) < 0) {
        }
        _exit(-FCOPY_USER_BREAK);
    }
}

// Signals stay blocked during the change, so the handler cannot see a half-written path. An empty
// path switches the deletion off, and so does one that does not fit the buffer.
void register_partial(const std::string& path) {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    if (path.size() < sizeof g_partial_target) std::memcpy(g_partial_target, path.c_str(), path.size() + 1);
    else g_partial_target[0] = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

class LocalSource : public CopySource {
public:
    explicit LocalSource(int fd) : fd_(fd) {}
    ~LocalSource() override { close(); }
    // Fills the buffer as far as the input goes: a pipe may deliver less per call, and copy_all
    // takes a short count for the end.
    int read(uint8_t* buf, int size) override {
        int got = 0;
        while (got < size) {
            const ssize_t n = ::read(fd_, buf + got, static_cast<size_t>(size - got));
            if (n < 0 && errno == EINTR && !g_break) continue;
            if (n < 0) return g_break ? FCOPY_USER_BREAK : -111;
            if (n == 0) break;
            got += static_cast<int>(n);
        }
        return got;
    }
    int close() override {
        if (fd_ < 0) return 0;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : -107;
    }

private:
    int fd_;
};

class LocalTarget : public CopyTarget {
public:
    LocalTarget(int fd, std::string path) : fd_(fd), path_(std::move(path)) { register_partial(path_); }
    ~LocalTarget() override {
        close();
        register_partial("");
    }
    // An error shows only as a count below size, which copy_all turns into FCOPY_SHORT_WRITE.
    int write(const uint8_t* buf, int size) override {
        int put = 0;
        while (put < size) {
            const ssize_t n = ::write(fd_, buf + put, static_cast<size_t>(size - put));
            if (n < 0 && errno == EINTR && !g_break) continue;
            if (n <= 0) break;
            put += static_cast<int>(n);
        }
        return put;
    }
    int close() override {
        if (fd_ < 0) return 0;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : -107;
    }
    int remove() override {
        close();
        register_partial("");
        return ::unlink(path_.c_str()) == 0 ? 0 : -108;
    }
    void keep() override { register_partial(""); }

private:
    int fd_;
    std::string path_;
};

}  // namespace

std::unique_ptr<CopySource> open_local_source(const std::string& path, int* err) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = errno == ENOENT ? -102 : -104;
        return nullptr;
    }
    return std::make_unique<LocalSource>(fd);
}

std::unique_ptr<CopyTarget> create_local_target(const std::string& path, int* err) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        *err = -103;
        return nullptr;
    }
    return std::make_unique<LocalTarget>(fd, path);
}

void catch_breaks() {
    struct sigaction sa = {};
    sa.sa_handler = on_break;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a blocked read or write returns at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

int copy_all(CopySource& src, CopyTarget& dst, std::FILE* console) {
    std::unique_ptr<uint8_t[]> heap(new (std::nothrow) uint8_t[FCOPY_BUFFER]);
    uint8_t small[FCOPY_SMALL_BUFFER];
    uint8_t* buf = heap ? heap.get() : small;
    const int size = heap ? FCOPY_BUFFER : FCOPY_SMALL_BUFFER;
    int rc = 0;
    for (;;) {
        const int n = src.read(buf, size);
        if (n < 0) {
            rc = n;
            break;
        }
        const int w = dst.write(buf, n);
        if (w < 0 || w != n) {
            rc = w < 0 ? w : FCOPY_SHORT_WRITE;
            break;
        }
        if (g_break) {
            rc = FCOPY_USER_BREAK;
            break;
        }
        std::fputc('.', console);
        if (n < size) {
            std::fputs(" OK\n", console);
            break;
        }
    }
    // Closing can still report a failed write, so it comes before the choice between remove and
    // keep. An earlier error keeps its code.
    const int closed = dst.close();
    if (rc == 0 && closed != 0) rc = closed;
    if (rc != 0) dst.remove();
    else dst.keep();
    src.close();
    return rc;
}

}  // namespace zepa::fcopy
