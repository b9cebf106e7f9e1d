// Compare files: a tree handle's cursor written as 16-byte records (more
// flag, the node's saved level, kind and state, block, offset), read back by a
// later run and compared node by node.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "byte_io.h"
#include "rerun.h"

namespace zepa::rerun {
namespace {

constexpr int kRecord = 16;

// Goes from the top of the stack down through next; an empty stack gives an empty vector.
std::vector<uint8_t> cursor_records(const TREECB* h) {
    std::vector<uint8_t> out;
    for (const STACK* n = h->top; n != nullptr; n = n->next) {
        uint8_t rec[kRecord];
        ByteWriter w(rec, sizeof rec);
        w.u32(0, n->next != nullptr ? 1u : 0u);
        // Level 3, kind 2, state 1 pack to 0x01020003: the level holds the low 16 bits, kind and
        // state a byte each.
        w.u32(4, static_cast<uint32_t>(n->saved_level) | static_cast<uint32_t>(n->kind) << 16 |
                     static_cast<uint32_t>(n->state) << 24);
        w.i32(8, n->block);
        w.i32(12, n->offset);
        out.insert(out.end(), rec, rec + kRecord);
    }
    return out;
}

// False means that the file could not be opened, which rerun_compare takes as a first run.
bool read_file(const char* name, std::vector<uint8_t>& out) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    ::close(fd);
    return true;
}

}  // namespace

// Accepts literal text, %% and at most one %d or %ld, with or without a width, so snprintf gets no
// conversion without an argument. _cmp%04d._cm passes; %s, %d%d and a lone % at the end do not.
bool compare_format_ok(const std::string& format) {
    int conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (++i < format.size() && format[i] == '%') continue;
        while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
        if (i < format.size() && format[i] == 'l') ++i;
        if (i >= format.size() || format[i] != 'd') return false;
        ++conversions;
    }
    return conversions <= 1;
}

// The first run writes the file and gives 0. A later run compares: a match deletes the file, so
// the next run records again; a difference keeps it.
int rerun_compare(Ident& id, const char* file_name) {
    if (id.handle == nullptr) return -1;
    std::string name;
    if (file_name != nullptr) {
        name = file_name;
    } else {
        // The format comes from a trace: only a number may be put into it.
        const std::string format = id.compare_format.empty() ? "_cmp%04d._cm" : id.compare_format;
        if (!compare_format_ok(format)) {
            say("Bad compare format: %s\n", format.c_str());
            return -12;
        }
        char buf[512];
        std::snprintf(buf, sizeof buf, format.c_str(), place().number);
        name = buf;
    }
    const std::vector<uint8_t> now = cursor_records(id.handle);
    std::vector<uint8_t> before;
    if (read_file(name.c_str(), before)) {
        for (size_t at = 0; at < now.size(); at += kRecord) {
            if (before.size() < at + kRecord) return -11;
            if (std::memcmp(before.data() + at, now.data() + at, kRecord) != 0) {
                say("DIFFERENCE -- %s\n", name.c_str());
                return -12;
            }
        }
        // The loop has matched the records of now, so unequal sizes mean that the file holds more.
        if (before.size() != now.size()) {
            say("DIFFERENCE -- %s\n", name.c_str());
            return -12;
        }
        ::unlink(name.c_str());
        say("OK -- %s\n", name.c_str());
        return 0;
    }
    // O_EXCL keeps an existing file that could not be opened for reading from being overwritten;
    // the result is then -2.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return -2;
    const bool ok = ::write(fd, now.data(), now.size()) == static_cast<ssize_t>(now.size());
    ::close(fd);
    // A partial file would be compared as a full record by the next run.
    if (!ok) {
        ::unlink(name.c_str());
        return -2;
    }
    return 0;
}

}  // namespace zepa::rerun
