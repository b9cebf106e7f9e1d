// Long texts (LD_TEXT, q7zepa32.h): lines of 40-byte-text chunks from the
// engine's guarded pool "TVPOOL", taken and given back under the tag
// "q7ldsc". The chunk layout is the public LD_TEXT; its invariants:
// - a chunk in use has size 40, text == buf, at most 39 characters in buf
//   and zero bytes after them;
// - only the first chunk of a line uses next_line and prev_line; the first
//   line has no previous line and the last no next line;
// - size 0 marks a plain string holder of the caller (text points at its
//   string); any other size is a bad chunk, reported and left alone.
// Nothing here takes the API lock: the callers serialise.
#pragma once

#include <cstddef>

#include "q7zepa32.h"

namespace zepa {

constexpr int LD_CHUNK_SIZE = 40;   // the size field of a chunk in use
constexpr int LD_CHUNK_CHARS = 39;  // characters a chunk holds before its NUL
constexpr const char* LD_TAG = "q7ldsc";

// A chunk from the pool (initialised), or null.
LD_TEXT* ld_alloc(const char* tag = LD_TAG);
void ld_free(LD_TEXT* chunk, const char* tag = LD_TAG);
void ld_init_chunk(LD_TEXT* chunk);
// -1 for a bad chunk (reported); else the characters cleared.
int ld_clear_chunk(LD_TEXT* chunk);
// A new chunk linked as a line after ('a') or before ('b') `line` (or alone
// when line is null); null when the pool is empty.
LD_TEXT* ld_new_line(LD_TEXT* line, int where);
// A new chunk inserted after `chunk` in its chain; null when the pool is empty.
LD_TEXT* ld_new_chunk(LD_TEXT* chunk);
LD_TEXT* ld_copy_line(const LD_TEXT* line);
// Unlinks `line` from the text whose first line *head is (moving *head on
// when it was the head); mode 'r' gives back its chunks. Returns the next line.
LD_TEXT* ld_delete_line(LD_TEXT** head, LD_TEXT* line, int mode);

// True for a chunk whose size is neither 40 nor 0.
bool ld_is_bad(const LD_TEXT* chunk);
// Reports a bad chunk (message 13 of "q7upm" with the chunk's address and
// size, through the fatal-message function in display mode and on "DEBUG").
// Returns -1.
int ld_bad_chunk(const LD_TEXT* chunk);

// Message n of `file` (at most 256 characters) appended to `ld` as a new
// last line (a new long text when ld is null). Null when the message is
// missing or no chunk could be had.
LD_TEXT* msg_get_ld(int kind, const char* file, int n, LD_TEXT* ld);

// Where chunks come from: pool_get on TVPOOL, unless a test installs another
// source (to run the pool dry). Returns the previous source; null restores.
using LdChunkSource = void* (*)(const char* tag);
LdChunkSource ld_set_chunk_source(LdChunkSource source);

}  // namespace zepa
