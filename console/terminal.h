// The terminal seam: the one place where the console touches a real
// terminal. The console layer (con_io.h) draws and reads through it; tests
// put an in-memory terminal in its place.
#pragma once

#include <string>

namespace zepa {

class Terminal {
public:
    virtual ~Terminal() = default;
    // Takes the terminal for a full-screen program (raw input, alternate
    // screen). False when there is no terminal.
    virtual bool open() = 0;
    // Gives the terminal back as it was found. Harmless when not open.
    virtual void close() = 0;
    // The visible size; false when it cannot be learned.
    virtual bool size(int* rows, int* cols) = 0;
    virtual void write(const std::string& bytes) = 0;
    // Waits at most timeout_ms (-1: without limit) for input and reads what
    // has come: the byte count, 0 when nothing came in time, -1 at the end
    // of input.
    virtual int read(unsigned char* buf, int size, int timeout_ms) = 0;
    // True once after the terminal was resized or the program resumed from
    // a stop: everything must be drawn anew.
    virtual bool take_redraw() { return false; }
};

// The process's controlling terminal (/dev/tty). It restores the terminal at
// exit and on every fatal or stopping signal, and takes it again on SIGCONT.
Terminal* tty_terminal();
// The same terminal for keyboard input alone: raw input, no alternate screen,
// output processing left on; only a beep is written. Restored the same way.
Terminal* tty_input_terminal();

}  // namespace zepa
