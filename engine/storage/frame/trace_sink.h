// The print interface: one primitive that formats a line and sends it to a
// named channel (TRC_CHANNEL). Channel "TRACE" (any case) goes to the trace
// file "zepa.trc"; other channels, such as "DEBUG", go to the back end's
// print (ui_backend.h).
#pragma once

#include <cstdarg>

namespace zepa {

// Formats into 256 characters (longer results are cut at 255, and the result
// is then -1; what fits is still written) and sends the text to `channel`
// through the user-interface back end. The format is the engine's own
// (never a message text: those go through msg_format.h).
int trc_vprint(const char* channel, const char* format, va_list args);
int trc_print(const char* channel, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Sends an already formatted text (cut at 255 characters).
int trc_put(const char* channel, const char* text);

// The trace file writer behind channel "TRACE" of the library's back end: a
// final "\n" becomes "\r\n" (a final "\r\n" stays as it is) and a text with
// a newline flushes the file; the file is opened for appending (created when
// missing) at the first line, in the current directory of that moment; a
// file that cannot be opened drops the line and is tried again at the next
// one. Guarded by its own mutex, because q7Trace writes without the API lock.
int trc_file_write(const char* text);
void trc_flush();
void trc_close();

}  // namespace zepa
