// The crash simulator (crash_sim.h). It forwards every call to the POSIX
// table and keeps, per file name, the durable image and the writes and cuts
// that no flush has made durable yet.
#include "crash_sim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <utility>

#include "os_file_ops.h"

namespace zepa::testing {

namespace {

// Tearing works on file offsets that are multiples of this size, not on pieces counted from the
// start of a write.
constexpr long long kSector = 512;

// One change that no flush has covered yet. A cut leaves bytes empty and uses offset as the new
// length.
struct Pending {
    bool cut;
    long long offset;  // a write's offset, or a cut's new length
    std::vector<char> bytes;
};

// An entry with exists false is kept as a marker, so that writing the image removes that name from
// the directory.
struct FileModel {
    bool exists = true;
    std::vector<char> disk;  // what the disk holds for sure
    std::vector<Pending> pending;
};

struct Image {
    bool exists;
    std::vector<char> bytes;
};

const OsFileOps& real() { return os_posix_file_ops(); }

// Replays one change in full. Growth fills with zeros: on 10 bytes of content, a 4-byte write at
// offset 20 gives 24 bytes with 10 to 19 zero. The resize must come before the copy, which needs
// the room.
void apply_whole(std::vector<char>& content, const Pending& p) {
    if (p.cut) {
        content.resize(static_cast<size_t>(p.offset), 0);
        return;
    }
    const size_t end = static_cast<size_t>(p.offset) + p.bytes.size();
    if (content.size() < end) content.resize(end, 0);
    std::copy(p.bytes.begin(), p.bytes.end(), content.begin() + p.offset);
}

}  // namespace

struct CrashSim::Model {
    std::mutex mutex;
    const OsFileOps* previous = nullptr;
    int crash_at = 0;
    std::mt19937 rng;
    bool tear = false;
    int events = 0;
    bool crashed = false;
    int fail_flush_nth = 0;
    int flush_calls = 0;
    std::map<std::string, FileModel> files;
    std::map<int, std::string> fds;
    std::map<std::string, Image> image;
    std::function<void()> on_crash;

    bool coin() { return (rng() & 1u) != 0; }

    // A kept write, with its sectors and the size extension torn when
    // tearing is on.
    void apply_torn(std::vector<char>& content, const Pending& p) {
        if (p.cut || !tear) {
            apply_whole(content, p);
            return;
        }
        const long long begin = p.offset;
        const long long end = p.offset + static_cast<long long>(p.bytes.size());
        // The new length may be lost independently of the data. With 600 bytes of content and a
        // 1,000-byte write at offset 500, losing this toss keeps the size at 600: the sector at 0
        // can still change bytes 500 to 511, the one at 512 only bytes up to 599, and the one at
        // 1024 nothing.
        if (static_cast<long long>(content.size()) < end && coin()) content.resize(static_cast<size_t>(end), 0);
        const long long size = static_cast<long long>(content.size());
        for (long long s = begin - begin % kSector; s < end; s += kSector) {
            if (!coin()) continue;
            const long long from = std::max(s, begin);
            const long long to = std::min({s + kSector, end, size});
            for (long long i = from; i < to; ++i) content[static_cast<size_t>(i)] = p.bytes[static_cast<size_t>(i - begin)];
        }
    }

    // Builds the state a crash could leave: the durable bytes plus a random subset of the pending
    // changes. A later change can survive while an earlier one is lost, but those kept are applied
    // in call order. Files are visited in name order, so the same seed and the same calls give the
    // same image.
    void take_image() {
        image.clear();
        for (const auto& [name, file] : files) {
            Image img{file.exists, file.disk};
            if (file.exists) {
                for (const Pending& p : file.pending) {
                    if (coin()) apply_torn(img.bytes, p);
                }
            }
            image[name] = std::move(img);
        }
        crashed = true;
    }

    // Runs before the real operation, with the mutex held, so the operation about to start is not
    // in the image. Counting starts at 1, so a crash_at of 0 never matches and the run only
    // counts. The callback must not call the installed file operations or the simulator's locking
    // methods, as the mutex is not recursive.
    void event() {
        ++events;
        if (crashed || events != crash_at) return;
        take_image();
        if (on_crash) {
            write_image();
            on_crash();
        }
    }

