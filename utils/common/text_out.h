// Printing for the text utilities: texts are built as code page 866 strings
// and written by q7msg's out866 (unchanged into a file or pipe, as UTF-8 on
// a UTF-8 terminal).
#pragma once

#include <string>

namespace zepa::utils {

// printf into a string of any length.
std::string strf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes code page 866 text to standard output.
void out(const std::string& text);

}  // namespace zepa::utils
