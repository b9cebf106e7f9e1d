// The fault-injecting file table (fault_fs.h). It forwards every call to the
// POSIX table, after deciding whether the call fails, and keeps:
// - per descriptor, the name it was opened under and the file's identity;
// - an undo log of every write and cut not yet made durable by a flush of the
//   same file, with the bytes and the size they replaced;
// - per file, a private read-write descriptor used only to apply the undo log
//   (it holds no lock, so it never disturbs the share modes under test).
#include "fault_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "os_file_ops.h"

namespace zepa::testing {

namespace {

using FileId = std::pair<dev_t, ino_t>;

struct Rule {
    int nth = 0;         // fail the nth call from when the rule was set (0: none)
    bool from = false;   // and every call after it
    int error = EIO;
    int calls = 0;       // calls since the rule was set
};

struct Undo {
    FileId file;
    long long offset;
    std::vector<char> old_bytes;  // what lay at offset before
    long long old_size;
};

constexpr int kOps = 8;

}  // namespace

struct FaultFs::State {
    std::mutex mutex;
    const OsFileOps* previous = nullptr;
    Rule rules[kOps];
    int done[kOps] = {};
    std::vector<FsEvent> journal;
    std::map<int, std::pair<std::string, FileId>> open_files;
    std::map<FileId, int> restore_fd;
    std::vector<Undo> undo;
    int short_nth = 0;  // the write that comes up short (0: none)
    int short_calls = 0;
};

namespace {

FaultFs::State* g_state = nullptr;  // the innermost live FaultFs
std::mutex g_install_mutex;

std::vector<FaultFs::State*>& g_state_stack() {
    static std::vector<FaultFs::State*> stack;
    return stack;
}

const OsFileOps& real() { return os_posix_file_ops(); }

// True when this call of `op` is to fail; sets errno then.
bool should_fail(FaultOp op) {
    Rule& r = g_state->rules[static_cast<int>(op)];
    if (r.nth == 0) return false;
    ++r.calls;
    bool hit = r.from ? r.calls >= r.nth : r.calls == r.nth;
    if (!hit) return false;
    if (!r.from) r.nth = 0;
    errno = r.error;
    return true;
}

void succeeded(FaultOp op) { ++g_state->done[static_cast<int>(op)]; }

bool identify(int fd, FileId& id) {
    struct stat st {};
    if (real().fstat(fd, &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

std::string name_of(int fd) {
    auto it = g_state->open_files.find(fd);
    return it == g_state->open_files.end() ? std::string() : it->second.first;
}

// Records what a change of [offset, offset + length) and of the size will
// destroy, so power_loss() can put it back.
void remember(int fd, long long offset, long long length) {
    FileId id;
    if (!identify(fd, id)) return;
    struct stat st {};
    real().fstat(fd, &st);
    Undo u{id, offset, {}, static_cast<long long>(st.st_size)};
    long long end = std::min<long long>(offset + length, st.st_size);
    if (end > offset) {
        u.old_bytes.resize(static_cast<size_t>(end - offset));
        ssize_t n = real().pread(fd, u.old_bytes.data(), u.old_bytes.size(), offset);
        u.old_bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    g_state->undo.push_back(std::move(u));
}

void made_durable(int fd) {
    FileId id;
    if (!identify(fd, id)) return;
    auto& undo = g_state->undo;
    undo.erase(std::remove_if(undo.begin(), undo.end(), [&](const Undo& u) { return u.file == id; }), undo.end());
}

int f_open(const char* path, int oflags, mode_t mode) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    if (should_fail(FaultOp::Open)) return -1;
    int fd = real().open(path, oflags, mode);
    if (fd < 0) return fd;
    succeeded(FaultOp::Open);
    FileId id;
    if (identify(fd, id)) {
        g_state->open_files[fd] = {path, id};
        if (!g_state->restore_fd.count(id)) {
            int r = ::open(path, O_RDWR | O_CLOEXEC);
            if (r >= 0) g_state->restore_fd[id] = r;
        }
    }
    return fd;
}

int f_close(int fd) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    if (should_fail(FaultOp::Close)) return -1;
    g_state->open_files.erase(fd);
    int rc = real().close(fd);
    if (rc == 0) succeeded(FaultOp::Close);
    return rc;
}

ssize_t f_pread(int fd, void* buf, size_t count, off_t offset) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    if (should_fail(FaultOp::Read)) return -1;
    ssize_t n = real().pread(fd, buf, count, offset);
    if (n >= 0) succeeded(FaultOp::Read);
    return n;
}

ssize_t f_pwrite(int fd, const void* buf, size_t count, off_t offset) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    if (should_fail(FaultOp::Write)) return -1;
    if (g_state->short_nth > 0 && ++g_state->short_calls == g_state->short_nth) {
        g_state->short_nth = 0;
        if (count > 1) count /= 2;
    }
    remember(fd, offset, static_cast<long long>(count));
    ssize_t n = real().pwrite(fd, buf, count, offset);
    if (n < 0) return n;
    succeeded(FaultOp::Write);
    g_state->journal.push_back({FaultOp::Write, name_of(fd), offset, n, {}});
    return n;
}

int flush_with(int (*call)(int), int fd) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    if (should_fail(FaultOp::Flush)) return -1;
    int rc = call(fd);
    if (rc != 0) return rc;
    succeeded(FaultOp::Flush);
    made_durable(fd);
    g_state->journal.push_back({FaultOp::Flush, name_of(fd), 0, 0, {}});
    return 0;
}

int f_fdatasync(int fd) { return flush_with(real().fdatasync, fd); }
int f_fsync(int fd) { return flush_with(real().fsync, fd); }

int f_ftruncate(int fd, off_t length) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    if (should_fail(FaultOp::Truncate)) return -1;
    struct stat st {};
    real().fstat(fd, &st);
    remember(fd, length, st.st_size > length ? st.st_size - length : 0);
    int rc = real().ftruncate(fd, length);
    if (rc != 0) return rc;
    succeeded(FaultOp::Truncate);
    g_state->journal.push_back({FaultOp::Truncate, name_of(fd), length, 0, {}});
    return 0;
}

