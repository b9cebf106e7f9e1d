// The data root (see srv_path.h).
#include "srv_path.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace zepa::srv {

namespace {

// Keeps the data root and the current directory, and turns client paths into absolute paths under
// that root. srv_path_resolve joins a path to its base, collapses it and tests the result twice,
// once as text and once with symbolic links followed. g_root has no slash at its end unless it is
// "/", and g_cwd is relative to it without a leading slash.
std::string g_root = "/";
std::string g_cwd;

// The slash after the root must be tested too: with root /srv/data, /srv/database shares the
// prefix but lies outside. Root "/" ends in that slash itself and needs its own case.
bool under_root(const std::string& p) {
    if (g_root == "/") return !p.empty() && p[0] == '/';
    return p == g_root || (p.size() > g_root.size() && p.compare(0, g_root.size(), g_root) == 0 &&
                           p[g_root.size()] == '/');
}

// The real path of the longest existing leading part of `path`, with the
// rest appended unchanged.
std::string real_prefix(const std::string& path) {
    std::string head = path;
    std::string tail;
    // Each round moves the last component from head to tail until realpath succeeds, so a file yet
    // to be created can be tested by its directory.
    for (;;) {
        char buf[PATH_MAX];
        if (::realpath(head.c_str(), buf) != nullptr) {
            std::string r = buf;
            if (!tail.empty()) r += (r == "/" ? "" : "/") + tail;
            return r;
        }
        const size_t slash = head.find_last_of('/');
        if (slash == std::string::npos || head == "/") return path;
        tail = head.substr(slash + 1) + (tail.empty() ? "" : "/" + tail);
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

}  // namespace

bool srv_root_set(const std::string& root) {
    char buf[PATH_MAX];
    if (::realpath(root.empty() ? "." : root.c_str(), buf) == nullptr) return false;
    struct stat st {};
    if (::stat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    g_root = buf;
    // The old directory was relative to the old root.
    g_cwd.clear();
    return true;
}

const std::string& srv_root() { return g_root; }
const std::string& srv_cwd() { return g_cwd; }
void srv_cwd_set(const std::string& relative) { g_cwd = relative; }

std::string srv_path_relative(const std::string& full) {
    if (full.size() <= g_root.size()) return "";
    // Skips the root and its slash: under /srv/data, /srv/data/a/b gives "a/b". The path must
    // already lie under the root.
    return full.substr(g_root == "/" ? 1 : g_root.size() + 1);
}

int srv_path_resolve(const std::string& client, std::string* full) {
    std::string p = client;
    for (char& ch : p)
        if (ch == '\\') ch = '/';
    std::string base;
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
        p = p.substr(2);
        base = g_root;
        // With current directory "jobs", "C:x" is <root>/jobs/x, while "C:\x" is <root>/x.
        if (!p.empty() && p[0] != '/') base = g_cwd.empty() ? g_root : g_root + "/" + g_cwd;
    } else if (!p.empty() && p[0] == '/') {
        base = "";
    } else {
        base = g_cwd.empty() ? g_root : g_root + "/" + g_cwd;
    }
    // Lexical collapse of the joined path; ".." never climbs above "/".
    std::vector<std::string> parts;
    const std::string joined = base + "/" + p;
    size_t i = 0;
    while (i <= joined.size()) {
        size_t j = joined.find('/', i);
        if (j == std::string::npos) j = joined.size();
        const std::string part = joined.substr(i, j - i);
        if (part == "..") {
            if (parts.empty()) return -116;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    if (out.empty()) out = "/";
    if (out.size() > 255 || !under_root(out) || !under_root(real_prefix(out))) return -116;
    *full = out;
    return 0;
}

}  // namespace zepa::srv
