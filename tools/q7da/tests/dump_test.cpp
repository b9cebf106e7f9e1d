// Dump of a DA file: header, block lines, vertices, hex form, ranges, summary.
#include "q7da_fixture.h"

namespace q7test {
namespace {

class DumpTest : public Q7daTest {
protected:
    // Each test starts with its own undamaged t.tre; those that need another image write over it.
    void SetUp() override {
        Q7daTest::SetUp();
        sample_tree().write(path("t.tre"));
    }
    // Uses EXPECT rather than ASSERT, so one run lists all missing parts, each with the whole
    // output.
    static void expect_has(const std::string& out, const std::string& part) {
        EXPECT_NE(out.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << out;
    }
};

TEST_F(DumpTest, FullDumpShowsHeaderBlocksVerticesAndSummary) {
    const RunResult r = q7da({"dump", "-v5", "t"});
    ASSERT_EQ(r.rc, 0) << r.out;
    // Several values can be worked out from the layout. The user size is 1024 - 18 = 1006, the
    // first vertex stands at 001A, which is 26, and a reference is a byte offset, so 000800 is
    // 2048 and 2048 / 1024 gives block 2.
    for (const char* part : {
             "\nZEPA DA file: t.tre\n",
             "\nBlock 0 (NEW)\n   cordt: 06-05-2021 07:08:09   fcounter=3\n   flags: 0x0000",
             "\n   blk0 size=163   block size=1024   user size=1006",
             "\n   freelist=4   notused=5   space=5",
             "\n   fixed=0x5A455041   version=5.72",
             "\n   transaction link file: ZP$$$$$$.$SJ\n   transaction time = NA",
             "\nused #1   cordt: 06-05-2021 07:08:09   fcounter=3",
             "\n001A: 89 (TEXT, STRUCT)  ENDLVL=",
             "KEY=\"ZEPA  Version 5.72  11.02.2013\"  SUBTREE LEN=",
             "\n003C:   09 (TEXT, TEXT)  ENDLVL=0066  KEY=\"alpha\"  DATA=\"one\"",
             "22 (CHAR, LONG)  ENDLVL=",
             "KEY=1  DATA=100000",
             "0B (SHORT, TEXT)  KEY=200  DATA=\"x\"",
             "E9 (TEXT, REF_G)  KEY=\"gamma\"  REF=000800 (blk=2)",
             "81 (TEXT, LOG_S)  ENDLVL=016C  KEY=\"kappa\"  DATA=010203",
             "79 (TEXT, LOG_L)  KEY=\"lambda\"  SUBTREE LEN=309",
             "\n002F:   20 (EMPTY, LONG)  ENDLVL=0164  KEY=  DATA=300",
             "\n0034:   80 (EMPTY, LOG_S)  KEY=  DATA=000102",
             "01 (TEXT, EMPTY)  KEY=\"omega\"",
             "\nfree #4   cordt: 06-05-2021 07:08:09   fcounter=3  FREE   next=0",
             "\nNumber of free blocks = 1",
         }) {
        expect_has(r.out, part);
    }
    // The sample is well formed, so an error line here means that the dump misread it.
    EXPECT_EQ(r.out.find("ERR:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("BAD BLOCK"), std::string::npos) << r.out;
}

TEST_F(DumpTest, UnusedSpaceSummary) {
    // Used blocks 1..3 hold used + 27 bytes each of 4 * 1024 bytes.
    const DaImage img = sample_tree();
    int64_t used = 0;
    // 26 bytes stand before the run and one end byte after it. Only the three used blocks are
    // added up.
    for (int i = 0; i < 3; ++i) used += static_cast<int64_t>(img.blocks[static_cast<size_t>(i)].run.size()) + 27;
    // Blocks 1 to 4 without the header block; the free block 4 thus counts as wholly unused.
    const int64_t total = 4 * 1024;
    // Whole percent first, then hundredths, each rounded down. With 1000 bytes used, 3096 are
    // left: 309600 / 4096 gives 75, 75 percent of 4096 is 3072, and the remaining 24 * 10000 /
    // 4096 gives 58, printed as 75.58%. The order of multiplying and dividing matters, because
    // integer division drops the remainder.
    const int64_t p = (total - used) * 100 / total;
    const int64_t d = (total - used - total * p / 100) * 10000 / total;
    char expected[96];
    std::snprintf(expected, sizeof expected, "\nUnused space of the file: %ld.%02ld%%\n", static_cast<long>(p),
                  static_cast<long>(d));
    expect_has(q7da({"dump", "t"}).out, expected);
}

TEST_F(DumpTest, QuietRangeShowsOnlyThoseUsedBlocks) {
    const RunResult r = q7da({"d", "-v5", "-u", "-r2:3", "t"});
    ASSERT_EQ(r.rc, 0);
    expect_has(r.out, "\nused #2");
    expect_has(r.out, "\nused #3");
    expect_has(r.out, "KEY=\"kappa\"");
    // Block 1, with its key "alpha", and block 4 lie outside the range 2 to 3; the other texts are
    // the title, the header and the summary.
    for (const char* absent : {"used #1", "free #4", "Block 0", "Number of free blocks", "ZEPA DA file", "alpha"}) {
        EXPECT_EQ(r.out.find(absent), std::string::npos) << absent << "\n" << r.out;
    }
}

TEST_F(DumpTest, CounterRangeAndVerbosity) {
    DaImage img = sample_tree();
    // Index 1 is block 2. Its counter 7 is within 5 to 9, while the other blocks keep 3 and must
    // disappear.
    img.blocks[1].fcounter = 7;
    img.write(path("t.tre"));
    const RunResult r = q7da({"d", "-v3", "-f5:9", "t"});
    ASSERT_EQ(r.rc, 0);
    expect_has(r.out, "\nused #2   cordt: 06-05-2021 07:08:09   fcounter=7");
    EXPECT_EQ(r.out.find("used #1"), std::string::npos);
    EXPECT_EQ(r.out.find("KEY="), std::string::npos) << "vertices only from verbosity 5";
    // Verbosity 1: no header, no block lines, no summary.
    const RunResult quiet = q7da({"d", "-v1", "t"});
    EXPECT_EQ(quiet.out, "\nZEPA DA file: t.tre\n");
}

TEST_F(DumpTest, HexForm) {
    const RunResult r = q7da({"d", "-v5", "-x", "-u", "-r1", "t"});
    ASSERT_EQ(r.rc, 0);
    // Offset 0x10 of block 1: the counter 3, flags 0, used count, zeros, own address 0x400.
    const DaImage img = sample_tree();
    const int used = static_cast<int>(img.blocks[0].run.size());
    char line[128];
    // Numbers are stored low byte first. A used count of 300, or 0x012C, would show as 2C 01, and
    // the block's own address 0x400 shows as 00 04 00 00. The byte 89 after it is at 001A, the
    // code of the first vertex.
    std::snprintf(line, sizeof line, "\n0010:  00 00 %02X %02X--00 00 00 04--00 00 89 1E--5A 45 50 41  ", used & 0xFF,
                  used >> 8);
    expect_has(r.out, line);
    // The date is six 16-bit values: E5 07 is 0x07E5, the year 2021, followed by month 5, day 6
    // and the time 07:08:09. The counter 3 comes next.
    expect_has(r.out, "\n0000:  E5 07 05 00--06 00 07 00--08 00 09 00--03 00 00 00  ");
    EXPECT_EQ(r.out.find("KEY="), std::string::npos);
}

TEST_F(DumpTest, OlderGenerationsAndArk) {
    DaImage old = sample_tree();
    // A header of 147 bytes instead of 163 is what makes the dump call the file OLD.
    old.blk0_size = 147;
    old.write(path("old.tre"));
    RunResult r = q7da({"d", "old"});
    ASSERT_EQ(r.rc, 0) << r.out;
    expect_has(r.out, "\nBlock 0 (OLD)\n");
    expect_has(r.out, "\n   system journal name: ZP$$$$$$.$SJ\n   old cryptkey: ");

    // Blocks of 512 bytes leave 512 - 18 = 494 for the user. In this form a reference holds the
    // block number itself, so block 2 appears as 000002 and not as a byte offset.
    sample_tree(512, true).write(path("ark.tre"));
    r = q7da({"d", "-v5", "ark"});
    ASSERT_EQ(r.rc, 0) << r.out;
    expect_has(r.out, "\nBlock 0 (ARK)\n   cordt: 06-05-2021 07:08:09");
    expect_has(r.out, "block size=512   user size=494");
    expect_has(r.out, "REF=000002 (blk=2)");
    EXPECT_EQ(r.out.find("BAD BLOCK"), std::string::npos) << r.out;
}

// A damaged block gives its BAD BLOCK line or vertex error and the dump goes on.
struct BadBlockCase {
    const char* name;
    // A case either changes the image and leaves the bytes empty, or fills the bytes from the
    // image and patches them. A case that patches must fill them first.
    std::function<void(DaImage&, Bytes&)> damage;  // the image, then the file's bytes
    const char* expected;
};

void PrintTo(const BadBlockCase& c, std::ostream* os) { *os << c.name; }

class DumpDamageTest : public Q7daTest, public ::testing::WithParamInterface<BadBlockCase> {};

TEST_P(DumpDamageTest, ReportsAndGoesOn) {
    DaImage img = sample_tree();
    Bytes bytes;
    GetParam().damage(img, bytes);
    // Empty bytes mean that the damage was done to the image, which is laid out only now.
    if (bytes.empty()) bytes = img.bytes();
    write_file(path("t.tre"), bytes);
    const RunResult r = q7da({"d", "-v5", "t"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find(GetParam().expected), std::string::npos) << r.out;
    // The summary comes after the last block, so finding it shows that a damaged block did not
    // stop the walk.
    EXPECT_NE(r.out.find("\nNumber of free blocks = 1"), std::string::npos) << "the dump went on";
}

const size_t kB2 = 2 * 1024;  // block 2's offset in the sample file

// Patches are given as offsets within block 2: 2 is the month, 16 the flags, 18 the used count and
// 22 the block's own address. A used count of 1020 is below the block size but above the 1006
// bytes of user space, while 60000 is past the block altogether, and the two give different
// messages. An address of 3 * 1024 belongs to block 3. The question marks are escaped because two
// of them before a closing bracket form a trigraph, which older C++ modes replace.
INSTANTIATE_TEST_SUITE_P(
    Cases, DumpDamageTest,
    ::testing::Values(
        BadBlockCase{"date", [](DaImage& i, Bytes& b) { b = i.bytes(); put16(b, kB2 + 2, 13); },
                     "\nBAD BLOCK #2 -- Bad Date/Time"},
        BadBlockCase{"flags", [](DaImage& i, Bytes& b) { b = i.bytes(); put16(b, kB2 + 16, 0x11); },
                     "\nBAD BLOCK #2 -- Bad Flags"},
        BadBlockCase{"next", [](DaImage& i, Bytes&) { i.blocks[3].next = 9; }, "\nBAD BLOCK #4 -- Bad Next Free"},
        BadBlockCase{"used", [](DaImage& i, Bytes& b) { b = i.bytes(); put16(b, kB2 + 18, 1020); },
                     "\nBAD BLOCK #2 -- Bad Tree End field"},
        BadBlockCase{"own", [](DaImage& i, Bytes& b) { b = i.bytes(); put32(b, kB2 + 22, 3 * 1024); },
                     "\nBAD BLOCK #2 -- Number of Block field"},
        BadBlockCase{"ref", [](DaImage& i, Bytes&) { i.blocks[1].run = v_ref("gamma", 9 * 1024); },
                     "(blk=9)\nERR: BAD Refernce block"},
        BadBlockCase{"key type", [](DaImage& i, Bytes&) { i.blocks[2].run = cat({v_empty("kappa"), v_char_long(1, 2)}); },
                     "\nERR: BAD key type!!! --- CHAR"},
        BadBlockCase{"data code", [](DaImage& i, Bytes&) { i.blocks[2].run = cat({{0x39}, text("kappa"), v_empty("z")}); },
                     "39 (TEXT, \?\?\?\?)  ENDLVL=0024\nERR: BAD data type"},
        BadBlockCase{"transient mark", [](DaImage& i, Bytes&) { i.blocks[2].run = cat({{0xF1}, text("k"), i32le(0)}); },
                     "F1 (TEXT, \?\?\?\?)"},
        BadBlockCase{"early end", [](DaImage& i, Bytes&) { i.blocks[2].run = cat({v_empty("a"), {0xB9}, v_empty("b")}); },
                     "\nERR: UNEXPECTED END of LEVEL"},
        BadBlockCase{"no end", [](DaImage& i, Bytes&) { i.blocks[2].end = 0x01; }, "\nERR: SKIPPED END of LEVEL"},
        BadBlockCase{"subtree", [](DaImage& i, Bytes&) {
                         // The subtree claims 500 bytes, but only one short vertex follows.
                         i.blocks[2].run = cat({{0x89}, text("k"), u16le(500), v_empty("a")});
                     }, "\nERR: BAD subtree length - correct end"},
        BadBlockCase{"used count past the block", [](DaImage& i, Bytes& b) { b = i.bytes(); put16(b, kB2 + 18, 60000); },
                     "\nERR: Bad Tree End field"}),
    [](const ::testing::TestParamInfo<BadBlockCase>& param_info) {
        std::string n = param_info.param.name;
        // GoogleTest takes only letters, digits and underscores in these names, so "key type"
        // becomes "key_type".
        for (char& c : n) if (c == ' ') c = '_';
        return n;
    });

}  // namespace
}  // namespace q7test
