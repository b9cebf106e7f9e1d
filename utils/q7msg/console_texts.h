// q7msg's own console texts: each is bilingual (an English and a Russian
// half), printed in the language chosen on the command line. The Russian
// halves are kept here in UTF-8 and turned into code page 866, the
// console's code page, once at start-up.
#pragma once

#include <string>

namespace q7msg {

enum TextId {
    T_BANNER,
    T_USAGE,
    T_ERRORS,  // "There were errors"
    T_ERROR,   // "Error"
    T_DATE,
    T_OLD_FORMAT,
    T_E4,
    T_E5,
    T_E6,
    T_E7,
    T_E8,
    T_E9,
    T_E10,
    T_E11,
    T_E12,
    T_E13,
    T_E14,
    T_E15,
    T_E16,
    T_COUNT
};

// Error numbers, which are also the exit codes.
enum ErrorCode {
    E_OK = 0,
    E_COMMAND_LINE = 4,
    E_NO_MEMORY = 5,
    E_OPEN = 6,
    E_CREATE = 7,
    E_EMPTY = 8,
    E_READ = 9,
    E_WRITE = 10,
    E_OVERFLOW = 11,
    E_UNEXPECTED_END = 12,
    E_BAD_LINE = 13,
    E_BAD_LIBRARY = 14,
    E_BAD_MESSAGE_FILE = 15,
    E_NOT_FOUND = 16,
};

// Converts the Russian halves to code page 866 (start-up, before any print).
void texts_init();
// 0 English (default), 1 Russian.
void set_language(int russian);
// The half of text `id` in the current language, in code page 866.
const std::string& text(TextId id);

// Writes code page 866 bytes to standard output: unchanged when it is not a
// terminal, as UTF-8 on a terminal whose locale is UTF-8.
void out866(const std::string& s);
void msgc_print(TextId id);

// Reports error `code` as one line: LF, "Error", the location and line number
// when given, ": ", the error's text and the detail. Returns the code.
int msgc_error(int code, const std::string& location = {}, int line = 0, const std::string& detail = {});

}  // namespace q7msg
