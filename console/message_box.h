// The console message box, yes/no question and fatal report, on the bottom
// row of the text screen.
#pragma once

namespace zepa {

// Kinds: 'a' wait for a key (message 19 of "q7upm" added when it fits), 'm'
// wait for a key, 'c' yes/no question, 'n' leave it on the screen (area
// kept saved), 'e' leave it on the screen without saving. Colours: 'e' error
// 0x4E, 'i' information 0x71, 'q' question 0x1F, any other value is the
// attribute itself.
// Result: 'c': 0 yes, -1 no, -2 Esc; 'n' and 'e': -1; others: the key.
int cmsg_show(const char* text, char kind, int colour);
// Formats into at most 240 bytes (null format: no text) and shows the box.
int cmsg_box(const char* format, char kind, int colour, ...) __attribute__((format(printf, 1, 4)));
// The box's key read; 0x00E0 (р without its scan code) reads as 0x23E0.
int cmsg_getkey(int unused);

// Message n of "q7upm" in a box ("Message #n file 'q7upm'" when missing).
int cmsg_text_box(int n, char kind, int colour);

// The console form of the fatal report. flag != 0: a box (kind 'a', colour
// 'e') and 0. flag 0: the text (null: "q7trouble: MSG IS ABSENT") on the
// alert line until a key; Esc gives the console back and ends the process
// with exit code -1 (255); any other key returns 0.
int con_trouble(int flag, const char* text);

// The yes and no letters of the message language ('E' English, else
// Russian), chosen at the first box. For tests: sets them now.
void cmsg_set_language(int language);

}  // namespace zepa
