// The transaction messages: golden bytes of tBeg, tEnd and tAck, the grant
// records read back, and hostile or oversized lists.
#include <gtest/gtest.h>

#include <vector>

#include "byte_io.h"
#include "wire_trans.h"

namespace {

using namespace zepa::wire;

TEST(WireTrans, TBegGoldenBytes) {
    // The 0xEE fill makes any byte the writer leaves unset show up in the comparison.
    std::vector<uint8_t> b(64, 0xEE);
    TBegWriter w(b.data(), b.size(), 'w', -1);
    w.remote_file(0x11223344, 5, 'r');
    w.local_file("/d/a");
    w.tree(7, 9);
    // Head 13, remote file 8, local file 6 (type, four characters, NUL), tree 9 and the end byte
    // give 37, the value that also stands in the head.
    ASSERT_EQ(w.finish(), 13u + 8 + 6 + 9 + 1);
    const std::vector<uint8_t> want = {
        0x17, 0x6B, 37, 0, 0, 0, 2, 0, 1, 0, 'w', 0xFF, 0xFF,  // head
        7, 0x44, 0x33, 0x22, 0x11, 5, 0, 'r',                  // remote file
        2, '/', 'd', '/', 'a', 0,                              // local file
        3, 7, 0, 0, 0, 9, 0, 0, 0,                             // tree
        17};
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 37), want);

    // An item that does not fit makes the whole request unusable.
    std::vector<uint8_t> small(20, 0);
    // Head and first item need 13 + 8 = 21 bytes, so the buffer of 20 is already too small for the
    // first file.
    TBegWriter s(small.data(), small.size(), 'r', 0);
    s.remote_file(1, 1, 'r');
    s.remote_file(2, 2, 'r');
    EXPECT_EQ(s.finish(), 0u);
}

// The reply is built by hand at fixed offsets: a 37-byte header record at 13, an 11-byte block
// record at 50, a 21-byte cursor record at 61 and the end byte 17 at 82.
TEST(WireTrans, GrantRecordsReadBackAndHostileRepliesAreRefused) {
    std::vector<uint8_t> b(128, 0);
    zepa::ByteWriter w(b.data(), b.size());
    size_t at = 13;
    w.u8(at, 4), w.i32(at + 3, 42), w.i32(at + 19, 6), w.u16(at + 23, 0x0201), w.i32(at + 33, 99);
    at += 37;
    w.u8(at, 5), w.i32(at + 1, 42), w.i32(at + 7, 17);
    at += 11;
    w.u8(at, 6), w.i32(at + 1, 8), w.i16(at + 9, 1);
    // The node follows the count at +9 and takes ten bytes, which brings the record to 21.
    encode_cursor_node(b.data(), b.size(), at + 11, {3, 1, 2, 1234, -5});
    at += 21;
    w.u8(at, 17);
    std::vector<GrantRecord> recs;
    ASSERT_EQ(decode_grant_records(b.data(), at + 1, &recs), 0);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].id, 42);
    EXPECT_EQ(recs[0].header.fcounter, 6);
    EXPECT_EQ(recs[0].header.flags, 0x0201);
    EXPECT_EQ(recs[0].header.space, 99);
    EXPECT_EQ(recs[1].block, 17);
    ASSERT_EQ(recs[2].nodes.size(), 1u);
    EXPECT_EQ(recs[2].nodes[0].block, 1234);
    EXPECT_EQ(recs[2].nodes[0].offset, -5);

    // Each case changes one thing in the good reply, either its length or a single byte; patch_at
    // 0 means no patch. Offset 50 is the type of the block record, and offset 70 is the low byte
    // of the node count, where 200 nodes would need 2000 bytes.
    struct Case {
        const char* what;
        size_t n;
        size_t patch_at;
        uint8_t patch;
    } cases[] = {
        {"no end record", at, 0, 0},
        {"cut inside a header", 30, 0, 0},
        {"unknown type", at + 1, 13 + 37, 9},
        {"node count beyond the reply", at + 1, 13 + 48 + 9, 200},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> m = b;
        if (c.patch_at) m[c.patch_at] = c.patch;
        std::vector<GrantRecord> out;
        EXPECT_EQ(decode_grant_records(m.data(), c.n, &out), -176) << c.what;
    }
}

TEST(WireTrans, TEndLayoutAndBudget) {
    std::vector<uint8_t> b(8192, 0);
    // Without items the message is the 11-byte head plus the end byte. The id is stored low byte
    // first.
    TEndWriter ack(b.data(), b.size(), 0x01020304, 'i');
    EXPECT_EQ(ack.finish(), 12u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 11),
              (std::vector<uint8_t> {0x17, 0x6C, 12, 0, 0, 0, 4, 3, 2, 1, 'i'}));

    TEndWriter e(b.data(), b.size(), 5, 'e');
    TransHeaderFields h;
    h.notused = 3;
    ASSERT_EQ(e.header(2, 77, h), 0);
    ASSERT_EQ(e.block(77, 2, 9), 0);
    ASSERT_EQ(e.cursor(8, 4, {{1, 1, 0, 2, 3}}), 0);
    // The records start at 11, 48 and 59 and the end byte is at 80; the checks below read the type
    // byte at each of these places.
    EXPECT_EQ(e.finish(), 11u + 37 + 11 + 21 + 1);
    EXPECT_EQ(b[11], 3);
    // The notused field lies 29 bytes into the header record.
    EXPECT_EQ(zepa::ByteReader(b.data(), b.size()).i32(11 + 29), 3);
    EXPECT_EQ(b[48], 1);
    EXPECT_EQ(b[59], 2);
    EXPECT_EQ(b[80], 17);

    // The 8169-byte budget: 742 block records fit, the next does not.
    TEndWriter full(b.data(), b.size(), 5, 'B');
    int fitted = 0;
    while (full.block(1, 1, fitted) == 0) ++fitted;
    EXPECT_EQ(fitted, 8169 / 11);
    // 742 records take 8162 bytes and leave 7, too few for another 11. The refused record does not
    // spoil the request, which can still be finished.
    EXPECT_EQ(full.block(1, 1, 0), -177);
    EXPECT_LE(full.finish(), 8192u);
}

TEST(WireTrans, TAck) {
    uint8_t b[10];
    ASSERT_EQ(encode_tack(b, sizeof b, -2), 10u);
    EXPECT_EQ(b[1], 0x6D);
    EXPECT_EQ(b[2], 10);
    EXPECT_EQ(decode_tack_time(b, sizeof b), -2);
    // One byte short of the message size, so nothing is encoded.
    EXPECT_EQ(encode_tack(b, 9, 1), 0u);
}

}  // namespace
