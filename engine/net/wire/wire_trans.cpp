// The transaction messages (see wire_trans.h).
#include "wire_trans.h"

#include <cstring>

#include "byte_io.h"
#include "wire_codec.h"
#include "wire_protocol.h"

namespace zepa::wire {

namespace {

// Writes the begin, end and acknowledge messages of a transaction and reads the list of grants in
// a reply. TBegWriter and TEndWriter work alike: the constructor fills the head, each call appends
// one packed item at at_, and finish() closes the list with a byte 17 and enters the length, which
// is unknown until then. They differ on overflow: TBegWriter fails as a whole, while TEndWriter
// refuses the one item and can go on. decode_grant_records walks its items by type, since each
// type has its own size.
constexpr size_t kHeaderItem = 37, kBlockItem = 11, kCursorHead = 11;

void head(uint8_t* out, size_t size, uint8_t code) {
    ByteWriter w(out, size);
    // Clears the head so that fields nobody sets go out as zero and not as old buffer contents.
    // The length is left to finish().
    w.zero(0, size < kTransItemsAt ? size : kTransItemsAt);
    w.u8(0, kMarker);
    w.u8(kOffCode, code);
}

void put_header_fields(ByteWriter& w, size_t at, const TransHeaderFields& h) {
    // Offsets count from the item's start, because the seven bytes before hold its type, handle
    // and id. The last field, at 33, ends at 37, which is kHeaderItem; get_header_fields must keep
    // the same layout.
    w.bytes(at + 7, h.cordt, sizeof h.cordt);
    w.i32(at + 19, h.fcounter);
    w.u16(at + 23, h.flags);
    w.i32(at + 25, h.freelist);
    w.i32(at + 29, h.notused);
    w.i32(at + 33, h.space);
}

TransHeaderFields get_header_fields(ByteReader& r, size_t at) {
    TransHeaderFields h;
    r.bytes(at + 7, h.cordt, sizeof h.cordt);
    h.fcounter = r.i32(at + 19);
    h.flags = r.u16(at + 23);
    h.freelist = r.i32(at + 25);
    h.notused = r.i32(at + 29);
    h.space = r.i32(at + 33);
    return h;
}

}  // namespace

void encode_cursor_node(uint8_t* msg, size_t size, size_t at, const CursorNode& n) {
    ByteWriter w(msg, size);
    w.u16(at, n.level);
    w.u8(at + 2, n.kind);
    w.u8(at + 3, n.state);
    w.i32(at + 4, n.block);
    w.i16(at + 8, n.offset);
}

CursorNode decode_cursor_node(const uint8_t* msg, size_t n, size_t at) {
    ByteReader r(msg, n);
    CursorNode c;
    c.level = r.u16(at);
    c.kind = r.u8(at + 2);
    c.state = r.u8(at + 3);
    c.block = r.i32(at + 4);
    c.offset = r.i16(at + 8);
    return c;
}

TBegWriter::TBegWriter(uint8_t* out, size_t size, char mode, int16_t wait_seconds)
    : out_(out), size_(size), ok_(size > kTransItemsAt) {
    if (!ok_) return;
    head(out, size, kTBeg);
    ByteWriter w(out, size);
    w.u8(10, static_cast<uint8_t>(mode));
    w.i16(11, wait_seconds);
}

// With 9 bytes left an 8-byte remote_file item fits; with 8 it does not. One failure clears ok_
// for good, so later items are dropped and finish() returns 0; the caller needs to check only
// there.
bool TBegWriter::room(size_t n) {
    // One byte stays for the end item.
    if (ok_ && n + 1 <= size_ - at_) return true;
    ok_ = false;
    return false;
}

void TBegWriter::remote_file(int32_t file_id, int16_t handle, char access) {
    if (!room(8)) return;
    ByteWriter w(out_, size_);
    w.u8(at_, 7);
    w.i32(at_ + 1, file_id);
    w.i16(at_ + 5, handle);
    w.u8(at_ + 7, static_cast<uint8_t>(access));
    at_ += 8;
    ++files_;
}

void TBegWriter::local_file(const std::string& full_name) {
    // The two extra bytes are the item type and the closing NUL: a name of 5 characters takes 7.
    if (!room(full_name.size() + 2)) return;
    out_[at_] = 2;
    std::memcpy(out_ + at_ + 1, full_name.data(), full_name.size());
    out_[at_ + 1 + full_name.size()] = 0;
    at_ += full_name.size() + 2;
    ++files_;
}

void TBegWriter::tree(int32_t tree_id, int32_t process) {
    if (!room(9)) return;
    ByteWriter w(out_, size_);
    w.u8(at_, 3);
    w.i32(at_ + 1, tree_id);
    w.i32(at_ + 5, process);
    at_ += 9;
    ++trees_;
}

// Call it once: a second call would append another end byte and lengthen the message. The count at
// 6 covers remote and local files together.
size_t TBegWriter::finish() {
    if (!ok_) return 0;
    ByteWriter w(out_, size_);
    w.u8(at_++, 17);
    w.i16(6, static_cast<int16_t>(files_));
    w.i16(8, static_cast<int16_t>(trees_));
    w.i16(kOffLength, static_cast<int16_t>(at_));
    return at_;
}

// Appends to *out without clearing it. Records read before an error stay there, so after -176 the
// caller must not take the list as complete.
int decode_grant_records(const uint8_t* msg, size_t n, std::vector<GrantRecord>* out) {
    ByteReader r(msg, n);
    size_t at = kTransItemsAt;
    for (;;) {
        const uint8_t type = r.u8(at);
        // Checked before the type is used, so a reply that stops without its end item is an error
        // and not the end of the list.
        if (!r.ok()) return -176;
        if (type == 17) return 0;
        GrantRecord g;
        g.type = type;
        if (type == 4) {
            g.id = r.i32(at + 3);
            g.header = get_header_fields(r, at);
            at += kHeaderItem;
        } else if (type == 5) {
            g.id = r.i32(at + 1);
            g.block = r.i32(at + 7);
            at += kBlockItem;
        } else if (type == 6) {
            g.id = r.i32(at + 1);
            const int count = r.i16(at + 9);
            // A negative count would become a huge size_t in the step below and throw `at` far
            // off.
            if (count < 0) return -176;
            // Testing r.ok() here stops a large count in a short reply at the first node that does
            // not fit.
            for (int i = 0; i < count && r.ok(); ++i) {
                const size_t node = at + kCursorHead + kCursorNodeSize * static_cast<size_t>(i);
                // decode_cursor_node has a reader of its own, whose overrun r would not notice.
                // Reading the node's last two bytes through r makes the check after the branches
                // catch it.
                r.u16(node + kCursorNodeSize - 2);  // the node lies inside the reply
                g.nodes.push_back(decode_cursor_node(msg, n, node));
            }
            at += kCursorHead + kCursorNodeSize * static_cast<size_t>(count);
        } else {
            return -176;
        }
        if (!r.ok()) return -176;
        out->push_back(std::move(g));
    }
}

TEndWriter::TEndWriter(uint8_t* out, size_t size, int32_t journal_time, char sub)
    : out_(out), size_(size), sub_(sub), ok_(size >= kTendAckSize) {
    if (!ok_) return;
    head(out, size, kTEnd);
    ByteWriter w(out, size);
    w.i32(6, journal_time);
    w.u8(10, static_cast<uint8_t>(sub));
}

// Charges an item of n bytes to budget_ and also checks the buffer, with one byte spare for the
// end item. A refusal changes nothing, so a smaller item may still fit afterwards.
int TEndWriter::take(size_t n) {
    if (!ok_ || n > budget_ || n + 1 > size_ - at_) return -177;
    budget_ -= n;
    return 0;
}

int TEndWriter::header(int16_t handle, int32_t file_id, const TransHeaderFields& h) {
    if (take(kHeaderItem) != 0) return -177;
    ByteWriter w(out_, size_);
    w.zero(at_, kHeaderItem);
    // Item types depend on the message: 3 is a header here but a tree in TBegWriter, and a header
    // in a grant reply is 4.
    w.u8(at_, 3);
    w.i16(at_ + 1, handle);
    w.i32(at_ + 3, file_id);
    put_header_fields(w, at_, h);
    at_ += kHeaderItem;
    return 0;
}

int TEndWriter::block(int32_t file_id, int16_t handle, int32_t block) {
    if (take(kBlockItem) != 0) return -177;
    ByteWriter w(out_, size_);
    w.u8(at_, 1);
    w.i32(at_ + 1, file_id);
    w.i16(at_ + 5, handle);
    w.i32(at_ + 7, block);
    at_ += kBlockItem;
    return 0;
}

int TEndWriter::cursor(int32_t tree_id, int32_t process, const std::vector<CursorNode>& nodes) {
    // The whole cursor is charged before its first byte is written, so a refused one leaves no
    // partial item behind.
    if (take(kCursorHead + kCursorNodeSize * nodes.size()) != 0) return -177;
    ByteWriter w(out_, size_);
    w.u8(at_, 2);
    w.i32(at_ + 1, tree_id);
    w.i32(at_ + 5, process);
    w.i16(at_ + 9, static_cast<int16_t>(nodes.size()));
    at_ += kCursorHead;
    for (const CursorNode& c : nodes) {
        encode_cursor_node(out_, size_, at_, c);
        at_ += kCursorNodeSize;
    }
    return 0;
}

size_t TEndWriter::finish() {
    if (!ok_) return 0;
    ByteWriter w(out_, size_);
    // This form has a fixed length and carries no end item.
    if (sub_ == 'i') {
        w.i16(kOffLength, static_cast<int16_t>(kTendAckSize));
        return kTendAckSize;
    }
    w.u8(at_++, 17);
    w.i16(kOffLength, static_cast<int16_t>(at_));
    return at_;
}

size_t encode_tack(uint8_t* out, size_t size, int32_t journal_time) {
    if (size < kTackSize) return 0;
    ByteWriter w(out, size);
    // Must come before put_head, which sets only the first four bytes; the other way round, the
    // head would be wiped.
    w.zero(0, kTackSize);
    put_head(out, size, kTAck, kTackSize);
    w.i32(6, journal_time);
    return kTackSize;
}

// Reads the place where encode_tack puts the time; marker and code are not checked here.
int32_t decode_tack_time(const uint8_t* msg, size_t n) { return ByteReader(msg, n).i32(6); }

}  // namespace zepa::wire
