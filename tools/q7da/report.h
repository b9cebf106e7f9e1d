// Exit codes and the error line of the DA utility. Every command returns
// its exit code (0 success); an error prints "\nq7da ERROR: " with its text
// and argument once, where it arises.
#pragma once

#include <string>

namespace zepa::q7da {

enum Exit : int {
    EXIT_OK = 0,
    EXIT_DIFFERENT = 1,
    EXIT_BAD_COMMAND_LINE = 11,
    EXIT_NO_MEMORY = 12,          // also the Pack stack overflow
    EXIT_CANT_CREATE = 13,
    EXIT_CANT_OPEN = 14,
    EXIT_READ_ERROR = 15,
    EXIT_WRITE_ERROR = 16,
    EXIT_UNEXPECTED_EOF = 17,
    EXIT_BAD_SJ_DUMP = 18,
    EXIT_FORMAT = 19,             // unknown formats and the block-walk errors
    EXIT_CANT_FIX = 20,           // also encrypted or uncompleted files
    EXIT_NOT_REQUIRED = 22,       // also encrypted or linked files for SJon
    EXIT_UNCOMPLETE = 23,
    EXIT_COUNTER = 24,
    EXIT_BLOCK_SIZE = 25,
    EXIT_RECODE_KEY_TYPE = 101,
    EXIT_RECODE_DATA_TYPE = 102,
    EXIT_RECODE_SKIPPED_END = 103,
    EXIT_RECODE_UNEXPECTED_END = 104,
    EXIT_RECODE_SUBTREE = 105,
};

// Prints "\nq7da ERROR: <text><arg>\n" and returns code.
int fail(int code, const char* text, const std::string& arg);

// The verbosity of the run, set once at start.
void set_verbosity(int v);
int verbosity();

}  // namespace zepa::q7da
