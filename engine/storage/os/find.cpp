// Directory search with DOS wildcards: '*' matches any run of characters,
// '?' any one, letters match without regard to case, and "*.*" matches every
// name, with or without a dot, as on DOS. "." and ".." are reported like any
// other entry.
#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "os_layer.h"

namespace zepa {

namespace {

struct FindState {
    DIR* dir = nullptr;
    std::string path;  // the directory, with a trailing '/' (or empty: cwd)
    std::string mask;
};

bool match(const char* mask, const char* name) {
    if (std::strcmp(mask, "*.*") == 0) return true;
    // Iterative '*' matching with one backtrack point: linear in practice,
    // never recursive on hostile patterns.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*mask == '?' ||
            (*mask != '*' && std::tolower(static_cast<unsigned char>(*mask)) ==
                                 std::tolower(static_cast<unsigned char>(*name)))) {
            ++mask;
            ++name;
        } else if (*mask == '*') {
            star = mask++;
            resume = name;
        } else if (star) {
            mask = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*mask == '*') ++mask;
    // "name.*" also matches "name" on DOS.
    if (mask[0] == '.' && mask[1] == '*' && mask[2] == '\0') return true;
    return *mask == '\0';
}

// Fills the record from the next matching entry: 0, or -1 at the end.
int next_match(OS_FIND* f) {
    auto* st = static_cast<FindState*>(f->impl);
    while (struct dirent* e = ::readdir(st->dir)) {
        if (!match(st->mask.c_str(), e->d_name)) continue;
        size_t len = std::strlen(e->d_name);
        if (len > static_cast<size_t>(OS_MAX_NAME)) continue;
        std::string full = st->path + e->d_name;
        struct stat info {};
        if (::stat(full.c_str(), &info) != 0 && ::lstat(full.c_str(), &info) != 0) continue;
        uint8_t attrib = 0;
        if (S_ISDIR(info.st_mode)) attrib |= OS_ATTR_DIR;
        if (S_ISREG(info.st_mode)) attrib |= OS_ATTR_ARCHIVE;
        if (!(info.st_mode & S_IWUSR)) attrib |= OS_ATTR_READONLY;
        if (e->d_name[0] == '.' && std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            attrib |= OS_ATTR_HIDDEN;
        f->attrib = attrib;
        auto mtime = static_cast<uint32_t>(info.st_mtime);
        f->mtime_lo = static_cast<uint16_t>(mtime & 0xFFFF);
        f->mtime_hi = static_cast<uint16_t>(mtime >> 16);
        f->size = info.st_size > INT64_C(0xFFFFFFFF) ? 0xFFFFFFFFu : static_cast<uint32_t>(info.st_size);
        std::memcpy(f->name, e->d_name, len + 1);
        return 0;
    }
    return -1;
}

}  // namespace

int os_find_first(const char* pattern, OS_FIND* f) {
    if (!f) return -1;
    f->handle = -1;
    f->impl = nullptr;
    char native[OS_PATH_BUF];
    if (!os_native_name(pattern, native) || native[0] == '\0') return -1;
    auto* st = new FindState;
    const char* slash = std::strrchr(native, '/');
    if (slash) {
        st->path.assign(native, static_cast<size_t>(slash - native) + 1);
        st->mask = slash + 1;
    } else {
        st->mask = native;
    }
    if (st->mask.empty()) st->mask = "*";
    st->dir = ::opendir(st->path.empty() ? "." : st->path.c_str());
    if (!st->dir) {
        os_keep_errno(errno);
        delete st;
        return -1;
    }
    f->impl = st;
    f->handle = ::dirfd(st->dir);
    if (next_match(f) != 0) {
        os_find_close(f);
        return -1;
    }
    return 0;
}

int os_find_next(OS_FIND* f) {
    if (!f || !f->impl) return -1;
    if (next_match(f) == 0) return 0;
    os_find_close(f);
    return -1;
}

void os_find_close(OS_FIND* f) {
    if (!f || !f->impl) return;
    auto* st = static_cast<FindState*>(f->impl);
    ::closedir(st->dir);
    delete st;
    f->impl = nullptr;
    f->handle = -1;
}

}  // namespace zepa
