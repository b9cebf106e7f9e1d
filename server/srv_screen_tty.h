// The status screen on the server's terminal: the I/O side of the screen.
//
// When the server runs in the foreground with a terminal on its standard
// input and output, it takes that terminal (raw input, alternate screen,
// mouse reports) and shows the screen's cells on it; a thread of its own
// reads the keys and the mouse and posts them to the server thread as
// SRVM_KEY and SRVM_*CLICK messages. Without a terminal the screen lives in
// memory only (headless).
// The terminal is given back at the stop, and on every fatal or stopping
// signal by the terminal layer.
#pragma once

namespace zepa::srv {

// True when the terminal was taken.
bool srv_tty_start();
void srv_tty_stop();
bool srv_tty_active();
// Draws the changed cells. Unless forced it waits while more messages are
// queued and the last paint is less than 50 ms old, so a burst of events
// is drawn once.
void srv_tty_paint(bool force);

// A server-thread message that belongs to the screen (keys, clicks, the
// close request) goes to the screen's dispatcher; false for other codes.
bool srv_screen_message(int code, int wparam, int lparam);

}  // namespace zepa::srv
