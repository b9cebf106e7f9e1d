// Names of the OS layer: the native form of a name ('\' and '/' both separate,
// "X:" is the root), the lexical absolute name, the case-insensitive retry,
// the file search path and the path splitter.
//
// Search path, in this order (mode 1 swaps the first two): the current
// directory, the program's directory, every directory of $ZEPA, every
// directory of $PATH. A list is split at ';' when it holds one, else at ':'
// (so "C:\cfg;lib" and "/etc/zepa:/opt/zepa" both work); empty entries are
// skipped. An entry "*" is the program's directory, "*W" (the Windows
// directory of the original) is skipped, and a relative entry such as ".\lib"
// is that directory below the current one. A candidate name longer than
// OS_MAX_NAME is skipped, never cut, so that a cut name cannot open some other
// file. Names that begin with '/', '\' or '.' or that have a drive are opened
// as given.
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os_layer.h"

namespace zepa {

namespace {

std::atomic<int> g_search_mode{0};

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool has_drive(const char* name) {
    return std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

bool copy_out(char* out, const std::string& text) {
    if (text.size() > static_cast<size_t>(OS_MAX_NAME)) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// The entries of one environment list, in order.
std::vector<std::string> env_entries(const char* variable) {
    std::vector<std::string> out;
    const char* value = std::getenv(variable);
    if (!value) return out;
    const char sep = std::strchr(value, ';') ? ';' : ':';
    std::string entry;
    for (const char* p = value;; ++p) {
        if (*p == sep || *p == '\0') {
            if (!entry.empty()) out.push_back(entry);
            entry.clear();
            if (*p == '\0') break;
        } else {
            entry += *p;
        }
    }
    return out;
}

// The directories of the search path in the order of the current mode; an
// empty text stands for a directory that cannot be named (skipped).
std::vector<std::string> search_dirs() {
    char progdir[OS_PATH_BUF] = {};
    os_progname(progdir);
    std::vector<std::string> dirs;
    if (g_search_mode.load() == 1) {
        dirs.push_back(progdir);
        dirs.push_back(".");
    } else {
        dirs.push_back(".");
        dirs.push_back(progdir);
    }
    for (const char* var : {"ZEPA", "PATH"}) {
        for (std::string& e : env_entries(var)) {
            if (e == "*W" || e == "*w") continue;  // no Windows directory here
            dirs.push_back(e[0] == '*' ? std::string(progdir) : e);
        }
    }
    return dirs;
}

// dir + separator + name, or "" when the whole does not fit.
std::string candidate(const std::string& dir, const char* name) {
    if (dir.empty()) return "";
    std::string c = dir;
    if (!is_sep(c.back())) c += '/';
    c += name;
    return c.size() > static_cast<size_t>(OS_MAX_NAME) ? std::string() : c;
}

// A name with a colon in second place names its drive and is never searched.
bool searchable(const char* name) {
    return name[0] != '\0' && name[1] != ':' && !is_sep(name[0]) && name[0] != '.';
}

// Gives back the absolute name of what was opened, or the native name itself
// when the absolute one does not fit.
void report_found(const char* native, char* found) {
    if (!found) return;
    if (!os_absolute_name(native, found)) std::strcpy(found, native);
}

}  // namespace

bool os_native_name(const char* name, char* out) {
    if (!name) return false;
    size_t len = std::strlen(name);
    if (len > static_cast<size_t>(OS_MAX_NAME)) return false;
    size_t i = 0, o = 0;
    if (has_drive(name)) {
        i = 2;
        out[o++] = '/';  // "X:" is the root; "X:\a" and "X:a" are both "/a"
        if (is_sep(name[i])) ++i;
    }
    for (; i < len; ++i) out[o++] = name[i] == '\\' ? '/' : name[i];
    out[o] = '\0';
    return true;
}

bool os_absolute_name(const char* native, char* out) {
    if (!native) return false;
    std::string whole;
    if (native[0] != '/') {
        std::vector<char> cwd(4096);
        if (!::getcwd(cwd.data(), cwd.size())) {
            os_keep_errno(errno);
            return false;
        }
        whole = cwd.data();
        whole += '/';
    }
    whole += native;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= whole.size()) {
        size_t j = whole.find('/', i);
        if (j == std::string::npos) j = whole.size();
        std::string part = whole.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string result;
    for (const std::string& p : parts) result += "/" + p;
    if (result.empty()) result = "/";
    if (!copy_out(out, result)) {
        os_keep_errno(ENAMETOOLONG);
        return false;
    }
    return true;
}

bool os_case_match(const char* native, char* out) {
    const char* slash = std::strrchr(native, '/');
    const char* last = slash ? slash + 1 : native;
    if (*last == '\0') return false;
    std::string dir = slash ? std::string(native, static_cast<size_t>(slash - native)) : ".";
    if (slash == native) dir = "/";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    std::string best;
    while (struct dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, last) == 0 && (best.empty() || std::strcmp(e->d_name, best.c_str()) < 0))
            best = e->d_name;
    }
    ::closedir(d);
    if (best.empty()) return false;
    std::string whole = slash ? std::string(native, static_cast<size_t>(last - native)) + best : best;
    return copy_out(out, whole);
}

int os_search_mode(int value) {
    if (value >= 0) return g_search_mode.exchange(value);
    return g_search_mode.load();
}

int os_search_open(const char* name, int flags, char* found, bool keep_open) {
    const int err = (flags & OS_CREATE) ? OS_ECREATE : OS_EOPEN;
    if (!name) return err;
    char opened[OS_PATH_BUF];
    auto finish = [&](int h) {
        report_found(opened, found);
        if (keep_open) return h;
        os_close(h);
        return 0;
    };
    if (!searchable(name)) {
        int h = os_open_named(name, flags, opened);
        return h < 0 ? h : finish(h);
    }
    if (std::strlen(name) > static_cast<size_t>(OS_MAX_NAME)) return err;
    int last = err;
    for (const std::string& dir : search_dirs()) {
        std::string c = candidate(dir, name);
        if (c.empty()) continue;
        int h = os_open_named(c.c_str(), flags, opened);
        if (h >= 0) return finish(h);
        last = h;
    }
    return last;
}

int os_full_name(char* out, const char* name, int mode) {
    if (!out) return OS_EFULLNAME;
    out[0] = '\0';
    if (!name || std::strlen(name) > static_cast<size_t>(OS_MAX_NAME)) return OS_EFULLNAME;
    if ((mode == 'G' || mode == 'g') && searchable(name)) {
        char found[OS_PATH_BUF];
        if (os_search_open(name, OS_READ, found, false) == 0 && found[0] == '/') {
            std::strcpy(out, found);
            return 0;
        }
    }
    char native[OS_PATH_BUF];
    if (os_native_name(name, native) && os_absolute_name(native, out)) return 0;
    std::strcpy(out, name);
    return OS_EFULLNAME;
}

int os_split_path(const char* path, char* drive, char* dir, char* base, char* ext) {
    for (char* p : {drive, dir, base, ext})
        if (p) p[0] = '\0';
    if (!path || std::strlen(path) > static_cast<size_t>(OS_MAX_NAME)) return OS_EFULLNAME;
    const char* p = path;
    if (has_drive(p)) {
        if (drive) {
            drive[0] = p[0];
            drive[1] = ':';
            drive[2] = '\0';
        }
        p += 2;
    }
    const char* file = p;
    for (const char* q = p; *q; ++q)
        if (is_sep(*q)) file = q + 1;
    if (dir) {
        size_t n = static_cast<size_t>(file - p);
        for (size_t k = 0; k < n; ++k) dir[k] = p[k] == '\\' ? '/' : p[k];
        dir[n] = '\0';
    }
    const char* dot = std::strrchr(file, '.');
    if (!dot) dot = file + std::strlen(file);
    if (base) {
        size_t n = static_cast<size_t>(dot - file);
        std::memcpy(base, file, n);
        base[n] = '\0';
    }
    // Extensions are short on every name the system makes; a longer one does
    // not fit the 80-byte field and is refused rather than cut.
    if (std::strlen(dot) >= 80) {
        for (char* q : {drive, dir, base, ext})
            if (q) q[0] = '\0';
        return OS_EFULLNAME;
    }
    if (ext) std::strcpy(ext, dot);
    return 0;
}

int os_make_path(char* out, const char* drive, const char* dir, const char* base, const char* ext) {
    if (!out) return OS_EFULLNAME;
    std::string path;
    if (drive && *drive) {
        path += drive;
        if (path.back() != ':') path += ':';
    }
    if (dir && *dir) {
        path += dir;
        if (!is_sep(path.back())) path += '/';
    }
    if (base) path += base;
    if (ext && *ext) {
        if (*ext != '.') path += '.';
        path += ext;
    }
    if (!copy_out(out, path)) {
        out[0] = '\0';
        return OS_EFULLNAME;
    }
    return 0;
}

}  // namespace zepa
