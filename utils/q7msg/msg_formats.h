// The compiled message file and the message library, as q7msg writes them
// and the engine's message reader loads them. All integers little-endian,
// without alignment.
//
// Compiled message file (.me English, .mr Russian; at most 65,536 bytes):
//   0   u32   total length of the file
//   4   u16   0
//   6   u16   number of messages minus 1 (the last message number)
//   8   13    the bytes "NNNNNNNNNNNNN"
//   21  u32 x (count + 1)  offset of each message from the start of the
//             file; the last equals the total length
//   then the texts in message order, each followed by one LF and no NUL.
//   Message n is the bytes from offset n up to offset n + 1, its LF included.
//
// Message library (.ml<language letter>):
//   0   2     magic 'Z','P' ('P','Z' is read as well)
//   2   u32   library date (MSG_IDEN), 0 until command g stamps it
//   6   u16   member count, 1..100
//   8   22 x count  directory: member name with extension, lower case,
//             NUL-terminated in 14 bytes; u32 offset from the start of the
//             library; u32 length
//   then the members, each a compiled message file copied byte for byte,
//   in directory order without gaps, the first at 8 + 22 x count.
// The old format (listed by command l only) has no magic and no date: a u16
// count at offset 0 and the directory from offset 2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_io.h"

namespace q7msg {

constexpr size_t kMaxMessageFile = 65536;
constexpr unsigned kMaxMembers = 100;
constexpr size_t kLibHeaderSize = 8;
constexpr size_t kDirEntrySize = 22;
constexpr size_t kMemberNameField = 14;
constexpr size_t kMsgFileHeaderSize = 21;
constexpr const char* kNMark = "NNNNNNNNNNNNN";

// Size of the compiled file of these texts.
size_t message_file_size(const std::vector<std::string>& texts);
Bytes build_message_file(const std::vector<std::string>& texts);
// The checks that add makes on a compiled file: size within the limit, the
// first u32 equal to the size, and the 'N' mark at offset 8.
bool message_file_plausible(const Bytes& file);

struct DirEntry {
    unsigned char name[kMemberNameField] = {};
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::string name_text() const;  // up to the first NUL
};

bool read_dir_entry(ByteReader& r, DirEntry& e);
void write_dir_entry(ByteWriter& w, const DirEntry& e);

}  // namespace q7msg
