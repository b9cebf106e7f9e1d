// The plain files of the server: the table of open files that the
// administrator's file requests use, and the request handlers rfEx..rfSk.
//
// A server file handle is the entry's index. One path open by several
// clients is one entry, whose client list holds a slot for every open; a
// client acts only on an entry that lists it, so another client's handle is
// the request's bad-handle error. Paths are confined to the data root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zepa::srv {

constexpr int kFileEntries = 240;

void srv_req_rfex(uint8_t* msg, size_t received);
void srv_req_rfnm(uint8_t* msg, size_t received);
void srv_req_rfop(uint8_t* msg, size_t received);
void srv_req_rfcr(uint8_t* msg, size_t received);
void srv_req_rfcl(uint8_t* msg, size_t received);
void srv_req_rfdl(uint8_t* msg, size_t received);
void srv_req_rfrd(uint8_t* msg, size_t received);
void srv_req_rfwr(uint8_t* msg, size_t received);
void srv_req_rfsk(uint8_t* msg, size_t received);

// The file's DOS date and time, got or set, for the calling client's open
// file `index`: 0, -6 for a handle it does not hold, or the OS layer's error.
int srv_file_date(int index, bool set, uint16_t* date, uint16_t* time);

// 5 open as a plain file in read mode, 7 in another mode, 0 not open.
int srv_path_open_state(const std::string& full);
// True when `full` or any path inside the directory `full` is open.
bool srv_path_open_within(const std::string& full);

// The entries of the file table (240 and the files open at start).
int srv_files_entries();
// A connection ends: every open of its slot is closed.
void srv_files_release_slot(int slot);
// Closes every file (the server stops).
void srv_files_close_all();

}  // namespace zepa::srv