int f_fstat(int fd, struct stat* st) { return real().fstat(fd, st); }
int f_flock(int fd, int operation) { return real().flock(fd, operation); }

int f_rename(const char* from, const char* to) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    if (should_fail(FaultOp::Rename)) return -1;
    int rc = real().rename_noreplace(from, to);
    if (rc != 0) return rc;
    succeeded(FaultOp::Rename);
    g_state->journal.push_back({FaultOp::Rename, from, 0, 0, to});
    return 0;
}

int f_unlink(const char* path) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    if (should_fail(FaultOp::Unlink)) return -1;
    int rc = real().unlink(path);
    if (rc != 0) return rc;
    succeeded(FaultOp::Unlink);
    g_state->journal.push_back({FaultOp::Unlink, path, 0, 0, {}});
    return 0;
}

int f_sync_dir(const char* dir) { return real().sync_dir(dir); }

const OsFileOps kFaultOps{
    f_open, f_close, f_pread, f_pwrite, f_fdatasync, f_fsync, f_ftruncate,
    f_fstat, f_flock, f_rename, f_unlink, f_sync_dir,
};

}  // namespace

FaultFs::FaultFs() : state_(new State) {
    std::lock_guard<std::mutex> lock(g_install_mutex);
    // One seam at a time: a nested FaultFs takes over and gives back.
    g_state_stack().push_back(g_state);
    g_state = state_;
    state_->previous = os_install_file_ops(&kFaultOps);
}

FaultFs::~FaultFs() {
    {
        std::lock_guard<std::mutex> lock(g_install_mutex);
        if (!g_state_stack().back()) os_install_file_ops(state_->previous);
        g_state = g_state_stack().back();
        g_state_stack().pop_back();
    }
    for (auto& [id, fd] : state_->restore_fd) ::close(fd);
    delete state_;
}

void FaultFs::fail_nth(FaultOp op, int n, int error) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->rules[static_cast<int>(op)] = Rule{n, false, error, 0};
}

void FaultFs::fail_from(FaultOp op, int n, int error) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->rules[static_cast<int>(op)] = Rule{n, true, error, 0};
}

void FaultFs::clear_faults() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (Rule& r : state_->rules) r = Rule{};
}

void FaultFs::short_write_nth(int n) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->short_nth = n;
    state_->short_calls = 0;
}

const std::vector<FsEvent>& FaultFs::journal() const { return state_->journal; }

void FaultFs::clear_journal() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->journal.clear();
}

int FaultFs::count(FaultOp op) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->done[static_cast<int>(op)];
}

void FaultFs::power_loss() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& undo = state_->undo;
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
        auto fd = state_->restore_fd.find(it->file);
        if (fd == state_->restore_fd.end()) continue;
        // Back to the old size first, then the old bytes: right for a write
        // (which may have grown the file) and for a cut (which lost a tail).
        if (::ftruncate(fd->second, it->old_size) != 0) continue;
        if (!it->old_bytes.empty())
            (void)::pwrite(fd->second, it->old_bytes.data(), it->old_bytes.size(), it->offset);
    }
    undo.clear();
}

}  // namespace zepa::testing
