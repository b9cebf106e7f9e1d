// The resource table (see srv_resources.h).
#include "srv_resources.h"

#include <cstring>

#include "byte_io.h"
#include "srv_clients.h"
#include "srv_config.h"
#include "wire_codec.h"

namespace zepa::srv {

namespace {

// Holds the named values in g_table and answers the resource requests on them, building each reply
// in the buffer the request came in. Apart from the open, the request handlers go the same way:
// checked_index finds the entry or refuses, the entry is read or changed, and reply fills in
// result, count and lock. Because the buffer is shared, a handler has to read the request fields
// it needs before it writes there. A long name is split, with its rest kept at the end of the
// value area.
constexpr uint8_t kInUse = 0x01;
constexpr uint8_t kLocked = 0x02;
constexpr uint8_t kPermanent = 0x04;
constexpr int kPermanentCount = 99;
constexpr size_t kValueSize = 32;
constexpr size_t kOffResName = 2;
constexpr size_t kOffTail = 17;
constexpr size_t kOffResData = 18;
constexpr int kMaxTail = 32;

struct SRV_RESOURCE {
    // The 16th byte carries no text in a long name: its low seven bits give the length of the
    // rest, its top bit the permanent mark.
    uint8_t name[16];
    uint8_t flags;
    uint8_t locker;
    int16_t count;
    uint8_t value[kValueSize];
};

SRV_RESOURCE g_table[kResEntries];
int g_in_use = 0;

// The name field as a string of at most 16 characters, zero-filled behind.
void name_field(const uint8_t* src, uint8_t out[16]) {
    std::memset(out, 0, 16);
    for (size_t i = 0; i < 16 && src[i] != 0; ++i) out[i] = src[i];
}

// The rest length R of a name whose 16th byte is b (the permanent bit aside).
int tail_length(uint8_t b) {
    const int r = b & 0x7F;
    return r > kMaxTail ? kMaxTail : r;
}

// Names compare without the permanent bit of the 16th byte, so one name
// opened with and without it is one resource.
bool names_equal(const uint8_t a[16], const uint8_t b[16]) {
    if (std::memcmp(a, b, 15) != 0) return false;
    if (a[14] == 0) return true;  // a name of fewer than 15 characters ends before
    return (a[15] & 0x7F) == (b[15] & 0x7F);
}

// The reply: 50 bytes, the result, and the entry fields of a valid index.
void reply(uint8_t* msg, int result, int index) {
    ByteWriter w(msg, srv_buffer_size());
    wire::put_head(msg, srv_buffer_size(), wire::kAck, kResMsgSize);
    w.i16(4, static_cast<int16_t>(result));
    if (index >= 0) {
        const SRV_RESOURCE& e = g_table[index];
        w.i16(6, static_cast<int16_t>(index));
        w.i16(8, e.count);
        w.i16(10, (e.flags & kLocked) != 0 ? 2 : 0);
    } else {
        w.i16(6, -1);
    }
    srv_reply(kResMsgSize);
}

// The entry the request names at 6, or -1 (then -173 has been sent).
int checked_index(uint8_t* msg, size_t n) {
    const int i = ByteReader(msg, n).i16(6);
    if (i < 0 || i >= kResEntries || (g_table[i].flags & kInUse) == 0) {
        reply(msg, -173, -1);
        return -1;
    }
    return i;
}

void name_to_reply(uint8_t* msg, int i) { ByteWriter(msg, srv_buffer_size()).bytes(kOffResData, g_table[i].name, 16); }

bool locked_by_other(const SRV_RESOURCE& e) {
    return (e.flags & kLocked) != 0 && e.locker != static_cast<uint8_t>(srv_current_slot());
}

void free_entry(SRV_RESOURCE& e) {
    std::memset(&e, 0, sizeof e);
    --g_in_use;
}

}  // namespace

void srv_req_rsop(uint8_t* msg, size_t n) {
    // The request is copied and padded with zeros to 50 bytes, so a short one reads as zeros and
    // the offsets below stay inside the array.
    uint8_t req[kResMsgSize] = {};
    ByteReader(msg, n).bytes(0, req, n < kResMsgSize ? n : kResMsgSize);
    const int r = tail_length(req[kOffTail]);
    const bool permanent = (req[kOffTail] & 0x80) != 0;
    uint8_t name[16];
    name_field(req + kOffResName, name);
    const bool long_name = name[14] != 0;
    int found = -1, first_free = -1;
    for (int i = 0; i < kResEntries; ++i) {
        const SRV_RESOURCE& e = g_table[i];
        if ((e.flags & kInUse) == 0) {
            // The whole table is searched before a free entry is used, since a match can lie
            // behind the first gap.
            if (first_free < 0) first_free = i;
            continue;
        }
        if (!names_equal(e.name, name)) continue;
        // A long name matches only when its rest matches too. For 20 characters, 15 sit in the
        // name field and r is 5; the rest travels in bytes 45 to 49 of the request and is kept in
        // value[27] to value[31].
        if (long_name && r > 0 && std::memcmp(e.value + kValueSize - r, req + kResMsgSize - r, r) != 0) continue;
        found = i;
        break;
    }
    if (found < 0) found = first_free;
    if (found < 0) {
        reply(msg, -172, -1);
        return;
    }
    SRV_RESOURCE& e = g_table[found];
    if (e.count == 0 && (e.flags & kInUse) == 0) {
        ++g_in_use;
        std::memset(e.value, 0, kValueSize);
        std::memcpy(e.name, name, 16);
        if (long_name && r > 0) std::memcpy(e.value + kValueSize - r, req + kResMsgSize - r, r);
    }
    e.flags |= kInUse;
    // The count saturates: it never wraps to a negative number.
    if (e.count < INT16_MAX) ++e.count;
    if (permanent || (e.flags & kPermanent) != 0) {
        e.flags |= kPermanent;
        // A permanent entry shows a fixed count of 99, and srv_req_rscl does not lower it.
        e.count = kPermanentCount;
    }
    reply(msg, 0, found);
}

void srv_req_rscl(uint8_t* msg, size_t n) {
    const int i = checked_index(msg, n);
    if (i < 0) return;
    SRV_RESOURCE& e = g_table[i];
    // The name has to go out first, because free_entry wipes it; the reply then reports count 0
    // and no lock for the freed entry.
    name_to_reply(msg, i);
    if ((e.flags & kPermanent) == 0) {
        --e.count;
        if (e.count <= 0) {
            free_entry(e);
        }
    }
    reply(msg, 0, i);
}

void srv_req_rslk(uint8_t* msg, size_t n) {
    const int i = checked_index(msg, n);
    if (i < 0) return;
    SRV_RESOURCE& e = g_table[i];
    name_to_reply(msg, i);
    // Even the slot that holds the lock gets -174: locks do not nest.
    if ((e.flags & kLocked) != 0) {
        reply(msg, -174, i);
        return;
    }
    e.locker = static_cast<uint8_t>(srv_current_slot());
    e.flags |= kLocked;
    reply(msg, 0, i);
}

void srv_req_rsuk(uint8_t* msg, size_t n) {
    const int i = checked_index(msg, n);
    if (i < 0) return;
    SRV_RESOURCE& e = g_table[i];
    name_to_reply(msg, i);
    if (locked_by_other(e)) {
        reply(msg, -174, i);
        return;
    }
    e.flags &= static_cast<uint8_t>(~kLocked);
    reply(msg, 0, i);
}

void srv_req_rsck(uint8_t* msg, size_t n) {
    const int i = checked_index(msg, n);
    if (i < 0) return;
    name_to_reply(msg, i);
    reply(msg, 0, i);
}

void srv_req_rsrd(uint8_t* msg, size_t n) {
    const int i = checked_index(msg, n);
    if (i < 0) return;
    // Reads are answered whatever the lock says, and they include the rest of a long name at the
    // end of the value.
    ByteWriter(msg, srv_buffer_size()).bytes(kOffResData, g_table[i].value, kValueSize);
    reply(msg, 0, i);
}

void srv_req_rswr(uint8_t* msg, size_t n) {
    const int i = checked_index(msg, n);
    if (i < 0) return;
    SRV_RESOURCE& e = g_table[i];
    if (locked_by_other(e)) {
        reply(msg, -174, i);
        return;
    }
    // Offset and count are unsigned bytes of the word at 4.
    const uint16_t w = ByteReader(msg, n).u16(4);
    const size_t d = w & 0xFF;
    size_t count = w >> 8;
    // The rest of a long name at the end of the area is not writable. In an entry with a short
    // name, a word of 0x0A1C asks for 10 bytes at 28 and is cut to 4; with a rest of 5, 28 lies
    // past the 27 writable bytes, so nothing is written and the reply is still 0.
    const size_t writable = kValueSize - static_cast<size_t>(e.name[14] != 0 ? tail_length(e.name[15]) : 0);
    if (d < writable) {
        if (count > writable - d) count = writable - d;
        uint8_t data[kValueSize] = {};
        ByteReader(msg, n).bytes(kOffResData, data, count);
        std::memcpy(e.value + d, data, count);
    }
    // Only now may the name go into the buffer: it lands on the bytes at 18 that held the data.
    name_to_reply(msg, i);
    reply(msg, 0, i);
}

int srv_pcmd_rsrs(uint8_t* msg, size_t n, size_t) {
    ByteReader r(msg, n);
    const int letter = r.i16(8);
    const int value = r.i16(10);
    const std::string text = wire::decode_text(msg, n, wire::kOffName, 48);
    const size_t len = text.size();
    int found = -1;
    for (int i = 0; i < kResEntries && found < 0; ++i) {
        const SRV_RESOURCE& e = g_table[i];
        if ((e.flags & kInUse) == 0) continue;
        const uint8_t b = e.name[15];
        // A nonzero 16th byte means 15 characters plus the rest, so both parts are compared with
        // the text; otherwise the field is the whole name.
        const size_t rest = b != 0 ? static_cast<size_t>(tail_length(b)) : 0;
        const size_t head = b != 0 ? 15 : strnlen(reinterpret_cast<const char*>(e.name), 16);
        if (head + rest != len) continue;
        if (std::memcmp(e.name, text.data(), head) != 0) continue;
        if (rest > 0 && std::memcmp(e.value + kValueSize - rest, text.data() + head, rest) != 0) continue;
        found = i;
    }
    if (found < 0) return -1;
    SRV_RESOURCE& e = g_table[found];
    switch (letter) {
        case 'd': free_entry(e); break;
        // The count is left alone here and becomes 99 at the next open.
        case 'f': e.flags |= kPermanent; break;
        case 'l':
            // Takes over a lock that another slot may hold.
            e.locker = static_cast<uint8_t>(cfg().admin_slot);
            e.flags |= kLocked;
            break;
        case 'r':
            e.flags &= static_cast<uint8_t>(~kPermanent);
            // A value of 0 or less keeps the count, which may still be 99 from the permanent time.
            if (value > 0) e.count = static_cast<int16_t>(value);
            break;
        case 'u': e.flags &= static_cast<uint8_t>(~kLocked); break;
        default: return -2;
    }
    return 16;
}

int srv_res_in_use() { return g_in_use; }

bool srv_res_name(int i, uint8_t out[16]) {
    if (i < 0 || i >= kResEntries || (g_table[i].flags & kInUse) == 0) return false;
    // Copies the raw field: there may be no closing zero, and the 16th byte can be a length
    // instead of a character.
    std::memcpy(out, g_table[i].name, 16);
    return true;
}

void srv_res_release_slot(int slot) {
    // Both bits are tested, because locker keeps its old number after an unlock.
    for (SRV_RESOURCE& e : g_table)
        if ((e.flags & (kInUse | kLocked)) == (kInUse | kLocked) && e.locker == static_cast<uint8_t>(slot))
            e.flags &= static_cast<uint8_t>(~kLocked);
}

void srv_res_reset() {
    std::memset(g_table, 0, sizeof g_table);
    g_in_use = 0;
}

}  // namespace zepa::srv
