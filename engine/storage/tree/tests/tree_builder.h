// Test-only builder of Tree files: lays out vertices and blocks by the stored
// format of tree_format.h, independently of the engine, so that the engine's
// readers can be tested on multi-block levels, references and MinKEY runs
// before the engine can write them itself.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "da_format.h"

namespace tree_test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, int v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
inline void put32(Bytes& b, int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
}
inline void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// A key: its key type (bits 0-2 of the code) and its stored bytes.
struct Key {
    uint8_t type;
    Bytes bytes;
};

inline int width_of(int32_t v) { return v >= -128 && v <= 127 ? 1 : (v >= -32768 && v <= 32767 ? 2 : 4); }
inline Bytes int_bytes(int32_t v, int width) {
    Bytes b;
    for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
    return b;
}
inline uint8_t int_type(int width) { return width == 1 ? 2 : (width == 2 ? 3 : 4); }

inline Key kint(int32_t v) { return {int_type(width_of(v)), int_bytes(v, width_of(v))}; }
inline Key ktext(const std::string& s) {
    Bytes b{static_cast<uint8_t>(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return {1, b};
}
inline Key kdouble(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    Bytes b;
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return {6, b};
}
inline Key kfloat(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return {5, int_bytes(static_cast<int32_t>(bits), 4)};
}
inline Key kempty() { return {0, {}}; }
inline Key kmin() { return {7, {}}; }

// Plain data: the data code (bits 3-7) and the stored bytes.
struct Data {
    uint8_t code;
    Bytes bytes;
};
inline Data dnone() { return {0, {}}; }
inline Data dint(int32_t v) { return {int_type(width_of(v)), int_bytes(v, width_of(v))}; }
inline Data dtext(const std::string& s) { return {1, ktext(s).bytes}; }

inline Bytes vertex(const Key& k, const Data& d) {
    Bytes b{static_cast<uint8_t>((d.code << 3) | k.type)};
    append(b, k.bytes);
    append(b, d.bytes);
    return b;
}

// A vertex with a subtree: STRUCT, u16 L, the children, END_G.
inline Bytes subtree(const Key& k, const Bytes& children, uint8_t code = 17) {
    Bytes b{static_cast<uint8_t>((code << 3) | k.type)};
    append(b, k.bytes);
    put16(b, static_cast<int>(children.size()));
    append(b, children);
    b.push_back(0xB1);
    return b;
}

// Byte data: LOG_S up to C = min(U / 4, 255) bytes, else a LOG_L subtree of
// a length vertex and chunks of C bytes (the last one shorter).
inline Bytes byte_data(const Key& k, const Bytes& data, int usable) {
    const size_t c = static_cast<size_t>(usable / 4 < 255 ? usable / 4 : 255);
    if (data.size() <= c) {
        Bytes b{static_cast<uint8_t>((16 << 3) | k.type)};
        append(b, k.bytes);
        b.push_back(static_cast<uint8_t>(data.size()));
        append(b, data);
        return b;
    }
    Bytes children{0x20};
    put32(children, static_cast<int32_t>(data.size()));
    for (size_t at = 0; at < data.size(); at += c) {
        const size_t m = data.size() - at < c ? data.size() - at : c;
        children.push_back(0x80);
        children.push_back(static_cast<uint8_t>(m));
        children.insert(children.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + m));
    }
    return subtree(k, children, 15);
}

inline int shift_for(int block_size) {
    int s = 0;
    while ((1 << s) <= block_size - 18) ++s;
    return s;
}
inline int32_t address(int32_t block, int block_size) {
    const int32_t limit = (1 << 30) / block_size;
    return block >= limit ? -block : block << shift_for(block_size);
}

// A reference vertex (REF_S) to `block`.
inline Bytes ref(const Key& k, int32_t block, int block_size, uint8_t code = 28) {
    Bytes b{static_cast<uint8_t>((code << 3) | k.type)};
    append(b, k.bytes);
    put32(b, address(block, block_size));
    return b;
}

// A whole Tree file: block 0 the DA header, block 1 the root, further blocks
// holding runs of levels.
class TreeImage {
public:
    explicit TreeImage(int block_size) : bs_(block_size), blocks_(2, Bytes(static_cast<size_t>(block_size), 0)) {
        set_root({});
    }

    int block_size() const { return bs_; }
    int usable() const { return bs_ - 26; }

    // A new block number (its run is set later).
    int32_t reserve() {
        blocks_.emplace_back(static_cast<size_t>(bs_), 0);
        return static_cast<int32_t>(blocks_.size() - 1);
    }
    // The run of a block: its vertices and the end marker that closes them.
    void set_run(int32_t block, const Bytes& run, uint8_t end) {
        Bytes& b = blocks_[static_cast<size_t>(block)];
        std::fill(b.begin(), b.end(), 0);
        b[16] = 0;  // block header: time and counter stay zero, no flags
        Bytes user;
        put16(user, static_cast<int>(run.size()));
        put16(user, 0);
        put32(user, address(block, bs_));
        append(user, run);
        user.push_back(end);
        if (user.size() > b.size() - 18) throw std::length_error("run does not fit its block");
        std::copy(user.begin(), user.end(), b.begin() + 18);
    }
    // Block 1: the version vertex with the level-1 children (EMPTY without).
    void set_root(const Bytes& children) {
        const Key v = ktext("ZEPA  Version 5.72  11.02.2013");
        set_run(1, children.empty() ? vertex(v, dnone()) : subtree(v, children), 0xB1);
    }
    // Byte data too long for one block: a LOG_L vertex whose level holds the
    // length vertex and references to blocks of `per_block` chunks each.
    Bytes spread_byte_data(const Key& k, const Bytes& data, size_t per_block) {
        const size_t c = static_cast<size_t>(usable() / 4 < 255 ? usable() / 4 : 255);
        Bytes children{0x20};
        put32(children, static_cast<int32_t>(data.size()));
        for (size_t at = 0; at < data.size();) {
            Bytes run;
            for (size_t i = 0; i < per_block && at < data.size(); ++i) {
                const size_t m = data.size() - at < c ? data.size() - at : c;
                run.push_back(0x80);
                run.push_back(static_cast<uint8_t>(m));
                run.insert(run.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + m));
                at += m;
            }
            const int32_t block = reserve();
            set_run(block, run, at < data.size() ? 0xB9 : 0xB1);
            append(children, ref(kempty(), block, bs_));
        }
        return subtree(k, children, 15);
    }
    Bytes& raw_block(int32_t block) { return blocks_[static_cast<size_t>(block)]; }

    Bytes file() const {
        Bytes out;
        zepa::DA_HEADER h;
        h.cordt = {2024, 5, 6, 7, 8, 9};
        h.block_size = static_cast<uint16_t>(bs_);
        h.user_size = static_cast<uint16_t>(bs_ - 18);
        h.notused = static_cast<int32_t>(blocks_.size());
        h.space = h.notused;
        h.fixed = zepa::DA_FIXED_FIELD;
        std::memcpy(h.version, "5.72", 5);
        h.flags = zepa::DA_NOSJ;
        Bytes b0(static_cast<size_t>(bs_), 0);
        zepa::da_header_encode(h, b0.data());
        append(out, b0);
        for (size_t i = 1; i < blocks_.size(); ++i) append(out, blocks_[i]);
        return out;
    }
    void write(const std::string& path) const {
        const Bytes bytes = file();
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    int bs_;
    std::vector<Bytes> blocks_;
};

}  // namespace tree_test
