// Damaged inputs: each gives its message and exit code, never a crash, and
// a command that changes files leaves the damaged file as it was.
#include <fcntl.h>
#include <sys/file.h>

#include <random>

#include "q7da_fixture.h"

namespace q7test {
namespace {

// One damaged file with the run expected for it. The bytes come from a function, so they are built
// when the test runs, and name also becomes the test's name, which limits it to letters, digits
// and underscores.
struct DamageCase {
    const char* name;
    std::vector<std::string> args;       // the file is always t.tre (or t.tSJ)
    std::function<Bytes()> make;
    int rc;
    const char* text;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// Changes the image before it is laid out as bytes, which suits damage to vertices and flags;
// sample_patched overwrites two bytes of the finished file instead.
Bytes sample_with(const std::function<void(DaImage&)>& change) {
    DaImage img = sample_tree();
    change(img);
    return img.bytes();
}
Bytes sample_patched(size_t at, int value16) {
    Bytes b = sample_tree().bytes();
    put16(b, at, value16);
    return b;
}
// The block size is set before the header is made, so the header copy in the journal carries it.
// The records follow directly after the 163 header bytes.
Bytes sample_journal(const Bytes& records, int block_size = 1024) {
    DaImage img = sample_tree();
    img.block_size = block_size;
    Bytes j{'J', 'S', 0x17, 0};
    const Bytes h = img.header();
    j.insert(j.end(), h.begin(), h.begin() + 163);
    j.insert(j.end(), records.begin(), records.end());
    return j;
}

class DamagedInputTest : public Q7daTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedInputTest, MessageAndExitCode) {
    const DamageCase& c = GetParam();
    // The last argument decides the file name, so a case on a journal must end with "t.tSJ"; all
    // others work on t.tre.
    const bool journal = c.args.back() == "t.tSJ";
    const std::string file = journal ? "t.tSJ" : "t.tre";
    const Bytes bytes = c.make();
    write_file(path(file), bytes);
    const RunResult r = q7da(c.args);
    ASSERT_TRUE(r.exited) << "the program crashed";
    EXPECT_EQ(r.rc, c.rc) << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    // Checked after every command, so a failed pack must not have touched its input.
    EXPECT_EQ(read_file(path(file)), bytes);
    // The directory may hold nothing but the input, which also rules out a half-written result.
    EXPECT_EQ(files(), std::vector<std::string>{file}) << "no temporary file stays";
}

const std::vector<std::string> kDump{"dump", "-v5", "t"};
// Pack is given no second name, so the damaged file is the only one it could write to.
const std::vector<std::string> kPack{"pack", "t"};
// Both names lead to the same file, so the damage is in both inputs and the message does not
// depend on which is read first.
const std::vector<std::string> kComp{"comp", "t", "t"};
const std::vector<std::string> kJournal{"dump", "-v5", "t.tSJ"};
// A well-formed record for block 2 of 1 + 4 + 2 + 40 = 47 bytes. The cases that use it add one
// fault of their own: a wrong kind byte after it, ten bytes cut off, or a bad block size in the
// header.
const Bytes kRecord2 = cat({{'2'}, i32le(2), u16le(40), Bytes(40, 0)});

// The sample has five blocks of 1024 bytes, numbered 0 to 4, and the numbers follow from that. A
// block count of 9 runs past the end. A reference to 9 * 1024 is outside the file, 3 * 1024 + 5 is
// not on a block boundary, 2 * 1024 placed in block 2 points to itself, and 4 * 1024 is the free
// block. A journal record of 1025 bytes is one longer than a block. The search respects case, so
// "unknown" from dump and "Unknown" from comp and pack are different expectations.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedInputTest,
    ::testing::Values(
        DamageCase{"empty_dump", kDump, [] { return Bytes{}; }, 19, "\nq7da ERROR: unknown file format: t.tre\n"},
        DamageCase{"empty_comp", kComp, [] { return Bytes{}; }, 19, "\nq7da ERROR: Unknown file format: t.tre\n"},
        DamageCase{"block_size_12288", kDump, [] { return sample_patched(20, 12288); }, 19, "unknown file format: "},
        DamageCase{"block_size_12288_pack", kPack,
                   [] {
                       // The user size is 18 less than the block size, so 12270 is written along
                       // with 12288. The two fields agree, and the block size alone must cause the
                       // refusal.
                       Bytes b = sample_tree().bytes();
                       put16(b, 20, 12288);
                       put16(b, 22, 12270);
                       return b;
                   },
                   19, "Unknown file format: "},
        DamageCase{"block_size_3000", kComp, [] { return sample_patched(20, 3000); }, 19, "Unknown file format: "},
        DamageCase{"bad_header_date", kPack, [] { return sample_patched(2, 13); }, 19, "Unknown file format: "},
        DamageCase{"short_header", kDump, [] { Bytes b = sample_tree().bytes(); b.resize(100); return b; }, 17,
                   "\nq7da ERROR: unexpected end of file: t.tre\n"},
        DamageCase{"notused_past_the_end", kDump, [] { Bytes b = sample_tree().bytes(); put32(b, 28, 9); return b; },
                   17, "unexpected end of file: "},
        DamageCase{"negative_block_count", kDump,
                   [] { Bytes b = sample_tree().bytes(); put32(b, 28, INT32_MIN); return b; }, 0, "\nZEPA DA file: "},
        DamageCase{"notused_past_the_end_comp", kComp,
                   [] { Bytes b = sample_tree().bytes(); put32(b, 28, 9); return b; }, 17, "unexpected end of file: "},
        DamageCase{"notused_past_the_end_pack", kPack,
                   [] { Bytes b = sample_tree().bytes(); put32(b, 28, 0x7FFFFFFF); return b; }, 17,
                   "unexpected end of file: "},
        DamageCase{"enciphered_pack", kPack, [] { return sample_with([](DaImage& i) { i.flags = 0x01; }); }, 20,
                   "\nq7da ERROR: Encrypted or Uncompleted file: t.tre\n"},
        DamageCase{"uncompleted_comp", kComp, [] { return sample_with([](DaImage& i) { i.flags = 0x40; }); }, 20,
                   "Encrypted or Uncompleted file: "},
        DamageCase{"pack_bad_reference", kPack,
                   [] { return sample_with([](DaImage& i) { i.blocks[1].run = v_ref("gamma", 9 * 1024); }); }, 19,
                   "\nq7da ERROR: Bad Reference in DA file: t.tre\n"},
        DamageCase{"pack_unaligned_reference", kPack,
                   [] { return sample_with([](DaImage& i) { i.blocks[1].run = v_ref("gamma", 3 * 1024 + 5); }); },
                   19, "Bad Reference in DA file: "},
        DamageCase{"pack_cycle", kPack,
                   [] { return sample_with([](DaImage& i) { i.blocks[1].run = v_ref("gamma", 2 * 1024); }); }, 19,
                   "Recursion while processing DA file: "},
        DamageCase{"pack_free_block", kPack,
                   [] { return sample_with([](DaImage& i) { i.blocks[1].run = v_ref("gamma", 4 * 1024); }); }, 19,
                   "Unexpected FREE or CRYPTED block in DA file: "},
        DamageCase{"pack_own_address", kPack, [] { Bytes b = sample_tree().bytes(); put32(b, 2048 + 22, 0); return b; },
                   19, "Bad block in DA file: "},
        DamageCase{"pack_data_code", kPack,
                   [] { return sample_with([](DaImage& i) { i.blocks[2].run = cat({{0x51}, text("k")}); }); }, 19,
                   "Bad data type in DA file: "},
        DamageCase{"pack_key_type", kPack,
                   [] { return sample_with([](DaImage& i) { i.blocks[2].run = cat({v_empty("k"), v_char_long(1, 1)}); }); },
                   19, "Bad Key type in DA file: "},
        DamageCase{"pack_subtree", kPack,
                   [] {
                       // The subtree of "k" claims length 0 although a vertex follows it.
                       return sample_with([](DaImage& i) { i.blocks[2].run = cat({{0x89}, text("k"), u16le(0), v_empty("a")}); });
                   },
                   19, "Bad Subtree length in DA file: "},
        DamageCase{"pack_skipped_end", kPack, [] { return sample_with([](DaImage& i) { i.blocks[2].end = 0x01; }); }, 19,
                   "Skipped End of Level in DA file: "},
        DamageCase{"pack_unexpected_end", kPack,
                   [] { return sample_with([](DaImage& i) { i.blocks[2].run = cat({{0xB9}, v_empty("a")}); }); }, 19,
                   "Unexpected End of Level in DA file: "},
        DamageCase{"pack_truncated_vertex", kPack,
                   [] { return sample_with([](DaImage& i) { i.blocks[2].run = cat({{0x09}, text("kappa"), {40}}); }); },
                   19, "Skipped End of Level in DA file: "},
        DamageCase{"journal_record_kind_3", kJournal, [] { return sample_journal(cat({kRecord2, {'3'}})); }, 18,
                   "\nq7da ERROR: bad SJ file: t.tSJ\n"},
        DamageCase{"journal_record_length_18", kJournal,
                   [] { return sample_journal(cat({{'2'}, i32le(2), u16le(18), Bytes(18, 0)})); }, 18, "bad SJ file: "},
        DamageCase{"journal_record_too_long", kJournal,
                   [] { return sample_journal(cat({{'2'}, i32le(2), u16le(1025), Bytes(1025, 0)})); }, 18,
                   "bad SJ file: "},
        DamageCase{"journal_truncated_record", kJournal,
                   [] { Bytes j = sample_journal(kRecord2); j.resize(j.size() - 10); return j; }, 17,
                   "\nq7da ERROR: unexpected end of file: t.tSJ\n"},
        DamageCase{"journal_truncated_header", kJournal, [] { Bytes j = sample_journal({}); j.resize(100); return j; },
                   17, "unexpected end of file: "},
        DamageCase{"journal_block_size_12288", kJournal, [] { return sample_journal(kRecord2, 12288); }, 18,
                   "bad SJ file: "}),
    [](const ::testing::TestParamInfo<DamageCase>& param_info) { return std::string(param_info.param.name); });

// Holds a lock from the test while the program runs. A flock lock belongs to the open file
// description, so the program's own open of t.tre competes with it; closing fd gives it up, which
// is why that comes last.
TEST_F(Q7daTest, FileInUseIsNotOpened) {
    sample_tree().write(path("t.tre"));
    const int fd = ::open(path("t.tre").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_SH), 0);  // another reader: writers are kept out, readers not
    EXPECT_EQ(q7da({"dump", "t"}).rc, 0);
    // Fix changes the file, so the shared lock must keep it out, and it fails as if the file could
    // not be opened.
    const RunResult r = q7da({"fix", "t"});
    EXPECT_EQ(r.rc, 14);
    EXPECT_NE(r.out.find("\nq7da ERROR: Can't open file: t.tre\n"), std::string::npos);
    ::close(fd);
}

