// The command line of zpChk. Arguments that begin with '-' are options,
// every other argument a file name. The global options are read in a first
// pass over all arguments before any file is examined; the options that
// stand before each file (its kind, -a and -u) are read file by file.
#pragma once

#include <string>
#include <vector>

namespace zepa::chk {

enum class OutputMode { Window, File, Plain };
enum class FileKind { Tree, Dod, Both };

// CHK_OPTIONS: the global options of the first pass.
struct CHK_OPTIONS {
    bool progress = false;        // -%
    long error_limit = 100;       // -e<n>
    int language = 0;             // -e/-r/-l<c>: the message language letter, 0 unchanged
    OutputMode output = OutputMode::Window;
    std::string output_file;      // -p<file>
    int block_size = 0;           // -s<n>: block size of new files, 0 unchanged
    bool version = false;         // -v
};

// One check to run: its kind, its file (and the Dod file of -b) and the
// switches in force for it (-a and -u stay on once given).
struct CHK_JOB {
    FileKind kind = FileKind::Tree;
    std::string tree;
    std::string dod;
    bool addresses = false;       // -a
    bool undescribed = false;     // -u
};

struct CHK_COMMAND {
    CHK_OPTIONS options;
    std::vector<CHK_JOB> jobs;
    bool missing_name = false;    // -b with fewer than two names after it
};

CHK_COMMAND chk_parse(const std::vector<std::string>& args);

}  // namespace zepa::chk
