// The user list: names, rooms and telephone numbers of the stations of the
// clients, loaded once at start-up from a dBASE file or a text file.
//
// SRV_USER (95 bytes, blank-filled before a record is read): Card 6 bytes
// (the station identity: six bytes from twelve hexadecimal digits, or 'i',
// 'p' and an IPv4 address), Name 34, Room 3, Phone 9, Phone0 3, Dep 40.
//
// dBASE form: byte 0 is 3, the record count (u32 at 4) 1..400, the header
// length (u16 at 8) 40..1000, the record length (u16 at 10) 40..512; 32-byte
// field descriptors from offset 32 (name in bytes 0..10, offset in the
// record at 12, length at 16) name the fields Card, Name or Fio, Room, Phone
// or Tel_city, Phone0 or Tel_local, Dep or Podrazd; Card must be 12 long;
// a record whose first byte is not a blank ends the list.
// Text form: "#NRECS=n", then one user per line, fields separated by '|'
// in the order above; lines beginning with a control character, '#' or '/'
// are skipped.
// A list whose texts hold Windows-1251 letters and no code-page-866 letters
// is converted to code page 866.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zepa::srv {

struct SRV_USER {
    uint8_t card[6];
    char name[34];
    char room[3];
    char phone[9];
    char phone0[3];
    char dep[40];
};
static_assert(sizeof(SRV_USER) == 95, "an entry is 95 bytes");

// 0, -61 (cannot open), -62 (bad file), -63 (no memory). Messages go to the log.
int srv_userlist_load(const std::string& path);
const std::vector<SRV_USER>& srv_users();
// The index of the first entry whose Card is `station`, or -1.
int srv_user_index(const uint8_t station[6]);
// Counts code-page-866 and Windows-1251 letters over one field up to a NUL.
void srv_userlist_count_cp(const char* text, int width, int* cp866, int* cp1251);

}  // namespace zepa::srv
