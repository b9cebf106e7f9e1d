// The message library reader and its cache.
//
// Library format (all integers little-endian, no alignment). A library is one
// file, [dir/]LIBRARY.ML<language letter>, written by the message compiler:
//
//   MSGLIB_HEADER, 8 bytes at offset 0
//     0  2  magic "ZP" (either order of the two letters is accepted)
//     2  4  library date (MSG_IDEN), 0 while undated
//     6  2  member count, 1..100
//   MSGLIB_DIR, 22 bytes per member, from offset 8
//     0 14  member name with its extension, NUL-terminated (rest undefined)
//    14  4  member offset from the start of the library
//    18  4  member length
//   the members, each a compiled message file copied byte for byte:
//   MSGFILE_HEADER
//     0  4  total length of the message file
//     4  2  0
//     6  2  last message number (count - 1)
//     8 13  13 bytes 'N'
//    21  4 * (count + 1)  offset of each message from the start of the
//                         message file; the last entry is the total length
//   then the texts in order, each ending with one LF, no NUL.
//   Message n is the bytes from offset n to offset n + 1, its LF included.
//
//   MSG_IDEN = s + 60 * (mi + 60 * (h + 24 * (d + 32 * (m + 13 * (y - 1980)))))
//
// The whole file is read into a cache slot once and never again. Every
// offset, count and length is checked against the image before use: a
// damaged or hostile library gives a missing text, never an overrun.
//
// The cache, the nesting counter and the warning flags are process-wide and
// used under the API lock of the calling export.
#include "msg_library.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codepage.h"
#include "engine_params.h"
#include "ui_backend.h"

