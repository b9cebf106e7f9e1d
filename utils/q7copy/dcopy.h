// One Q7COPY run: its settings, the file list it builds and the directories
// it works in, and how it reports.
//
// The file list holds entries in order: a source name, a source name, one
// blank and a destination name, or a directory switch (kSwitchSource or
// kSwitchDest followed by the new directory). Its size in bytes (each entry
// with a terminating NUL) is limited to kListCapacity: past that the run
// stops with "Too many files".
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "options.h"

namespace q7copy {

inline constexpr char kSwitchSource = '\x01';
inline constexpr char kSwitchDest = '\x02';
inline constexpr size_t kListCapacity = 60000;
// List files read at once: the one named on the command line and its
// nested ones.
inline constexpr size_t kMaxListDepth = 5;
inline constexpr const char* kStdinName = "@STDIN@.@@@";

struct ListFile {
    std::string full_name;
    bool has_inode = false;
    unsigned long long dev = 0, ino = 0;
};

struct Dcopy {
    DCOPY_OPTIONS opt;

    std::vector<std::string> list;
    size_t list_bytes = 0;
    // Entries added since the last directory switch, to drop duplicates.
    std::unordered_set<std::string> since_switch;

    std::vector<ListFile> chain;  // list files being read, outermost first
    std::string src_dir;          // current source directory, ends with '/'
    std::string dst_dir;          // destination directory, ends with '/'

    // Prints "\nQ7COPY ERROR: " message detail LF (not at verbose level 0)
    // and returns `code`.
    int error(int code, const std::string& message, const std::string& detail = {}) const;
    // Prints `text` when the verbose level is at least `level`.
    void say(int level, const std::string& text) const;
};

// Checks a directory name and returns it with a trailing '/' in `out`.
int dcopy_check_dir(const Dcopy& run, const std::string& name, std::string& out);

// Builds the list from the positional parameters after the two directories.
int dcopy_build_list(Dcopy& run);
int dcopy_read_list(Dcopy& run, const std::string& name);
int dcopy_expand(Dcopy& run, const std::string& entry);
int dcopy_add(Dcopy& run, const std::string& entry);

// Works through the list; the first error stops.
int dcopy_run(Dcopy& run);
int dcopy_main(int argc, char** argv);

}  // namespace q7copy
