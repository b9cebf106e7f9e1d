// Test helper: the DA-file and process requests spoken over a raw socket.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "server_fixture.h"

namespace zepa::testing {

// Builds server requests as byte strings, sends them over a raw connection and decodes the numbers
// in the replies. DaWire reads the server's greeting when constructed, and ok() tells whether it
// came as expected. An operation fills in a zeroed message from request(), passes it to exchange()
// and returns the 16-bit result at offset 4. Numbers are little-endian. A reply too short for its
// number decodes to -30000, so a lost reply shows up as a failed result and not as a read past the
// end.
inline int16_t wire_i16(const std::string& m, size_t at) {
    if (m.size() < at + 2) return -30000;
    return static_cast<int16_t>(static_cast<uint8_t>(m[at]) | (static_cast<uint8_t>(m[at + 1]) << 8));
}
inline int32_t wire_i32(const std::string& m, size_t at) {
    if (m.size() < at + 4) return -30000;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(m[at + static_cast<size_t>(i)]);
    return static_cast<int32_t>(v);
}
// The message must already reach at + 2 bytes. Negative values go out in two's complement: -1
// becomes FF FF.
inline void put16(std::string& m, size_t at, int v) {
    m[at] = static_cast<char>(v);
    m[at + 1] = static_cast<char>(v >> 8);
}
inline void put32(std::string& m, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) m[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

class DaWire {
public:
    // The greeting has to be taken here; left unread, it would be mistaken for the reply to the
    // first request.
    explicit DaWire(int port) : c_(port) { greeting_ = c_.recv_message(); }
    bool ok() { return c_.ok() && greeting_.size() == 5; }
    RawClient& raw() { return c_; }

    static std::string request(int code, size_t length) {
        // Fields that a caller does not set go out as zero. The length counts the whole message,
        // including these first four bytes.
        std::string m(length, '\0');
        m[0] = 0x17;
        m[1] = static_cast<char>(code);
        put16(m, 2, static_cast<int>(length));
        return m;
    }
    std::string exchange(const std::string& m) {
        if (!c_.send_message(m)) return "";
        return c_.recv_message(5000);
    }
    static void put_name(std::string& m, const std::string& name) {
        // At most 255 bytes are copied, so in a 276-byte request, with 256 bytes from offset 20,
        // the last one remains NUL.
        std::memcpy(&m[20], name.data(), name.size() < 255 ? name.size() : 255);
    }
    // daCr: the handle or the error; the 163 header bytes to *header.
    int create(const std::string& path, int block_size, int flags = -1, std::string* header = nullptr) {
        std::string m = request(0x63, 276);
        put16(m, 4, flags);
        put16(m, 10, block_size);
        put_name(m, path);
        const std::string r = exchange(m);
        // The size needed is 20 + 163 = 183; with a shorter reply *header keeps its old content.
        if (header != nullptr && r.size() >= 183) *header = r.substr(20, 163);
        return wire_i16(r, 4);
    }
    int open(const std::string& path, char mode = 'u', int client_block_size = 8192, std::string* header = nullptr,
             int flags = -1) {
        std::string m = request(0x64, 308);
        put16(m, 4, flags);
        m[8] = mode;
        put16(m, 10, client_block_size);
        put_name(m, path);
        const std::string r = exchange(m);
        if (header != nullptr && r.size() >= 183) *header = r.substr(20, 163);
        return wire_i16(r, 4);
    }
    int close(int handle) { return simple(0x66, handle); }
    int reopen(int handle) { return simple(0x65, handle); }
    int simple(int code, int handle) {
        std::string m = request(code, 20);
        put16(m, 6, handle);
        return wire_i16(exchange(m), 4);
    }
    // RdBl: the result; the bytes returned go to *data.
    int read(int handle, int32_t block, int length, std::string* data = nullptr) {
        std::string m = request(0x61, 20);
        put16(m, 6, handle);
        put16(m, 10, length);
        put32(m, 16, block);
        const std::string r = exchange(m);
        if (data != nullptr) *data = r.size() > 20 ? r.substr(20) : "";
        return wire_i16(r, 4);
    }
    int write(int handle, int32_t block, const std::string& bytes, int length = -1) {
        std::string m = request(0x60, 20 + bytes.size());
        put16(m, 6, handle);
        // `length` replaces only the count at offset 10: 100 bytes with length 50 still make a
        // 120-byte message.
        put16(m, 10, length >= 0 ? length : static_cast<int>(bytes.size()));
        put32(m, 16, block);
        std::memcpy(&m[20], bytes.data(), bytes.size());
        return wire_i16(exchange(m), 4);
    }
    int path_request(int code, const std::string& path, std::string* name_out = nullptr) {
        std::string m = request(code, 276);
        put_name(m, path);
        const std::string r = exchange(m);
        // Takes the name up to its first NUL, dropping any padding after it.
        if (name_out != nullptr && r.size() > 20) *name_out = std::string(r.c_str() + 20);
        return wire_i16(r, 4);
    }
    // OPrc: the result; the handle to *handle.
    int open_process(int da_handle, int32_t tree_id, int32_t* handle, int mode = 0) {
        std::string m = request(0x73, 18);
        put16(m, 6, da_handle);
        put32(m, 8, tree_id);
        // *handle is sent as well as received, so the caller must set it before the call. A short
        // reply overwrites it with -30000.
        put32(m, 12, *handle);
        put16(m, 16, mode);
        const std::string r = exchange(m);
        *handle = wire_i32(r, 12);
        return wire_i16(r, 4);
    }
    int close_process(int32_t handle) {
        std::string m = request(0x74, 18);
        put32(m, 12, handle);
        return wire_i16(exchange(m), 4);
    }
    int stack_records(const std::string& records, int length = -1) {
        // The records start at offset 10 here, not 20, and their byte count is at offset 6.
        std::string m = request(0x72, 10 + records.size());
        put16(m, 6, length >= 0 ? length : static_cast<int>(records.size()));
        std::memcpy(&m[10], records.data(), records.size());
        return wire_i16(exchange(m), 4);
    }
    // This message is two bytes with no length field, and the same two bytes are expected back.
    bool check() { return exchange(std::string("\x17\x41", 2)) == std::string("\x17\x41", 2); }

private:
    RawClient c_;
    std::string greeting_;
};

// A tree block of `size` bytes whose used count is `used` and whose content
// bytes are `fill`.
inline std::string tree_block(int size, int used, char fill) {
    std::string b(static_cast<size_t>(size), '\0');
    put16(b, 18, used);
    // The fill covers bytes 20 to used + 26, limited by the block: used 40 fills 20 to 66, and
    // used 5 fills 20 to 31.
    for (int i = 20; i < used + 27 && i < size; ++i) b[static_cast<size_t>(i)] = fill;
    return b;
}

}  // namespace zepa::testing