// Random damage to every part of a file: each command ends with one of its
// exit codes, never with a crash or a sanitizer report.
TEST_F(Q7daTest, RandomDamageNeverCrashes) {
    // The fixed seed gives the same damage on every run, so the round number in a failure message
    // is enough to repeat it.
    std::mt19937 rng(1234);
    const Bytes clean = sample_tree().bytes();
    // Pack writes to a separate p.tre, and comp sets the damaged file against an undamaged copy.
    const std::vector<std::vector<std::string>> commands{
        {"dump", "-v5", "t"}, {"dump", "-v5", "-x", "t"}, {"pack", "t", "p.tre"}, {"win", "t"}, {"fix", "t"},
        {"comp", "t", "c"}};
    for (int round = 0; round < 60; ++round) {
        Bytes b = clean;
        // One to six bytes are overwritten in a round; the same place may be hit twice.
        const int hits = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < hits; ++i) {
            // Mostly the vertex areas, sometimes the block and file headers.
            const size_t block = rng() % 5;
            // About one hit in four falls at offsets 0 to 31, where the headers are, and the
            // others at 18 to 137. The highest position is 4 * 1024 + 137 = 4233, inside the file
            // of 5120 bytes.
            const size_t off = (rng() % 4 == 0) ? rng() % 32 : 18 + rng() % 120;
            b[block * 1024 + off] = static_cast<uint8_t>(rng());
        }
        for (const auto& args : commands) {
            // Both inputs are written again for each command, because win and fix may change t.tre
            // and the next command must meet the same damage.
            write_file(path("t.tre"), b);
            write_file(path("c.tre"), clean);
            const RunResult r = q7da(args);
            ASSERT_TRUE(r.exited) << "round " << round << " " << args[0];
            // Exit 1 means that files differ, so it is accepted from comp alone. The two ranges
            // take in the error codes of the program and its recoding; a signal or a sanitizer's
            // abort fails the test above or here.
            const bool known = r.rc == 0 || (r.rc >= 11 && r.rc <= 25) || (r.rc >= 101 && r.rc <= 105) ||
                               (r.rc == 1 && args[0] == "comp");
            ASSERT_TRUE(known) << "round " << round << " " << args[0] << " exit " << r.rc << "\n" << r.out;
        }
    }
}

}  // namespace
}  // namespace q7test