namespace zepa {

struct MsgLibrary {
    bool used = false;
    bool nolib = false;
    bool bad_shown = false;  // "Bad message library" shown for this image
    char base[9] = {};
    std::vector<unsigned char> image;
};

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kDirEntrySize = 22;
constexpr size_t kDirNameSize = 14;
constexpr size_t kFileHeaderSize = 21;  // up to the offset table
constexpr unsigned kMaxMembers = 100;
constexpr int kMaxNesting = 3;          // the fourth nested fetch is refused
// A library holds at most 100 members of at most 64 KB; anything far larger
// is not a library and is not read into memory.
constexpr int64_t kMaxImage = 16 * 1024 * 1024;

MsgLibrary g_slots[MSG_SLOTS];
MsgLibrary g_nolib{false, true, false, "NOLIB", {}};
int g_nesting = 0;
bool g_version_warned = false;
// Library files whose open failure was shown: the fatal box comes once per
// library, not at every fetch.
std::vector<std::string> g_open_failures;

// Bounds-checked little-endian reads from the image.
class ImageReader {
public:
    explicit ImageReader(const std::vector<unsigned char>& image) : p_(image.data()), n_(image.size()) {}
    size_t size() const { return n_; }
    bool has(uint64_t off, uint64_t len) const { return off <= n_ && len <= n_ - off; }
    bool u16(uint64_t off, unsigned* v) const {
        if (!has(off, 2)) return false;
        *v = p_[off] | (p_[off + 1] << 8);
        return true;
    }
    bool u32(uint64_t off, uint32_t* v) const {
        if (!has(off, 4)) return false;
        *v = static_cast<uint32_t>(p_[off]) | static_cast<uint32_t>(p_[off + 1]) << 8 |
             static_cast<uint32_t>(p_[off + 2]) << 16 | static_cast<uint32_t>(p_[off + 3]) << 24;
        return true;
    }
    const unsigned char* at(uint64_t off) const { return p_ + off; }

private:
    const unsigned char* p_;
    size_t n_;
};

// Decrements the nesting counter on every way out of a fetch.
struct NestingGuard {
    NestingGuard() { ++g_nesting; }
    ~NestingGuard() { --g_nesting; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

bool same_name_nocase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (txt_toupper(static_cast<unsigned char>(*a)) != txt_toupper(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// Cuts a name part at its first '.', to 8 characters, in upper case.
void cut_part(const char* begin, size_t len, char out[9]) {
    size_t k = 0;
    for (size_t i = 0; i < len && k < 8 && begin[i] != '.'; ++i)
        out[k++] = static_cast<char>(txt_toupper(static_cast<unsigned char>(begin[i])));
    out[k] = '\0';
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The reader's own diagnostics are texts of message file "q7msg", printed
// through the reader like any other message.
constexpr const char* kDiagFile = "q7msg";

struct Located {
    uint32_t offset = 0;  // of the member in the image
    uint32_t length = 0;
    unsigned last = 0;    // last message number
};

bool show_bad_library(MsgLibrary& lib) {
    if (!lib.bad_shown) {
        lib.bad_shown = true;
        char text[64];
        std::snprintf(text, sizeof text, "Bad message library: %s", lib.base);
        q7trouble(0, text);
    }
    return false;
}

// Reads the header and directory and finds member `member`; prints the
// reason on "DEBUG" or in the fatal box when it cannot.
bool locate_member(MsgLibrary& lib, const char* member, int n, Located* loc) {
    const ImageReader r(lib.image);
    if (r.size() < kHeaderSize) return show_bad_library(lib);
    const unsigned char* h = r.at(0);
    if (!((h[0] == 'Z' && h[1] == 'P') || (h[0] == 'P' && h[1] == 'Z'))) return show_bad_library(lib);
    uint32_t date = 0;
    unsigned count = 0;
    r.u32(2, &date);
    r.u16(6, &count);
    if (std::strncmp(lib.base, "ZPMSG", 5) == 0 && date != MSG_SYSTEM_IDEN &&
        !g_version_warned) {
        g_version_warned = true;  // once per process; the reading goes on
        q7trouble(0, "Wrong version of message library: zpmsg");
    }
    if (count < 1 || count > kMaxMembers) return show_bad_library(lib);

    for (unsigned i = 0; i < count; ++i) {
        const uint64_t entry = kHeaderSize + uint64_t{kDirEntrySize} * i;
        if (!r.has(entry, kDirEntrySize)) return show_bad_library(lib);
        char name[kDirNameSize + 1] = {};
        std::memcpy(name, r.at(entry), kDirNameSize);
        if (char* dot = std::strchr(name, '.')) *dot = '\0';
        if (!same_name_nocase(name, member)) continue;

        r.u32(entry + kDirNameSize, &loc->offset);
        r.u32(entry + kDirNameSize + 4, &loc->length);
        if (loc->offset > r.size()) {
            q7prmsg("DEBUG", {kDiagFile, 3}, n, member);
            return false;
        }
        if (loc->length < kFileHeaderSize + 4 || !r.has(loc->offset, loc->length)) {
            q7prmsg("DEBUG", {kDiagFile, 6}, n, member);
            return false;
        }
        r.u16(loc->offset + 6, &loc->last);
        return true;
    }
    trc_print("DEBUG", "File %s not found in library %s\n", member, lib.base);
    return false;
}

// The bytes of message n (its LF removed) in a located member.
bool find_text(MsgLibrary& lib, const Located& loc, const char* member, int n, const unsigned char** text,
               size_t* len) {
    if (n < 0 || static_cast<unsigned>(n) > loc.last) {
        q7prmsg("DEBUG", {kDiagFile, 10}, n, member);
        return false;
    }
    const ImageReader r(lib.image);
    const uint64_t table_end = kFileHeaderSize + 4 * (uint64_t{loc.last} + 2);
    uint32_t begin = 0, end = 0;
    if (table_end > loc.length || !r.u32(loc.offset + kFileHeaderSize + 4 * uint64_t(n), &begin) ||
        !r.u32(loc.offset + kFileHeaderSize + 4 * uint64_t(n + 1), &end) || begin < table_end || end < begin ||
        end > loc.length) {
        q7prmsg("DEBUG", {kDiagFile, 3}, n, member);
        return false;
    }
    if (end == begin || *r.at(uint64_t{loc.offset} + end - 1) != '\n') {
        q7prmsg("DEBUG", {kDiagFile, 6}, n, member);
        return false;
    }
    *text = r.at(uint64_t{loc.offset} + begin);
    *len = end - begin - 1;
    if (*len == 0) q7prmsg("DEBUG", {kDiagFile, 17}, n, member);
    return true;
}

// Converts the texts of every readable member from code page 866 to 1251.
void convert_to_1251(std::vector<unsigned char>& image) {
    const ImageReader r(image);
    unsigned count = 0;
    if (!r.u16(6, &count) || count > kMaxMembers) return;
    for (unsigned i = 0; i < count; ++i) {
        const uint64_t entry = kHeaderSize + uint64_t{kDirEntrySize} * i;
        uint32_t off = 0, len = 0;
        unsigned last = 0;
        if (!r.u32(entry + kDirNameSize, &off) || !r.u32(entry + kDirNameSize + 4, &len)) return;
        if (!r.has(off, len) || !r.u16(uint64_t{off} + 6, &last)) continue;
        const uint64_t table_end = kFileHeaderSize + 4 * (uint64_t{last} + 2);
        if (table_end > len) continue;
        cp_xlat_bytes(Q7CP_866, Q7CP_1251, image.data() + off + table_end, len - table_end);
    }
}

bool read_image(int h, std::vector<unsigned char>& image) {
    const int64_t size = os_size(h);
    if (size < 0 || size > kMaxImage) return false;
    image.assign(static_cast<size_t>(size), 0);
    return size == 0 || os_read_at(h, image.data(), 0, static_cast<int>(size)) == 0;
}

MsgLibrary* load_library(const MsgName& nm) {
    for (MsgLibrary& s : g_slots)
        if (s.used && std::strcmp(s.base, nm.library) == 0) return &s;
    // The system's own library is not needed while the engine works without one.
    if (!nm.has_library && eng_flag(Q7FLAG_NO_MSGLIB)) return &g_nolib;

    MsgLibrary* slot = nullptr;
    for (MsgLibrary& s : g_slots)
        if (!s.used) {
            slot = &s;
            break;
        }
    if (!slot) return nullptr;

    char file[OS_PATH_BUF];
    msg_library_file(nm, static_cast<char>(msg_read_cfg()), file);
    const int h = os_search_open(file, OS_READ);
    if (h < 0) {
        bool shown = false;
        for (const std::string& f : g_open_failures) shown = shown || f == file;
        if (!shown) {
            g_open_failures.emplace_back(file);
            q7trouble(0, (std::string("Can't open message library: ") + file).c_str());
        }
        return nullptr;
    }
    std::vector<unsigned char> image;
    const bool ok = read_image(h, image);
    os_close(h);
    if (!ok) return nullptr;
    if (eng().msg_codepage.load() == 1251) convert_to_1251(image);

    slot->used = true;
    slot->bad_shown = false;
    std::memcpy(slot->base, nm.library, sizeof slot->base);
    slot->image = std::move(image);
    return slot;
}

// The no-library text. It is a format for the caller, so a '%' of the name
// is doubled and prints as itself.
std::string nolib_text(const char* file, int n) {
    std::string text = "Message #" + std::to_string(n) + " file '";
    for (const char* p = file; *p; ++p) {
        if (*p == '%') text += '%';
        text += *p;
    }
    return text + "'";
}

}  // namespace

bool msg_split_name(const char* name, MsgName* out) {
    if (!name || !out) return false;
    *out = MsgName{};
    const size_t n = std::strlen(name);
    size_t last = n, prev = n;  // n: none
    for (size_t i = 0; i < n; ++i)
        if (is_separator(name[i])) {
            prev = last;
            last = i;
        }
    if (last == n) {
        std::memcpy(out->library, "ZPMSG", 6);
        cut_part(name, n, out->member);
    } else {
        out->has_library = true;
        const size_t lib_begin = prev == n ? 0 : prev + 1;
        if (prev != n) {
            if (prev + 1 + 8 + 4 + 1 > OS_MAX_NAME) return false;
            std::memcpy(out->dir, name, prev + 1);
            out->dir[prev + 1] = '\0';
        }
        cut_part(name + lib_begin, last - lib_begin, out->library);
        cut_part(name + last + 1, n - last - 1, out->member);
    }
    return out->library[0] && out->member[0];
}

void msg_library_file(const MsgName& name, char language, char* out) {
    // msg_split_name keeps the directory short enough for the whole name.
    const std::string file = std::string(name.dir) + name.library + ".ML" + language;
    const size_t n = file.size() < OS_PATH_BUF ? file.size() : OS_PATH_BUF - 1;
    std::memcpy(out, file.data(), n);
    out[n] = '\0';
}

MsgLibrary* msg_open_by_name(const char* name) {
    MsgName nm;
    return msg_split_name(name, &nm) ? load_library(nm) : nullptr;
}

void msg_free_library(MsgLibrary* slot) {
    for (MsgLibrary& s : g_slots)
        if (!slot || slot == &s) {
            s.used = false;
            s.bad_shown = false;
            s.base[0] = '\0';
            std::vector<unsigned char>().swap(s.image);
        }
}

void msg_free_all() {
    msg_free_library(nullptr);
    g_open_failures.clear();
}

int msg_last_number(const char* file) {
    MsgName nm;
    if (!msg_split_name(file, &nm)) return -1;
    MsgLibrary* lib = load_library(nm);
    if (!lib || lib->nolib) return -1;
    Located loc;
    return locate_member(*lib, nm.member, -1, &loc) ? static_cast<int>(loc.last) : -1;
}

char* q7getmsg(int kind, const char* file, int n, char* buf, int size) {
    NestingGuard nest;
    if (g_nesting > kMaxNesting) {
        trc_print("DEBUG", "Can't print message %d file %s\n", n, file ? file : "");
        msg_show(nullptr, 'a', 'e');
        return nullptr;
    }
    if (kind != 'f' && kind != 'm') {
        q7prmsg("DEBUG", {kDiagFile, 9}, kind, file ? file : "");
        return nullptr;
    }
    MsgName nm;
    if (!msg_split_name(file, &nm)) return nullptr;
    MsgLibrary* lib = load_library(nm);
    if (!lib) return nullptr;

    std::string nolib;
    const unsigned char* text = nullptr;
    size_t len = 0;
    if (lib->nolib) {
        nolib = nolib_text(file, n);
        text = reinterpret_cast<const unsigned char*>(nolib.data());
        len = nolib.size();
    } else {
        Located loc;
        if (!locate_member(*lib, nm.member, n, &loc) || !find_text(*lib, loc, nm.member, n, &text, &len))
            return nullptr;
    }

    if (buf) {
        if (size <= 0 || static_cast<size_t>(size) <= len) {
            q7prmsg("DEBUG", {kDiagFile, 18}, n, file, size);
            return nullptr;
        }
    } else {
        buf = static_cast<char*>(os_zalloc(len + 1));
        if (!buf) return nullptr;
    }
    if (len) std::memcpy(buf, text, len);
    buf[len] = '\0';
    return buf;
}

unsigned msg_iden(int year, int month, int day, int hour, int minute, int second) {
    // Unsigned arithmetic: the stored field is 32 bits and wraps like it.
    const auto u = [](int v) { return static_cast<unsigned>(v); };
    return u(second) + 60u * (u(minute) + 60u * (u(hour) + 24u * (u(day) + 32u * (u(month) + 13u * u(year - 1980)))));
}

}  // namespace zepa
