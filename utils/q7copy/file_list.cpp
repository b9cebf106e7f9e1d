// Building Q7COPY's file list from wildcards and list files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "dcopy.h"
#include "files.h"
#include "paths.h"
#include "text_out.h"

namespace q7copy {

namespace {

// Takes an unsigned char because tolower is undefined for negative values other than EOF, and a
// plain char above 0x7F may be negative.
unsigned char fold(unsigned char c) { return static_cast<unsigned char>(std::tolower(c)); }

// DOS wildcard match without regard to case: '*' any run, '?' any one
// character.
bool glob_match(const char* pat, const char* name) {
    // The last '*' seen and the name position its run currently ends at. On a mismatch the run
    // grows by one character and matching restarts just after the '*'. With "*.txt" and "a.b.txt"
    // the first '.' matches, 't' fails against 'b', and the run grows until it covers "a.b".
    // Earlier stars need no retry, since the last one can take up any extra characters.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pat == '*') {
            star = pat++;
            resume = name;
        } else if (*pat == '?' || (*pat && fold(static_cast<unsigned char>(*pat)) == fold(static_cast<unsigned char>(*name)))) {
            ++pat;
            ++name;
        } else if (star) {
            pat = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pat == '*') ++pat;
    return *pat == '\0';
}

// As DOS does, "x.*" also matches "x" (so "*.*" matches names without a dot).
bool wildcard_match(const std::string& pattern, const std::string& name) {
    if (glob_match(pattern.c_str(), name.c_str())) return true;
    // "read.*" fails against "read" at the '.', so the pattern is tried again without its last two
    // characters. A name that has a dot gets no second try.
    return pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
           name.find('.') == std::string::npos && glob_match(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
}

bool is_absolute(const std::string& name) { return !name.empty() && name[0] == '/'; }

bool starts_with_nocase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || fold(static_cast<unsigned char>(text[i])) != fold(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Every regular file in the source directory that the wildcard matches, in
// name order; names beginning with '.' count as hidden and are left out.
int expand_wildcard(Dcopy& run, const std::string& wildcard) {
    const size_t slash = wildcard.rfind('/');
    const std::string dir_part = slash == std::string::npos ? "" : wildcard.substr(0, slash + 1);
    const std::string pattern = wildcard.substr(dir_part.size());
    // A relative directory part is taken below the current source directory, so a preceding -S=
    // line changes where the wildcard looks.
    const std::string dir = is_absolute(dir_part) ? dir_part : run.src_dir + dir_part;
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.empty() || name[0] == '.' || !wildcard_match(pattern, name)) continue;
            struct stat st {};
            // stat follows symbolic links, so a link to a regular file is listed, while
            // directories and entries that can't be examined are passed over.
            if (stat((dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
        }
        closedir(d);
    }
    // readdir gives no particular order. The sort is by byte value, so "B.TXT" comes before
    // "a.txt". Entries keep the directory part as written, without src_dir in front.
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        if (const int rc = dcopy_add(run, dir_part + name)) return rc;
    return DCOPY_OK;
}

// Records a directory change at its place in the list. The duplicate set is cleared because the
// same name after a switch stands for a different source or destination file.
int add_switch(Dcopy& run, char kind, const std::string& dir) {
    const std::string entry = std::string(1, kind) + dir;
    if (run.list_bytes + entry.size() + 1 > kListCapacity) return run.error(DCOPY_TOO_MANY_FILES, "Too many files");
    run.list.push_back(entry);
    run.list_bytes += entry.size() + 1;
    run.since_switch.clear();
    return DCOPY_OK;
}

// One list line: tabs were made blanks and the line holds no control
// character. It is reduced to its first word and, when there is one, a blank
// and its second word; words end at any character below '!'.
int list_line(Dcopy& run, const std::string& line) {
    size_t pos = 0;
    auto word = [&]() {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        const size_t start = pos;
        while (pos < line.size() && static_cast<unsigned char>(line[pos]) > ' ') ++pos;
        return line.substr(start, pos - start);
    };
    const std::string first = word();
    if (first.empty() || first[0] == '#') return DCOPY_OK;
    // A lone "@" leaves an empty name, which dcopy_read_list takes as standard input. The call is
    // recursive, and run.chain limits its depth.
    if (first[0] == '@') return dcopy_read_list(run, first.substr(1));
    const std::string second = word();
    return dcopy_expand(run, second.empty() ? first : first + " " + second);
}

// Appends everything up to end of file. On a read error it returns false, and what was read so far
// stays in text.
bool read_all(int fd, std::string& text) {
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            // A signal arriving before any data was read is not a read error, so the read is
            // repeated.
            if (errno == EINTR) continue;
            return false;
        }
        text.append(buf, static_cast<size_t>(n));
    }
}

// Names catch standard input and files that stat couldn't examine; device and inode catch one file
// reached through two names, such as a link.
bool in_chain(const Dcopy& run, const ListFile& f) {
    for (const auto& c : run.chain)
        if (c.full_name == f.full_name || (c.has_inode && f.has_inode && c.dev == f.dev && c.ino == f.ino))
            return true;
    return false;
}

}  // namespace

