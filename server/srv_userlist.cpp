// The user list (see srv_userlist.h).
#include "srv_userlist.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "byte_io.h"
#include "os_layer.h"
#include "srv_log.h"

namespace zepa::srv {

namespace {

// Loads the users from a dBASE or a text file into one vector and answers lookups by station from
// it. The load function reads the first 32 bytes to choose a parser; both parsers append to this
// vector, and a last pass over the whole list decides whether its texts are converted from code
// page 1251 to 866. A load that fails leaves the list empty. Each load clears and refills the
// vector, so references and indexes taken from it hold only until the next load.
std::vector<SRV_USER> g_users;

struct Field {
    const char* names[2];
    size_t offset;  // in SRV_USER
    int width;
};
// Row order matters: both parsers treat index 0 as the card, the dBASE parser also requires index
// 1, and the text parser assigns its columns in this order. The widths equal the member sizes in
// SRV_USER, which keeps the copies by offset inside their members.
const Field kFields[] = {
    {{"CARD", nullptr}, offsetof(SRV_USER, card), 6},
    {{"NAME", "FIO"}, offsetof(SRV_USER, name), 34},
    {{"ROOM", nullptr}, offsetof(SRV_USER, room), 3},
    {{"PHONE", "TEL_CITY"}, offsetof(SRV_USER, phone), 9},
    {{"PHONE0", "TEL_LOCAL"}, offsetof(SRV_USER, phone0), 3},
    {{"DEP", "PODRAZD"}, offsetof(SRV_USER, dep), 40},
};
constexpr int kFieldCount = 6;

// Any other character counts as 0, so a malformed card is not reported as an error.
int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = std::toupper(c);
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

void card_from_hex(const char* p, uint8_t out[6]) {
    for (int i = 0; i < 6; ++i)
        out[i] = static_cast<uint8_t>(hex_digit(static_cast<unsigned char>(p[2 * i])) * 16 +
                                      hex_digit(static_cast<unsigned char>(p[2 * i + 1])));
}

SRV_USER blank_user() {
    SRV_USER u;
    std::memset(&u, ' ', sizeof u);
    return u;
}

// An 11-byte descriptor name equal to `want` without regard to case.
bool name_is(const uint8_t* desc, const char* want) {
    // Both names must end at the same place: PHONE0 does not match "PHONE", because position 5
    // holds '0' against the end. Bytes after the NUL are not compared.
    char name[12] = {};
    std::memcpy(name, desc, 11);
    for (size_t i = 0; i < 11; ++i) {
        const int a = std::toupper(static_cast<unsigned char>(name[i]));
        const int b = want[i] == 0 ? 0 : std::toupper(static_cast<unsigned char>(want[i]));
        if (a != b) return false;
        if (b == 0) return true;
    }
    return true;
}

int load_dbase(int h, const uint8_t* head, const std::string& path) {
    ByteReader r(head, 32);
    const uint32_t count = r.u32(4);
    const int header = r.u16(8), record = r.u16(10);
    if (count < 1 || count > 400 || header < 40 || header > 1000 || record < 40 || record > 512) return -62;
    std::vector<uint8_t> hdr(static_cast<size_t>(header));
    if (os_read_at(h, hdr.data(), 0, header) != 0) return -62;
    int offset[kFieldCount], width[kFieldCount];
    bool found[kFieldCount] = {};
    // Integer division drops a trailing partial descriptor: a header of 225 bytes gives (225 - 32)
    // / 32 = 6, and the last byte is left over.
    for (int d = 0; d < (header - 32) / 32; ++d) {
        const uint8_t* desc = hdr.data() + 32 + 32 * d;
        if (desc[0] < 0x20) break;
        for (int f = 0; f < kFieldCount; ++f) {
            // The first matching descriptor wins; a later one for the same field is ignored.
            if (found[f]) continue;
            for (const char* name : kFields[f].names) {
                if (name == nullptr || !name_is(desc, name)) continue;
                found[f] = true;
                offset[f] = desc[12] | (desc[13] << 8);
                width[f] = desc[16];
                if (f == 0 && width[f] != 12) return -62;
                // A wider column is cut and a narrower one leaves blanks: a 50-byte NAME gives 34
                // bytes, a 20-byte one leaves 14 blanks. The next test uses the cut width, since
                // only those bytes are copied from the record.
                if (f > 0 && width[f] > kFields[f].width) width[f] = kFields[f].width;
                if (offset[f] + (f == 0 ? 12 : width[f]) > record) return -62;
                break;
            }
        }
    }
    // Only Card and Name are required. The offset and width of an absent field stay unset, so the
    // copy loop must test found[f] first.
    if (!found[0] || !found[1]) return -62;
    if (os_mem_budget() < static_cast<int>(count) * 95 + 16384) {
        srv_log_write('e', "Not enough memory for loading userlist file: " + path);
        return -63;
    }
    std::vector<uint8_t> rec(static_cast<size_t>(record));
    for (uint32_t i = 0; i < count; ++i) {
        if (os_read_at(h, rec.data(), header + static_cast<int64_t>(i) * record, record) != 0) return -62;
        if (rec[0] != ' ') break;
        SRV_USER u = blank_user();
        card_from_hex(reinterpret_cast<const char*>(rec.data()) + offset[0], u.card);
        for (int f = 1; f < kFieldCount; ++f)
            if (found[f])
                std::memcpy(reinterpret_cast<char*>(&u) + kFields[f].offset, rec.data() + offset[f],
                            static_cast<size_t>(width[f]));
        g_users.push_back(u);
    }
    return 0;
}

int load_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line.compare(0, 7, "#NRECS=") != 0) return -62;
    const long count = std::atol(line.c_str() + 7);
    if (count <= 0) return -62;
    if (os_mem_budget() < static_cast<int>(count) * 95 + 16384) {
        srv_log_write('e', "Not enough memory for loading userlist file: " + path);
        return -63;
    }
    // The count is an upper limit: a file with fewer users still loads, and skipped lines do not
    // use it up. This relies on the caller having emptied g_users.
    while (static_cast<long>(g_users.size()) < count && std::getline(in, line)) {
        if (line.size() > 511) line.resize(511);
        if (line.empty() || static_cast<unsigned char>(line[0]) < 0x20 || line[0] == '#' || line[0] == '/') continue;
        SRV_USER u = blank_user();
        size_t pos = 0;
        for (int f = 0; f < kFieldCount; ++f) {
            // A field ends at '|' or at a control character, so the carriage return of a CRLF line
            // does not get into the text.
            size_t end = pos;
            while (end < line.size() && line[end] != '|' && static_cast<unsigned char>(line[end]) >= 0x20) ++end;
            const std::string text = pos < line.size() ? line.substr(pos, end - pos) : std::string();
            if (f == 0) {
                bool dotted = false;
                for (size_t k = 2; k <= 6 && k < text.size(); ++k) dotted = dotted || text[k] == '.';
                if (dotted) {
                    unsigned a = 0, b = 0, c = 0, d = 0;
                    std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
                    const uint8_t card[6] = {'i', 'p', static_cast<uint8_t>(a), static_cast<uint8_t>(b),
                                             static_cast<uint8_t>(c), static_cast<uint8_t>(d)};
                    std::memcpy(u.card, card, 6);
                } else {
                    std::string hex = text;
                    // Short cards are filled with zeros on the right and long ones cut: "0A1B"
                    // becomes 0A 1B 00 00 00 00.
                    hex.resize(12, '0');
                    card_from_hex(hex.c_str(), u.card);
                }
            } else {
                const size_t n = text.size() < static_cast<size_t>(kFields[f].width) ? text.size()
                                                                                      : static_cast<size_t>(kFields[f].width);
                std::memcpy(reinterpret_cast<char*>(&u) + kFields[f].offset, text.data(), n);
            }
            // Without a '|' the position moves to the end of the line, so the remaining fields are
            // empty and keep their blanks.
            pos = end < line.size() && line[end] == '|' ? end + 1 : line.size();
        }
        g_users.push_back(u);
    }
    return 0;
}

