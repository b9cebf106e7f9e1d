// Comp of a file and its copy, a patched byte found and shown; the dump of
// undo journals, hand-made and left by the engine.
#include "q7da_fixture.h"

namespace q7test {
namespace {

class CompareTest : public Q7daTest {};

TEST_F(CompareTest, CopyIsIdenticalAndAPatchedByteIsFoundAndShown) {
    sample_tree().write(path("a.tre"));
    sample_tree().write(path("b.tre"));
    RunResult r = q7da({"comp", "a", "b"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "\nFiles are identical\n");

    // "three" becomes "thrEe" in block 2.
    Bytes b = read_file(path("b.tre"));
    // Block 2 starts at 2048 and its first vertex 26 bytes later. One code byte, the six bytes of
    // "gamma" with its terminator and one more byte lead to the data, whose fourth letter is the
    // target: 2048 + 26 + 1 + 6 + 1 + 3 = 2085. The assertion below catches a changed layout
    // before the wrong byte is patched.
    const size_t at = 2 * 1024 + 26 + 1 + 6 + 1 + 3;
    ASSERT_EQ(b[at], 'e');
    b[at] = 'E';
    write_file(path("b.tre"), b);
    r = q7da({"c", "a", "b"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "Block: 2 -- Different data\n\nFiles are different\n");
    // The range and -u confine the dump to block 2, and verbosity 5 brings out its vertices.
    r = q7da({"d", "-v5", "-u", "-r2:2", "b"});
    EXPECT_NE(r.out.find("KEY=\"gamma\"  DATA=\"thrEe\""), std::string::npos) << r.out;
}

// Block 0 is the file header, so blocks[i] is block i + 1 of the file: the edits at indexes 1, 2
// and 3 are reported as blocks 2, 3 and 4. Block 4 also gets new contents, but the exact output
// allows just the line about its flags.
TEST_F(CompareTest, DifferencesOfFlagsSizesAndShape) {
    DaImage a = sample_tree();
    a.write(path("a.tre"));
    DaImage b = sample_tree();
    b.blocks[2].run = cat({v_log_s("kappa", {1, 2, 3}), v_log_l("lambda", 300, 249), v_empty("omegb")});  // same size, other bytes
    b.blocks[1].run = cat({v_text("gamma", "thre"), v_ref("kappa", 3 * 1024)});  // other size
    b.blocks[3].free = false;
    b.blocks[3].run = v_empty("x");  // free against used
    b.write(path("b.tre"));
    RunResult r = q7da({"c", "a", "b"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out,
              "Block: 2 -- Different data size\nBlock: 3 -- Different data\nBlock: 4 -- Different flags\n"
              "\nFiles are different\n");
    // Verbosity 1 drops the line for each block and keeps the verdict.
    EXPECT_EQ(q7da({"c", "-v1", "a", "b"}).out, "\nFiles are different\n");

    b = sample_tree();
    b.blocks.pop_back();
    b.write(path("b.tre"));
    r = q7da({"c", "a", "b"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "\nFiles have different size\n");
    // The exact comparison also proves that no block is compared once the block sizes differ.
    sample_tree(2048).write(path("b.tre"));
    r = q7da({"c", "a", "b"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "\nFiles have different block size\n");
}

// A journal: "SJ", 0x17, 0, the header copy, then the records.
Bytes journal(const DaImage& img, const Bytes& records) {
    Bytes j{'S', 'J', 0x17, 0};
    const Bytes h = img.header();
    // Only the 163 bytes that make up block 0's header are copied, not the whole block, so the
    // records start at offset 167.
    j.insert(j.end(), h.begin(), h.begin() + 163);
    j.insert(j.end(), records.begin(), records.end());
    return j;
}

TEST_F(CompareTest, JournalDumpShowsHeaderCopyAndOneLinePerRecord) {
    const DaImage img = sample_tree();
    const Bytes b2 = img.block(1), b4 = img.block(3);
    // A used block holds 26 bytes before its run and one end byte after it, hence 27 more than the
    // run.
    const int len = static_cast<int>(img.blocks[1].run.size()) + 27;
    // Kind '2' carries the block number, a 16-bit length and just that many bytes of the block.
    Bytes rec = cat({{'2'}, i32le(2), u16le(len), Bytes(b2.begin(), b2.begin() + len)});
    // Kind '0' stores only the first 22 bytes of a free block, and kind '1' a whole block without
    // a length. The numbers written are one higher than the indexes passed to block(), and a '*'
    // comes last.
    rec = cat({rec, {'0'}, i32le(4), Bytes(b4.begin(), b4.begin() + 22), {'1'}, i32le(3), img.block(2), {'*'}});
    write_file(path("t.tSJ"), journal(img, rec));
    const RunResult r = q7da({"d", "-v5", "t.tSJ"});
    EXPECT_EQ(r.rc, 0) << r.out;
    for (const char* part : {"\nZEPA SJ file: t.tSJ\n", "\nBlock 0 (NEW)\n", "freelist=4   notused=5",
                             "\nused #2   cordt: 06-05-2021 07:08:09   fcounter=3", "KEY=\"gamma\"  DATA=\"three\"",
                             "\nfree #4", "\nused #3", "KEY=\"omega\""}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    }
}

TEST_F(CompareTest, JournalLeftByTheEngineIsReadable) {
    sample_tree().write(path("t.tre"));
    int e = 0;
    zepa::DAFILE* f = open_da("t.tre", 'o', &e);
    ASSERT_NE(f, nullptr) << e;
    int32_t block = 2;
    uint8_t* u = zepa::dio_get_block(&e, f, &block);
    ASSERT_NE(u, nullptr);
    // Must come before the byte is changed: the record checked at the end has to hold "three", not
    // "Three".
    ASSERT_EQ(zepa::dio_get_block_upd(&e, f, &block), 0);
    // The pointer starts 18 bytes into the block, so 8 + 1 + 6 + 1 = 16 here is byte 34 of the
    // block, the first letter of the data.
    u[8 + 1 + 6 + 1] = 'T';  // "three" -> "Three"
    zepa::dio_unpin(&e, f, &block);
    // Cleaning up without a commit is what leaves the journal on disk for the dump below.
    zepa::dio_cleanup();  // the process ends without a commit
    ASSERT_TRUE(std::filesystem::exists(path("t.tSJ")));
    const RunResult r = q7da({"d", "-v5", "t.tSJ"});
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("\nZEPA SJ file: t.tSJ\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nBlock 0 (NEW)\n"), std::string::npos) << r.out;
    // The record of block 2 holds its image before the change.
    EXPECT_NE(r.out.find("\nused #2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("KEY=\"gamma\"  DATA=\"three\""), std::string::npos) << r.out;
}

}  // namespace
}  // namespace q7test
