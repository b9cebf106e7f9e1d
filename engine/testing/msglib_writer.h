// Builds message library images for the reader's tests, in the layout that
// msg_library.cpp documents, and places fields by offset for damaged cases.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "msg_library.h"

namespace msglib_test {

using Bytes = std::vector<unsigned char>;

inline void put_u16(Bytes& b, size_t off, unsigned v) {
    if (b.size() < off + 2) b.resize(off + 2);
    b[off] = static_cast<unsigned char>(v);
    b[off + 1] = static_cast<unsigned char>(v >> 8);
}

inline void put_u32(Bytes& b, size_t off, uint32_t v) {
    if (b.size() < off + 4) b.resize(off + 4);
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<unsigned char>(v >> (8 * i));
}

inline uint32_t get_u32(const Bytes& b, size_t off) {
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

// A compiled message file: each text is stored with one LF after it.
inline Bytes message_file(const std::vector<std::string>& texts) {
    const size_t table = 21 + 4 * (texts.size() + 1);
    Bytes b(table, 0);
    for (int i = 8; i < 21; ++i) b[i] = 'N';
    put_u16(b, 6, static_cast<unsigned>(texts.size() - 1));
    for (size_t i = 0; i < texts.size(); ++i) {
        put_u32(b, 21 + 4 * i, static_cast<uint32_t>(b.size()));
        b.insert(b.end(), texts[i].begin(), texts[i].end());
        b.push_back('\n');
    }
    put_u32(b, 21 + 4 * texts.size(), static_cast<uint32_t>(b.size()));
    put_u32(b, 0, static_cast<uint32_t>(b.size()));
    return b;
}

struct Member {
    std::string name;  // with its extension, e.g. "q7dio.me"
    std::vector<std::string> texts;
};

inline Bytes library(const std::vector<Member>& members, uint32_t date = zepa::MSG_SYSTEM_IDEN,
                     const char* magic = "ZP") {
    Bytes b(8 + 22 * members.size(), 0);
    b[0] = static_cast<unsigned char>(magic[0]);
    b[1] = static_cast<unsigned char>(magic[1]);
    put_u32(b, 2, date);
    put_u16(b, 6, static_cast<unsigned>(members.size()));
    for (size_t i = 0; i < members.size(); ++i) {
        const Bytes m = message_file(members[i].texts);
        const size_t entry = 8 + 22 * i;
        for (size_t k = 0; k < members[i].name.size() && k < 13; ++k)
            b[entry + k] = static_cast<unsigned char>(members[i].name[k]);
        put_u32(b, entry + 14, static_cast<uint32_t>(b.size()));
        put_u32(b, entry + 18, static_cast<uint32_t>(m.size()));
        b.insert(b.end(), m.begin(), m.end());
    }
    return b;
}

// The reader's own diagnostics, as a "q7msg" member: each prints its
// number and arguments so a test can see which one came.
inline Member diagnostics_member() {
    std::vector<std::string> t(19, "unused");
    t[3] = "diag 3: bad position of message %d in %s";
    t[6] = "diag 6: cannot read message %d in %s";
    t[8] = "diag 8: bad range in %s: %d..%d";
    t[9] = "diag 9: bad kind %c for %s";
    t[10] = "diag 10: message %d out of range in %s";
    t[17] = "diag 17: message %d in %s is empty";
    t[18] = "diag 18: buffer too small for message %d of %s (%d)";
    return {"q7msg.me", t};
}

inline void write_bytes(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                static_cast<std::streamsize>(b.size()));
}

}  // namespace msglib_test
