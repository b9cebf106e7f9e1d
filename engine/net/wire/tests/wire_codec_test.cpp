// The wire codec: the layouts whose bytes a peer relies on, and the bounds
// of every decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wire_codec.h"
#include "wire_frame.h"

namespace {

using namespace zepa::wire;

// The mask covers the whole 32-byte field at offset 20, padding included, so a short password
// still fills it and a 40-character one loses its last eight characters.
TEST(WireCodec, PasswordFieldIsMaskedAndCutTo32) {
    struct Case {
        std::string password;
        size_t chars;  // characters that reach the field
    } cases[] = {{"", 0}, {"abc", 3}, {std::string(32, 'p'), 32}, {std::string(40, 'q'), 32}};
    for (const Case& c : cases) {
        uint8_t msg[kNameMsgSize];
        ASSERT_EQ(encode_plgi(msg, sizeof msg, c.password.c_str()), kNameMsgSize);
        EXPECT_EQ(msg[1], 0x4F);
        EXPECT_EQ(msg[4] | (msg[5] << 8), 0x1C00);
        for (size_t i = 0; i < kPasswordLen; ++i) {
            const uint8_t plain = i < c.chars ? static_cast<uint8_t>(c.password[i]) : 0;
            EXPECT_EQ(msg[20 + i], plain ^ kPasswordMask) << c.password.size() << " at " << i;
        }
        // The decoder hands the field back as it arrived, still masked, so it must equal the raw
        // message bytes.
        const PlgiRequest back = decode_plgi(msg, sizeof msg);
        EXPECT_EQ(std::memcmp(back.password, msg + 20, kPasswordLen), 0);
    }
    // Bytes that did not arrive read as zero, never as masked NULs.
    uint8_t shortmsg[22] = {0x17, 0x4F};
    // With n = 8 the message ends before the field at 20. password[5] would sit at offset 25, past
    // the array itself, so the bound has to come from n.
    EXPECT_EQ(decode_plgi(shortmsg, 8).password[5], 0);
}

TEST(WireCodec, RepliesAndGreetings) {
    uint8_t g[8];
    ASSERT_EQ(encode_greeting(g, sizeof g, 320), 5u);
    // The quota goes out low byte first: 320 is 0x0140 and becomes 40 01.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(g), 5), std::string("\x17\x42\x05\x40\x01", 5));
    Greeting got;
    EXPECT_EQ(decode_greeting(g, 5, got), 0);
    EXPECT_EQ(got.quota, 320);
    ASSERT_EQ(encode_refusal(g, sizeof g), 3u);
    // A refusal opens with a different marker, which decode_greeting reports as -168.
    EXPECT_EQ(decode_greeting(g, 3, got), -168);

    // Explicit lengths keep the NUL bytes inside the strings. In the first reply D1 FE is 0xFED1,
    // which is -303 as a signed 16-bit value; its length field says 16 though six bytes came, and
    // decode_reply does not compare the two.
    struct Case {
        std::string bytes;
        int result;
    } replies[] = {
        {std::string("\x17\x42\x10\x00\xD1\xFE", 6), -303},
        {std::string("\xFF\x44", 2), -176},
        {std::string("\x17\x41", 2), -176},
        {std::string("\x17\x42\x10", 3), -176},  // ends before its result
        {std::string("\x16\x42\x00\x00\x00\x00", 6), -176},
    };
    for (const Case& c : replies)
        EXPECT_EQ(decode_reply(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.result);
    // A check is answered with its own code 0x41, so the ordinary acknowledgement 0x42 counts as
    // an error here.
    EXPECT_EQ(decode_chck_reply(reinterpret_cast<const uint8_t*>("\x17\x41"), 2), 0);
    EXPECT_EQ(decode_chck_reply(reinterpret_cast<const uint8_t*>("\x17\x42"), 2), -183);
}

TEST(WireCodec, InfoPartIsBoundedByWhatArrived) {
    uint8_t msg[64] = {};
    ASSERT_EQ(encode_info_reply(msg, sizeof msg, 40, 7, 3), 40u);
    InfoPart p;
    ASSERT_EQ(decode_info_reply(msg, 40, p), 0);
    EXPECT_EQ(p.continuation, 7);
    EXPECT_EQ(p.result, 3);
    // 40 bytes less the eight-byte head leave 32 of data.
    EXPECT_EQ(p.data_len, 32u);
    // A length field larger than the bytes received is not believed.
    ASSERT_EQ(decode_info_reply(msg, 20, p), 0);
    EXPECT_EQ(p.data_len, 12u);
    msg[2] = 0xFF;
    msg[3] = 0xFF;  // negative length
    ASSERT_EQ(decode_info_reply(msg, 40, p), 0);
    EXPECT_EQ(p.data_len, 0u);
}

TEST(WireCodec, TextFieldsEndInsideWhatArrived) {
    uint8_t msg[300];
    std::memset(msg, 'A', sizeof msg);  // no NUL anywhere
    EXPECT_EQ(decode_text(msg, 30, 20, 256), std::string(10, 'A'));
    // The last byte of a field is reserved for the NUL, so a field of 256 yields at most 255
    // characters.
    EXPECT_EQ(decode_text(msg, sizeof msg, 20, 256).size(), 255u);
    EXPECT_EQ(decode_text(msg, 10, 20, 256), "");
    PcmdRequest r;
    r.sub = kReNm;
    r.name = "old";
    r.name2 = std::string(300, 'n');
    uint8_t out[600];
    // 276 bytes reach to the end of the first name and the second name adds 256, which makes 532.
    ASSERT_EQ(encode_pcmd(out, sizeof out, r), 532u);
    const PcmdRequest back = decode_pcmd(out, 532);
    EXPECT_EQ(back.name, "old");
    EXPECT_EQ(back.name2, std::string(255, 'n'));
    EXPECT_EQ(encode_pcmd(out, 100, r), 0u);  // does not fit: nothing written
    // 0x44 is in range but has no name of its own, so it gets the table's filler; 0x1C12 below is
    // one past the last sub-command and gets null.
    EXPECT_STREQ(req_name(0x44), "????");
    EXPECT_STREQ(req_name(0x4F), "PLGI");
    EXPECT_STREQ(req_name(0x74), "CPrc");
    EXPECT_STREQ(pcmd_name(kRsrs), "Rsrs");
    EXPECT_EQ(pcmd_name(0x1C12), nullptr);
}

// The two-byte prefix is big-endian and counts itself: 00 05 announces three message bytes.
TEST(WireFrame, ReaderTakesExactlyOneMessage) {
    FrameReader r(16);
    // A prefix and message fed one byte at a time.
    const uint8_t frame[] = {0x00, 0x05, 0x17, 0x41, 0x99};
    for (size_t i = 0; i < sizeof frame; ++i) {
        // Until the prefix is complete the reader asks for the rest of it, then for the rest of
        // the message.
        ASSERT_EQ(r.wanted(), i < 2 ? 2 - i : 5 - i);
        *r.next() = frame[i];
        const auto st = r.advance(1);
        EXPECT_EQ(st, i + 1 < sizeof frame ? FrameReader::Status::Need : FrameReader::Status::Done);
    }
    EXPECT_EQ(r.length(), 3u);
    EXPECT_EQ(r.message()[2], 0x99);
    r.reset();
    struct Case {
        uint8_t hi, lo;
        FrameReader::Status st;
    } prefixes[] = {
        {0x00, 0x00, FrameReader::Status::Bad},  {0x00, 0x01, FrameReader::Status::Bad},
        {0x00, 0x02, FrameReader::Status::Done}, {0x00, 0x12, FrameReader::Status::Need},
        {0x00, 0x13, FrameReader::Status::Bad},  {0xFF, 0xFF, FrameReader::Status::Bad},
    };
    // With a limit of 16 the largest accepted prefix is 18 (0x12). 0 and 1 are smaller than the
    // prefix itself, and 2 is a complete, empty message.
    for (const Case& c : prefixes) {
        r.reset();
        r.next()[0] = c.hi;
        r.next()[1] = c.lo;
        EXPECT_EQ(r.advance(2), c.st) << int(c.lo);
    }
}

}  // namespace
