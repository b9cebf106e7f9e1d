// The undo journal ("SJ file") of a local DA file: the old images of the
// blocks changed in the current commit period, written and flushed before
// the change they protect reaches the disk.
//
// Name: the DA file's name with the extension of its base name cut to its
// first character and "SJ" after it (data.tre -> data.tSJ); a base name that
// ends in '.' gets "0SJ", one without a '.' gets ".0SJ".
//
// SJ_HEADER, 167 bytes at offset 0:
//    0  2  "SJ" (readers accept "JS")
//    2  1  0x17
//    3  1  0
//    4 163 the file's in-memory DA_HEADER at the first change of the period
//          (da_format.h); its counter is the period's counter
// SJ_RECORD, appended after the header (integers little-endian):
//   '0'  i32 block, 22 bytes         a block taken from the free chain: its
//                                    block header and next-free field
//   '1'  i32 block, block-size bytes a whole block (always for an
//                                    enciphered block, in its stored form)
//   '2'  i32 block, i16 length (19..block size), length bytes: the block's
//                                    first used + 27 bytes (clamped)
//   '*'                              end (the end of the file ends it as well)
// Every record is written with an end mark behind it, which the next record
// overwrites. A commit restarts the journal with its header and the end
// mark and cuts the file behind them, so nothing of an older period follows
// the records of the current one.
#pragma once

#include "block_cache.h"
#include "dafile.h"

namespace zepa {

constexpr int SJ_HEADER_SIZE = 167;
constexpr uint8_t SJ_TAG = 0x17;

// The journal's name into buf (OS_PATH_BUF bytes): 0, or -116 when it does
// not fit.
int sj_undo_name(const DAFILE* f, char* buf);
// kind 0: make sure the journal exists and has its header; '0', '1', '2':
// append a record of the buffer's block; '*': the end mark, and cut the
// journal behind it. Flushed before it returns, but while sj_may_wait()
// holds: that flush waits for the first record after it ends or for
// sj_flush before the next block write. -112 on a failed write or
// flush (the journal is then closed, and no change is accepted until the
// next commit), -103 when another open file uses the same journal name, or
// when a journal of that name exists that another DA file still needs (left
// unfinished by a crash, or linked to a system journal that still asks),
// -199 for another kind.
int sj_append(DAFILE* f, int kind, const BUF* b);
// True while the journal's writes may stay unflushed: no block of the period
// has gone to the disk, so the stored header is the clean one of the last
// commit and a crash finds nothing to roll back, whatever part of the
// journal reached the disk. Not for a file linked to a system journal or in
// a transaction, whose journal a recovery may still read.
bool sj_may_wait(const DAFILE* f);
// Makes the journal's waiting writes durable: called before any block of the
// file is written. 0, or -112 (the journal is then closed as after a failed
// write, and no block may follow).
int sj_flush(DAFILE* f);
// Closes the journal and deletes its file (final close, journal switched off).
void sj_close_delete(DAFILE* f);

}  // namespace zepa
