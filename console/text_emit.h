// Emitting lines of a text into a row of cells, piece by piece: the viewers
// draw a line in several runs (a marked stretch in another colour, a
// horizontal scroll offset) with one source position that moves along.
#pragma once

#include <cstdint>

#include "text_lines.h"

namespace zepa {

// Source: line `line` of `text` (null: none, every cell blank); target: the
// cells; the blank cell is attribute * 256 + character.
void con_text_begin(const TextSource* text, int line, uint8_t* cells, int attribute, int character);
// The source moves to the start of the next line.
void con_text_next();
// Fills the next n cells: a negative skip first writes -skip blanks (at most
// n), a positive one passes over that many characters of the line; then the
// line's characters in the blank cell's attribute until n cells are filled
// or the line ends, and blanks for the rest. The target moves past them.
void con_text_emit(int skip, int n);
// Copies at most n characters of line `line` of `text`, from character
// `column`, into out (n + 1 bytes) with a NUL: the count, or -3 when the line
// does not exist or has no character at that column.
int con_chain_chars(const TextSource* text, int line, int column, int n, char* out);

}  // namespace zepa