// Code page 1251 to 866, one pass per byte, up to a NUL.
void convert_field(char* p, int width) {
    for (int i = 0; i < width && p[i] != 0; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        unsigned char o = c;
        if (c >= 0xC0 && c <= 0xEF) {
            o = static_cast<unsigned char>(c - 0x40);
        } else if (c >= 0xF0) {
            // The small letters are split in code page 866, hence two distances: 0xEF becomes
            // 0xAF, but 0xF0 becomes 0xE0.
            o = static_cast<unsigned char>(c - 0x10);
        } else if (c == 0xA8) {
            o = 0xF0;
        } else if (c == 0xB8) {
            o = 0xF1;
        }
        p[i] = static_cast<char>(o);
    }
}

}  // namespace

void srv_userlist_count_cp(const char* text, int width, int* cp866, int* cp1251) {
    for (int i = 0; i < width && text[i] != 0; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // 0xA8 is left out because it is a letter in 1251 too. The counters are added to, not
        // reset, so the caller must start them at zero.
        if (c >= 0x80 && c <= 0xAF && c != 0xA8) ++*cp866;
        if ((c >= 0xC0 && c <= 0xEF) || c >= 0xF2) ++*cp1251;
    }
}

int srv_userlist_load(const std::string& path) {
    g_users.clear();
    const int h = os_open(path.c_str(), OS_READ);
    if (h < 0) {
        srv_log_write('e', "Can't open userlist file: " + path);
        return -61;
    }
    uint8_t head[32] = {};
    const int n = os_read(h, head, sizeof head);
    int rc;
    if (n == 32 && head[0] == 3) {
        rc = load_dbase(h, head, path);
    } else {
        os_close(h);
        rc = load_text(path);
    }
    // Repeats the condition above, so the handle is closed once on either path; load_dbase leaves
    // it open on all its returns.
    if (n == 32 && head[0] == 3) os_close(h);
    if (rc == -62) srv_log_write('e', "Bad userlist file: " + path);
    if (rc != 0) {
        // A parser may have added users before it failed.
        g_users.clear();
        return rc;
    }
    // The counts run over the whole list because one text alone can be ambiguous. Field 0 is
    // skipped, as the card is binary.
    int c866 = 0, c1251 = 0;
    for (SRV_USER& u : g_users)
        for (int f = 1; f < kFieldCount; ++f)
            srv_userlist_count_cp(reinterpret_cast<char*>(&u) + kFields[f].offset, kFields[f].width, &c866, &c1251);
    if (c1251 != 0 && c866 == 0)
        for (SRV_USER& u : g_users)
            for (int f = 1; f < kFieldCount; ++f)
                convert_field(reinterpret_cast<char*>(&u) + kFields[f].offset, kFields[f].width);
    return 0;
}

const std::vector<SRV_USER>& srv_users() { return g_users; }

int srv_user_index(const uint8_t station[6]) {
    for (size_t i = 0; i < g_users.size(); ++i)
        if (std::memcmp(g_users[i].card, station, 6) == 0) return static_cast<int>(i);
    return -1;
}

}  // namespace zepa::srv
