/*
 * Converts between the byte layouts described in the header and their in-memory forms. A message
 * file is sized first, because its total length leads the output and the offset table precedes the
 * texts.
 */
#include "msg_formats.h"

#include <cstring>

namespace q7msg {

// The extra offset marks the end, and each text has one LF: "ab" and "c" take 21 + 4*3 + 3 + 2 =
// 38 bytes.
size_t message_file_size(const std::vector<std::string>& texts) {
    size_t n = kMsgFileHeaderSize + 4 * (texts.size() + 1);
    for (const auto& t : texts) n += t.size() + 1;
    return n;
}

Bytes build_message_file(const std::vector<std::string>& texts) {
    Bytes out;
    ByteWriter w(out);
    const size_t total = message_file_size(texts);
    w.u32(static_cast<std::uint32_t>(total));
    w.u16(0);
    // Needs at least one text, since an empty list would wrap here.
    w.u16(static_cast<unsigned>(texts.size() - 1));
    w.text(kNMark);
    std::uint32_t at = static_cast<std::uint32_t>(kMsgFileHeaderSize + 4 * (texts.size() + 1));
    for (const auto& t : texts) {
        w.u32(at);
        at += static_cast<std::uint32_t>(t.size() + 1);
    }
    w.u32(at);
    for (const auto& t : texts) {
        w.text(t);
        w.u8('\n');
    }
    return out;
}

bool message_file_plausible(const Bytes& file) {
    if (file.size() > kMaxMessageFile || file.size() < kMsgFileHeaderSize) return false;
    ByteReader r(file);
    std::uint32_t total = 0;
    if (!r.u32(total) || total != file.size()) return false;
    // The minimum size of 21 checked above keeps these 8 + 13 bytes inside the file.
    return std::memcmp(file.data() + 8, kNMark, 13) == 0;
}

std::string DirEntry::name_text() const {
    size_t n = 0;
    while (n < kMemberNameField && name[n]) ++n;
    return std::string(reinterpret_cast<const char*>(name), n);
}

bool read_dir_entry(ByteReader& r, DirEntry& e) {
    return r.bytes(e.name, kMemberNameField) && r.u32(e.offset) && r.u32(e.length);
}

void write_dir_entry(ByteWriter& w, const DirEntry& e) {
    w.bytes(e.name, kMemberNameField);
    w.u32(e.offset);
    w.u32(e.length);
}

}  // namespace q7msg