// Sets `out` only on success, so the caller's directory stays as it was after an error.
int dcopy_check_dir(const Dcopy& run, const std::string& name, std::string& out) {
    if (name.find_first_of("*?") != std::string::npos) return run.error(DCOPY_BAD_DIRECTORY, "Bad directory name: ", name);
    std::string dir = q7msg::fs_path(name);
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return run.error(DCOPY_BAD_DIRECTORY, "Directory doesn't exist: ", name);
    // Other code joins file names straight onto the directory, so it must end with '/'. An empty
    // path has already failed in stat, so back() has a character to read.
    if (dir.back() != '/') dir += '/';
    out = dir;
    return DCOPY_OK;
}

int dcopy_add(Dcopy& run, const std::string& entry) {
    // Compared with case: on Linux "A.txt" and "a.txt" are two files.
    if (run.since_switch.count(entry)) return DCOPY_OK;
    // The extra byte is the terminating NUL. With 59990 bytes in the list a name of 9 characters
    // still fits (60000), and one of 10 does not.
    if (run.list_bytes + entry.size() + 1 > kListCapacity) return run.error(DCOPY_TOO_MANY_FILES, "Too many files");
    run.say(5, zepa::utils::strf("Add file '%s' to list of files\n", entry.c_str()));
    run.list.push_back(entry);
    run.list_bytes += entry.size() + 1;
    run.since_switch.insert(entry);
    return DCOPY_OK;
}

// Turns one entry into list items: a wildcard becomes its matching files, -S= and -D= become
// directory switches, and anything else is added as it stands. The switches come from list files,
// because dcopy_parse rejects them as options on the command line.
int dcopy_expand(Dcopy& run, const std::string& given) {
    const std::string entry = q7msg::fs_path(given);
    // Only the first word serves as the wildcard; a second word is dropped.
    if (entry.find_first_of("*?") != std::string::npos) return expand_wildcard(run, entry.substr(0, entry.find(' ')));
    if (starts_with_nocase(entry, "-S=") || starts_with_nocase(entry, "-D=")) {
        const bool source = fold(static_cast<unsigned char>(entry[1])) == 's';
        // The name runs from after "-S=" to the first blank: "-S=old x" gives "old".
        const std::string name = entry.substr(3, entry.find(' ') == std::string::npos ? std::string::npos : entry.find(' ') - 3);
        std::string dir;
        if (const int rc = dcopy_check_dir(run, name, dir)) return rc;
        // Changed while the list is being built, because later wildcards are expanded at once and
        // need the new directory. A destination switch has no effect on expansion, so it is only
        // recorded.
        if (source) run.src_dir = dir;
        return add_switch(run, source ? kSwitchSource : kSwitchDest, dir);
    }
    return dcopy_add(run, entry);
}

int dcopy_read_list(Dcopy& run, const std::string& name) {
    const bool from_stdin = name.empty();
    ListFile file;
    if (from_stdin) {
        file.full_name = kStdinName;
    } else {
        const auto full = zepa::utils::full_path(name);
        file.full_name = full ? *full : name;
        struct stat st {};
        if (stat(q7msg::fs_path(name).c_str(), &st) == 0) {
            file.has_inode = true;
            file.dev = st.st_dev;
            file.ino = st.st_ino;
        }
    }
    // Both checks come before the file is opened, so a list that names itself ends with an error
    // instead of recursing.
    if (in_chain(run, file)) return run.error(DCOPY_RECURSIVE, "recursive list files", " " + name);
    if (run.chain.size() >= kMaxListDepth) return run.error(DCOPY_TOO_DEEP, "too many nested list files", " " + name);

    std::string text;
    if (from_stdin) {
        if (!read_all(STDIN_FILENO, text)) return run.error(DCOPY_READ_ERROR, "error by reading file: ", kStdinName);
    } else {
        const int fd = open(q7msg::fs_path(name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return run.error(DCOPY_CANT_OPEN, "Can't open file: ", name);
        const bool ok = read_all(fd, text);
        close(fd);
        if (!ok) return run.error(DCOPY_READ_ERROR, "error by reading file: ", name);
    }

    // The file is already read and closed here, so nested lists don't hold descriptors open. It
    // must be in the chain before its lines are handled, or they could name it again unnoticed.
    run.chain.push_back(file);
    int rc = DCOPY_OK;
    // A line ends at any control character other than a tab; a tab is a blank.
    std::string line;
    for (size_t i = 0; i <= text.size() && rc == DCOPY_OK; ++i) {
        // One step past the end supplies a line feed, so a last line without one is still handled.
        // CR LF ends a line twice, and list_line ignores the empty second one.
        const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : '\n';
        if (c == '\t') {
            line += ' ';
        } else if (c < ' ') {
            rc = list_line(run, line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    // Reached after an error too, so the chain again holds just the outer files. Naming the same
    // list twice in succession is therefore not recursion.
    run.chain.pop_back();
    return rc;
}

// Parameters 0 and 1 are the directories, so the list starts at 2. The first failing entry ends
// the building.
int dcopy_build_list(Dcopy& run) {
    for (size_t i = 2; i < run.opt.params.size(); ++i) {
        const std::string& p = run.opt.params[i];
        const int rc = !p.empty() && p[0] == '@' ? dcopy_read_list(run, p.substr(1)) : dcopy_expand(run, p);
        if (rc) return rc;
    }
    return DCOPY_OK;
}

}  // namespace q7copy
