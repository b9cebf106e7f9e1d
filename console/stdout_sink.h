// Standard output of a console program.
//
// While the console holds the terminal on its alternate screen, text written
// to a standard output that is that terminal would be drawn over the screen
// and vanish when the screen closes. Such text is held back and written
// after the terminal has been given back (con_close, tv_close, or exit).
// Standard output that is redirected is written at once.
#pragma once

#include <cstddef>

namespace zepa {

void stdout_write(const char* text, size_t n);
// Writes what was held back; called once the terminal is given back.
void stdout_release_held();

// A line of the console's own output without a terminal (the bottom line,
// a message box, a window write): code page 866 text as UTF-8, then '\n'
// unless the text ends with one.
void plain_line(const char* cp866_text);

}  // namespace zepa