    void write_image() {
        for (const auto& [name, img] : image) {
            if (!img.exists) {
                ::unlink(name.c_str());
                continue;
            }
            // Uses the system calls directly: going through the installed table would count new
            // events and lock the mutex already held.
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) continue;
            size_t done = 0;
            while (done < img.bytes.size()) {
                const ssize_t n = ::write(fd, img.bytes.data() + done, img.bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ::close(fd);
        }
    }

    // Descriptors opened on the same path share one model; a descriptor not opened through this
    // table gives null.
    FileModel* file_of(int fd) {
        auto it = fds.find(fd);
        if (it == fds.end()) return nullptr;
        return &files[it->second];
    }
};

namespace {

CrashSim::Model* g_model = nullptr;

int c_open(const char* path, int oflags, mode_t mode) {
    std::lock_guard<std::mutex> lock(g_model->mutex);
    const int fd = real().open(path, oflags, mode);
    if (fd < 0) return fd;
    g_model->fds[fd] = path;
    auto it = g_model->files.find(path);
    // A known file keeps its model when reopened, so closing and opening it does not make its
    // unflushed writes durable.
    if (it == g_model->files.end() || !it->second.exists) {
        // A file seen for the first time is durable as it stands.
        FileModel m;
        struct stat st {};
        if (real().fstat(fd, &st) == 0 && st.st_size > 0) {
            m.disk.resize(static_cast<size_t>(st.st_size));
            const ssize_t n = real().pread(fd, m.disk.data(), m.disk.size(), 0);
            m.disk.resize(n > 0 ? static_cast<size_t>(n) : 0);
        }
        g_model->files[path] = std::move(m);
    }
    return fd;
}

int c_close(int fd) {
    std::lock_guard<std::mutex> lock(g_model->mutex);
    g_model->fds.erase(fd);
    return real().close(fd);
}

ssize_t c_pread(int fd, void* buf, size_t count, off_t offset) { return real().pread(fd, buf, count, offset); }

ssize_t c_pwrite(int fd, const void* buf, size_t count, off_t offset) {
    std::lock_guard<std::mutex> lock(g_model->mutex);
    g_model->event();
    const ssize_t n = real().pwrite(fd, buf, count, offset);
    // Only the n bytes really written are recorded, which may be fewer than count.
    if (n > 0) {
        if (FileModel* m = g_model->file_of(fd)) {
            const char* p = static_cast<const char*>(buf);
            m->pending.push_back({false, static_cast<long long>(offset), std::vector<char>(p, p + n)});
        }
    }
    return n;
}

int flush_with(int (*call)(int), int fd) {
    std::lock_guard<std::mutex> lock(g_model->mutex);
    // Counted before the flush takes effect, so a crash here can still lose everything pending.
    g_model->event();
    FileModel* m = g_model->file_of(fd);
    // Calls are counted only while a failure is armed. With 2, the first flush succeeds, the
    // second fails and disarms the failure.
    if (g_model->fail_flush_nth > 0 && ++g_model->flush_calls == g_model->fail_flush_nth) {
        // Linux marks the pages of a failed write-back clean: they stay
        // readable but never reach the disk, and the next flush succeeds.
        g_model->fail_flush_nth = 0;
        if (m != nullptr) m->pending.clear();
        errno = EIO;
        return -1;
    }
    const int rc = call(fd);
    if (rc == 0 && m != nullptr) {
        // A successful flush applies every pending change whole and in order; tearing concerns
        // unflushed writes only.
        for (const Pending& p : m->pending) apply_whole(m->disk, p);
        m->pending.clear();
    }
    return rc;
}

int c_fdatasync(int fd) { return flush_with(real().fdatasync, fd); }
int c_fsync(int fd) { return flush_with(real().fsync, fd); }

int c_ftruncate(int fd, off_t length) {
    std::lock_guard<std::mutex> lock(g_model->mutex);
    g_model->event();
    const int rc = real().ftruncate(fd, length);
    if (rc == 0) {
        // The cut is already visible to reads but can still be missing from the image until a
        // flush.
        if (FileModel* m = g_model->file_of(fd)) m->pending.push_back({true, static_cast<long long>(length), {}});
    }
    return rc;
}

int c_fstat(int fd, struct stat* st) { return real().fstat(fd, st); }
int c_flock(int fd, int operation) { return real().flock(fd, operation); }

int c_rename(const char* from, const char* to) {
    std::lock_guard<std::mutex> lock(g_model->mutex);
    const int rc = real().rename_noreplace(from, to);
    if (rc == 0) {
        auto it = g_model->files.find(from);
        if (it != g_model->files.end()) {
            // The pending changes move along with the durable bytes: a rename does not flush the
            // contents. The rename itself is not an event and holds in the image at once.
            g_model->files[to] = it->second;
            it->second = FileModel{false, {}, {}};
        }
    }
    return rc;
}

int c_unlink(const char* path) {
    std::lock_guard<std::mutex> lock(g_model->mutex);
    const int rc = real().unlink(path);
    if (rc == 0) g_model->files[path] = FileModel{false, {}, {}};
    return rc;
}

int c_sync_dir(const char* dir) { return real().sync_dir(dir); }

const OsFileOps kCrashOps{
    c_open, c_close, c_pread, c_pwrite, c_fdatasync, c_fsync, c_ftruncate,
    c_fstat, c_flock, c_rename, c_unlink, c_sync_dir,
};

}  // namespace

CrashSim::CrashSim(int crash_at, uint32_t seed, bool tear) : model_(new Model) {
    model_->crash_at = crash_at;
    model_->rng.seed(seed);
    model_->tear = tear;
    // Must be set before the table is installed, because the replacement functions use it without
    // a check. This single pointer allows one live simulator at a time.
    g_model = model_;
    model_->previous = os_install_file_ops(&kCrashOps);
}

CrashSim::~CrashSim() {
    os_install_file_ops(model_->previous);
    g_model = nullptr;
    delete model_;
}

void CrashSim::fail_flush_linux(int n) {
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->fail_flush_nth = n;
    // Restarting the count makes n relative to this call.
    model_->flush_calls = 0;
}

int CrashSim::events() const {
    std::lock_guard<std::mutex> lock(model_->mutex);
    return model_->events;
}

bool CrashSim::crashed() const {
    std::lock_guard<std::mutex> lock(model_->mutex);
    return model_->crashed;
}

void CrashSim::write_image() {
    std::lock_guard<std::mutex> lock(model_->mutex);
    // Without a crash so far, the image is taken now. This also sets crashed, so later calls write
    // the same image again.
    if (!model_->crashed) model_->take_image();
    model_->write_image();
}

int crash_sweep_scale() {
    const char* s = std::getenv("ZEPA_CRASH_SCALE");
    const int n = s != nullptr ? std::atoi(s) : 1;
    // An unset, non-numeric, zero or negative setting gives 1.
    return n > 0 ? n : 1;
}

void CrashSim::on_crash(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->on_crash = std::move(call);
}

}  // namespace zepa::testing
