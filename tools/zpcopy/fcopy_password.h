// The password prompt: characters read without echo and shown as 'x'.
#pragma once

#include <cstdio>
#include <string>

namespace zepa::fcopy {

// Reads a password from `in_fd` byte by byte: Backspace (8, 127, 128)
// removes the last character, Enter (10, 13) ends, Esc or Ctrl-C (or the
// end of input) cancels with -1; other codes up to 32 are ignored; the
// 31st character ends the input by itself. 0 and the password in `out`.
int read_password(int in_fd, std::FILE* echo, std::string& out);

// Asks for the administrator password of `server` on the terminal
// ("/dev/tty", echo off); -1 when there is none or the user cancels.
int prompt_password(const std::string& server, std::string& out);

}  // namespace zepa::fcopy
