/*
 * Wraps POSIX file calls for name lookup, bounded reads, access at offsets and outputs that
 * replace their target in one step. An AtomicFile is created, written and then committed, alone
 * through commit or as a group through commit_together; both flush the data before renaming. Until
 * the rename succeeds the object owns its temporary file, and its destructor removes it. The read
 * and write loops resume after partial transfers and interrupted calls.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace q7msg {

std::string fs_path(const std::string& name) {
    std::string p = name;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

// Keeps the trailing separator, so directory and file name can be joined by plain concatenation; a
// bare name gives an empty string.
std::string dir_part(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string base_part(const std::string& name) {
    const size_t cut = name.find_last_of("/\\:");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// Changes ASCII letters only, whatever the locale, so bytes from 0x80 up stay as they are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string find_file_nocase(const std::string& name) {
    const std::string path = fs_path(name);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return path;
    const std::string dir = dir_part(path);
    const std::string base = base_part(path);
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return path;
    std::string found = path;
    // The first match in directory order wins when several names differ only in case.
    while (const dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, base.c_str()) == 0) {
            found = dir + e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

bool unlink_path(const std::string& name) { return ::unlink(fs_path(name).c_str()) == 0 || errno == ENOENT; }

ReadResult read_file(const std::string& path, size_t limit, Bytes& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::CannotOpen;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::CannotOpen;
    }
    // A file longer than the limit is cut without an error, so a caller that must notice passes
    // one byte more than it accepts, as msgc_compile does.
    const size_t want = static_cast<unsigned long long>(st.st_size) < limit ? static_cast<size_t>(st.st_size) : limit;
    out.resize(want);
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, out.data() + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // The file shrank or a read failed; `out` still has its full length, with zeros where nothing
    // was read.
    if (got < want) return ReadResult::ReadError;
    return ReadResult::Ok;
}

InFile::~InFile() { close(); }

bool InFile::open(const std::string& path, bool for_writing) {
    close();
    fd_ = ::open(path.c_str(), (for_writing ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        close();
        // Set after close(), which may itself change errno.
        errno = EISDIR;
        return false;
    }
    return true;
}

bool InFile::read_at(unsigned long long offset, size_t n, Bytes& out) const {
    out.assign(n, 0);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd_, out.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool InFile::write_at(unsigned long long offset, const Bytes& data) const {
    size_t put = 0;
    while (put < data.size()) {
        const ssize_t r = pwrite(fd_, data.data() + put, data.size() - put, static_cast<off_t>(offset + put));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        put += static_cast<size_t>(r);
    }
    // True means that the data was also flushed, not merely handed to the system.
    return fsync(fd_) == 0;
}

unsigned long long InFile::size() const {
    struct stat st {};
    return fstat(fd_, &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
}

void InFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
}

bool AtomicFile::create(const std::string& target, const std::string& temp) {
    target_ = fs_path(target);
    // The default name lies beside the target, which keeps the rename within one file system; a
    // `temp` given by the caller must do so too.
    temp_ = temp.empty() ? target_ + ".q7msg-" + std::to_string(getpid()) : fs_path(temp);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        // With the name cleared, the destructor does not unlink a file this object never opened.
        temp_.clear();
        return false;
    }
    // The replacement keeps the permissions of the file it replaces.
    struct stat st {};
    if (stat(target_.c_str(), &st) == 0) fchmod(fd_, st.st_mode & 07777);
    return true;
}

bool AtomicFile::write(const Bytes& data) {
    size_t put = 0;
    while (put < data.size()) {
        const ssize_t r = ::write(fd_, data.data() + put, data.size() - put);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        put += static_cast<size_t>(r);
    }
    return true;
}

bool AtomicFile::write(const std::string& data) { return write(Bytes(data.begin(), data.end())); }

bool AtomicFile::finish() {
    if (fd_ < 0) return false;
    // Flushing comes before the rename, so that the target's name does not come to point at data
    // that is not yet on disk. The descriptor is closed even when the flush fails.
    const bool flushed = fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return flushed && closed;
}

namespace {

// The rename reaches the disk with the directory.
void sync_directory_of(const std::string& path) {
    const std::string dir = dir_part(path);
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace

bool AtomicFile::commit() {
    if (!finish()) return false;
    // On failure committed_ stays false, and the destructor removes the temporary file.
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    committed_ = true;
    sync_directory_of(target_);
    return true;
}

int commit_together(const std::vector<AtomicFile*>& files) {
    const size_t n = files.size();
    // Flush errors surface here, while no target has been touched.
    for (size_t i = 0; i < n; ++i)
        if (!files[i]->finish()) return static_cast<int>(i);
    // Every old target is kept under a second name until all are replaced.
    std::vector<std::string> kept(n);
    auto drop_kept = [&kept] {
        for (std::string& k : kept)
            if (!k.empty()) ::unlink(k.c_str());
    };
    for (size_t i = 0; i < n; ++i) {
        const std::string& target = files[i]->target_;
        struct stat st {};
        // An empty entry in `kept` means there was no old file to bring back. A directory is
        // skipped as well, and the rename over it then fails and starts the rollback.
        if (lstat(target.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        const std::string name = target + ".q7msg-old-" + std::to_string(getpid());
        ::unlink(name.c_str());
        // A link, unlike a rename, leaves the old file under its own name until the new one
        // replaces it.
        if (::link(target.c_str(), name.c_str()) != 0) {
            drop_kept();
            return static_cast<int>(i);
        }
        kept[i] = name;
    }
    for (size_t i = 0; i < n; ++i) {
        AtomicFile& f = *files[i];
        if (::rename(f.temp_.c_str(), f.target_.c_str()) == 0) {
            f.committed_ = true;
            continue;
        }
        // Back to the old outputs: what is kept returns, what is new goes.
        // An old file that cannot return stays under its second name.
        for (size_t j = 0; j < i; ++j) {
            const std::string& target = files[j]->target_;
            if (kept[j].empty()) ::unlink(target.c_str());
            else ::rename(kept[j].c_str(), target.c_str());
        }
        // From the failed file on, the targets are still the old files, so only their second names
        // go. Renaming would not do: between two links to the same file, rename does nothing and
        // leaves both. If the second of three files fails, the first is restored here and the
        // result is 1.
        for (size_t j = i; j < n; ++j)
            if (!kept[j].empty()) ::unlink(kept[j].c_str());
        return static_cast<int>(i);
    }
    for (AtomicFile* f : files) sync_directory_of(f->target_);
    // The old files go only after the directories have been synced.
    drop_kept();
    return -1;
}

}  // namespace q7msg
