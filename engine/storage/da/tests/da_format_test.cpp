// The stored layout of DA headers and block headers, and the undo-journal name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "da_format.h"
#include "dafile.h"
#include "undo_journal.h"

namespace zepa {
namespace {

// Single bytes are checked besides joined pairs because they pin the byte order: 0x01020304 must
// leave 0x04 at byte 12 and 0x01 at byte 15.
TEST(DaFormat, HeaderFieldsSitAtTheirOffsetsLittleEndian) {
    DA_HEADER h;
    h.cordt = {2024, 5, 17, 13, 45, 59};
    h.fcounter = 0x01020304;
    h.flags = DA_UNCOMPLETE | DA_LINKED;
    h.block_size = 4096;
    h.user_size = 4078;
    h.freelist = 7;
    h.notused = 0x0A0B0C0D;
    h.space = 9;
    h.fixed = DA_FIXED_FIELD;
    std::memcpy(h.version, "5.72", 5);
    h.code_t = 2;
    std::strcpy(h.sysj_name, "/d/ZP$$$$$$.$SJ");
    h.trans_time = 0x11223344;
    h.cryptkey[0] = 0xAA;
    h.cryptkey[31] = 0xBB;
    uint8_t b[DA_HEADER_SIZE];
    // A filler other than zero, so that the 0 expected at byte 46 must have been written by the
    // encoder.
    std::memset(b, 0xEE, sizeof b);
    da_header_encode(h, b);
    EXPECT_EQ(b[0] | b[1] << 8, 2024);
    EXPECT_EQ(b[10], 59);
    EXPECT_EQ(b[12], 0x04);
    EXPECT_EQ(b[15], 0x01);
    EXPECT_EQ(b[16], 0xC0);
    EXPECT_EQ(b[18] | b[19] << 8, 163);
    EXPECT_EQ(b[20] | b[21] << 8, 4096);
    EXPECT_EQ(b[22] | b[23] << 8, 4078);
    EXPECT_EQ(b[24], 7);
    EXPECT_EQ(b[28], 0x0D);
    EXPECT_EQ(b[31], 0x0A);
    EXPECT_EQ(b[32], 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 40)), "5.72");
    EXPECT_EQ(b[45], 2);
    EXPECT_EQ(b[46], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 47)), "/d/ZP$$$$$$.$SJ");
    EXPECT_EQ(b[127], 0x44);
    EXPECT_EQ(b[130], 0x11);
    EXPECT_EQ(b[131], 0xAA);
    EXPECT_EQ(b[162], 0xBB);

    // The second encoding is compared with the first byte by byte, so a field that decoding loses
    // or misplaces shows without a check for each member.
    DA_HEADER back;
    da_header_decode(b, back);
    uint8_t again[DA_HEADER_SIZE];
    da_header_encode(back, again);
    EXPECT_EQ(std::memcmp(b, again, sizeof b), 0);
}

TEST(DaFormat, ContentLengthOfABlockIsClampedToTheBlock) {
    uint8_t block[1024] = {};
    // The used count is 16 bits at byte 18, and 27 bytes come on top of it: 100 gives 127.
    block[18] = 100;
    EXPECT_EQ(blk_content_length(block, 1024), 127);
    block[18] = 0xFF;
    // 65535 + 27 is far beyond the block and must end at 1024; a sum cut to 16 bits would give 26.
    block[19] = 0xFF;  // a damaged used count
    EXPECT_EQ(blk_content_length(block, 1024), 1024);
}

// The first letter of the extension is kept before "SJ", and 0 stands in when there is none or it
// is empty. Only the last dot of the base name counts, so the dot in the directory a.b is no
// extension.
TEST(UndoJournalName, ExtensionComesFromTheBaseName) {
    const struct {
        const char* file;
        const char* journal;
    } cases[] = {
        {"/d/data.tre", "/d/data.tSJ"},
        {"/d/a.b/tree", "/d/a.b/tree.0SJ"},
        {"/d/x.", "/d/x.0SJ"},
        {"/d/x", "/d/x.0SJ"},
        {"/d/x.y.dod", "/d/x.y.dSJ"},
    };
    for (const auto& c : cases) {
        DAFILE f{};
        std::strcpy(f.name, c.file);
        char out[OS_PATH_BUF];
        ASSERT_EQ(sj_undo_name(&f, out), 0) << c.file;
        EXPECT_STREQ(out, c.journal) << c.file;
    }
}

TEST(UndoJournalName, TooLongIsRefusedNotCut) {
    DAFILE f{};
    // The name has 255 characters; with ".xSJ" in place of ".x" the journal name would need 257.
    std::string name = "/" + std::string(252, 'a') + ".x";
    std::strcpy(f.name, name.c_str());
    char out[OS_PATH_BUF];
    EXPECT_EQ(sj_undo_name(&f, out), -116);
}

}  // namespace
}  // namespace zepa
