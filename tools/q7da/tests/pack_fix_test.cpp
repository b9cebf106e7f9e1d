// Pack renumbers the reachable blocks into a fresh file that replaces the
// destination only when complete; Fix rewrites old headers and restamps
// every block.
#include <functional>

#include "q7da_fixture.h"

namespace q7test {
namespace {

// Builds small DA images byte by byte, runs q7da on them as a child process, and checks the exit
// code, the printed text, the raw bytes left on disk and the listing read back through the engine.
// The images derive from sample_tree(), so sample_listing() stays the expected content however the
// blocks are laid out. The fixture makes the temporary directory current, which lets the child
// find t.tre from the bare name t. Tests of a refusal keep the input bytes and list the directory
// afterwards, so a partial write or a leftover temporary file fails them.
class PackFixTest : public Q7daTest {};

// The sample tree scattered: root -> 4 -> 5, with a free block 2 and an
// orphan used block 3 that nothing references.
DaImage scattered_tree() {
    DaImage img = sample_tree();
    // These are copies because clear() below would leave references into the vector dangling.
    const Block root = img.blocks[0], gamma = img.blocks[1], kappa = img.blocks[2];
    img.blocks.clear();
    Block r = root;
    const Bytes beta = cat({v_char_long(1, 100000), v_short_text(200, "x")});
    // A reference stores a byte address inside the run, so moving gamma from block 2 to 4 and
    // kappa from 3 to 5 means rebuilding both runs that point at them. The kappa block holds no
    // reference and is reused unchanged.
    r.run = root_run(cat({v_text("alpha", "one"), v_struct("beta", beta), v_ref("gamma", 4 * 1024)}));
    Block g = gamma;
    g.run = cat({v_text("gamma", "three"), v_ref("kappa", 5 * 1024)});
    // The place in the vector sets the block number, counted from 1, so this order must agree with
    // the addresses above and with the free-chain head 2.
    img.blocks = {r, Block{{}, 0xB1, true, 0}, Block{v_empty("orphan")}, g, kappa};
    img.freelist = 2;
    return img;
}

TEST_F(PackFixTest, PackNumbersTheReachableBlocksFromOne) {
    scattered_tree().write(path("t.tre"));
    EXPECT_EQ(engine_listing("t.tre"), sample_listing());
    zepa::dio_cleanup();
    RunResult r = q7da({"pack", "t"});
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out, "\nOK\n");
    EXPECT_EQ(files(), std::vector<std::string>{"t.tre"}) << "no temporary file stays";

    const Bytes b = read_file(path("t.tre"));
    // Blocks 1, 4 and 5 are reachable: with the header that makes four blocks, down from six.
    ASSERT_EQ(b.size(), 4u * 1024);
    EXPECT_EQ(get32(b, 24), 0);   // freelist
    EXPECT_EQ(get32(b, 28), 4);   // notused
    EXPECT_EQ(get32(b, 32), 4);   // space
    // Offset 22 holds a used block's own address, which has to follow the new number: a block
    // moved from 4 to 2 changes from 4096 to 2048.
    for (int32_t n = 1; n <= 3; ++n) EXPECT_EQ(get32(b, static_cast<size_t>(n) * 1024 + 22), n * 1024) << n;
    EXPECT_EQ(engine_listing("t.tre"), sample_listing());
    r = q7da({"d", "t"});
    EXPECT_NE(r.out.find("\nNumber of free blocks = 0"), std::string::npos) << r.out;
}

TEST_F(PackFixTest, PackIntoAnotherFileLeavesTheSourceAndUnlinksTheCopy) {
    DaImage img = scattered_tree();
    img.flags = 0x80;  // LINKED: a waiting system journal must not roll the copy back
    img.write(path("t.tre"));
    const Bytes before = read_file(path("t.tre"));
    std::filesystem::create_directory(path("sub"));
    const RunResult r = q7da({"p", "-v3", "t", "sub/packed.db"});
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out, "... OK\n\nOK\n");
    EXPECT_EQ(read_file(path("t.tre")), before);
    const Bytes b = read_file(path("sub/packed.db"));
    EXPECT_EQ(get16(b, 16) & 0x80, 0);
    EXPECT_EQ(get32(b, 127), 0);
    EXPECT_EQ(engine_listing("sub/packed.db"), sample_listing());
}

TEST_F(PackFixTest, FailedRenameIsAFailure) {
    scattered_tree().write(path("t.tre"));
    const Bytes before = read_file(path("t.tre"));
    // A directory in the destination's place: the final rename cannot replace it.
    std::filesystem::create_directories(path("out.tre/keep"));
    const RunResult r = q7da({"pack", "t", "out"});
    EXPECT_EQ(r.rc, 16);
    EXPECT_NE(r.out.find("\nq7da ERROR: Write error to file: out.tre\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("OK"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(path("t.tre")), before);
    // files() does not descend into directories, so out.tre counts as one name whatever it
    // contains.
    EXPECT_EQ(files(), (std::vector<std::string>{"out.tre", "t.tre"})) << "the temporary file is removed";
}

TEST_F(PackFixTest, PackCopiesNoBlockTwice) {
    // Two references name block 3: copying it twice would make two blocks of one.
    DaImage img = sample_tree();
    // Block 3 is reached through gamma's kappa reference and again straight from the root. There
    // is no cycle here, yet the second visit must end the run with the recursion error.
    img.blocks[0].run = root_run(cat({v_text("alpha", "one"), v_ref("gamma", 2 * 1024), v_ref("zeta", 3 * 1024)}));
    img.write(path("t.tre"));
    const Bytes before = read_file(path("t.tre"));
    const RunResult r = q7da({"pack", "t"});
    EXPECT_EQ(r.rc, 19);
    EXPECT_NE(r.out.find("\nq7da ERROR: Recursion while processing DA file: t.tre\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(path("t.tre")), before);
    EXPECT_EQ(files(), std::vector<std::string>{"t.tre"});
}

TEST_F(PackFixTest, FixTurnsAnOldHeaderIntoTheCurrentOne) {
    DaImage img = sample_tree();
    // An image of this size leaves byte 45 at zero, so the 1 expected there below can only come
    // from the fix.
    img.blk0_size = 147;
    img.write(path("old.tre"));
    const RunResult r = q7da({"fix", "-w", "old"});
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out, "\nOK\n");
    const Bytes b = read_file(path("old.tre"));
    EXPECT_EQ(get16(b, 18), 163);
    EXPECT_EQ(get32(b, 12), 1);
    EXPECT_EQ(b[45], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[40])), "5.72");
    // The name fills bytes 47 to 58 without a terminator of its own; the string ends at the zero
    // byte 59.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[47])), "ZP$$$$$$.$SJ");
    EXPECT_EQ(get16(b, 0), 2021);
    // Block 4 is free and is restamped too: each counter goes from 3 in the image to 1.
    for (size_t n = 1; n <= 4; ++n) EXPECT_EQ(get32(b, n * 1024 + 12), 1) << n;
    EXPECT_EQ(files(), std::vector<std::string>{"old.tre"});

    int e = 0;
    zepa::DAFILE* f = open_da("old.tre", 'r', &e);
    ASSERT_NE(f, nullptr) << e;
    EXPECT_EQ(f->hdr.blk0_size, 163);
    EXPECT_EQ(f->hdr.code_t, 1);
    zepa::dio_close(&e, f, nullptr);
    EXPECT_EQ(engine_listing("old.tre"), sample_listing());
}

TEST_F(PackFixTest, FixGrowsArkBlocksAndConvertsTheirReferences) {
    sample_tree(512, true).write(path("ark.tre"));
    const RunResult r = q7da({"fix", "-u", "ark"});
    ASSERT_EQ(r.rc, 0) << r.out;
    const Bytes b = read_file(path("ark.tre"));
    ASSERT_EQ(b.size(), 5u * 1024);
    EXPECT_EQ(get16(b, 20), 1024);
    EXPECT_EQ(get16(b, 22), 1006);
    // -u: the fixed time 2000-01-01 12:00:00.
    EXPECT_EQ(std::vector<int>({get16(b, 0), get16(b, 2), get16(b, 4), get16(b, 6), get16(b, 8), get16(b, 10)}),
              std::vector<int>({2000, 1, 1, 12, 0, 0}));
    // The ark image stores gamma's reference as block number 2. TreeLister divides a reference by
    // the block size, so an unconverted 2 / 1024 would lead to block 0; the listing matches only
    // if it became 2048.
    EXPECT_EQ(engine_listing("ark.tre"), sample_listing());
}

TEST_F(PackFixTest, FixTurnsMissingBlocksIntoFreeOnes) {
    DaImage img = sample_tree();
    Bytes b = img.bytes();
    put32(b, 28, 7);  // two blocks beyond the end of the file
    write_file(path("t.tre"), b);
    ASSERT_EQ(q7da({"fix", "t"}).rc, 0);
    b = read_file(path("t.tre"));
    EXPECT_EQ(b.size(), 7u * 1024);
    // Blocks 5 and 6 are put in front of the existing chain, giving 6 -> 5 -> 4, and block 4 keeps
    // its place as the last free block.
    EXPECT_EQ(get32(b, 24), 6);
    EXPECT_EQ(get32(b, 6 * 1024 + 18), 5);
    EXPECT_EQ(get32(b, 5 * 1024 + 18), 4);
    EXPECT_NE(q7da({"d", "t"}).out.find("\nNumber of free blocks = 3"), std::string::npos);
    EXPECT_EQ(engine_listing("t.tre"), sample_listing());
}

TEST_F(PackFixTest, FixRefusesFilesWithAPendingRollbackAndDamagedSizes) {
    struct Case {
        int blk0_size;
        uint16_t flags;
        int32_t notused;  // 0: as written
        int rc;
        const char* text;
    };
    // Each flag bit is tried alone, two with the current header size and two with the old one. A
    // header size of 100 is a different failure, with its own exit code and text.
    for (const Case& c : {Case{163, 0x40, 0, 20, "Can't fix file: "}, Case{163, 0x80, 0, 20, "Can't fix file: "},
                          Case{147, 0x01, 0, 20, "Can't fix file: "}, Case{147, 0x20, 0, 20, "Can't fix file: "},
                          Case{163, 0, 1 << 30, 20, "Can't fix file: "}, Case{100, 0, 0, 19, "unknown file format: "}}) {
        DaImage img = sample_tree();
        img.blk0_size = c.blk0_size;
        img.flags = c.flags;
        Bytes b = img.bytes();
        // The count is patched in the bytes because DaImage derives it from the number of blocks.
        if (c.notused != 0) put32(b, 28, c.notused);
        write_file(path("t.tre"), b);
        const RunResult r = q7da({"fix", "t"});
        EXPECT_EQ(r.rc, c.rc) << c.blk0_size << " " << c.flags;
        EXPECT_NE(r.out.find(std::string("\nq7da ERROR: ") + c.text + "t.tre\n"), std::string::npos) << r.out;
        EXPECT_EQ(read_file(path("t.tre")), b);
        EXPECT_EQ(files(), std::vector<std::string>{"t.tre"});
    }
}

// Fix answers OK only for a file that the engine then opens; what it
// cannot mend it reports, leaving the file as it was.
TEST_F(PackFixTest, FixRefusesWhatTheEngineWouldStillRefuse) {
    // In the clean sample the chain is just block 4 with link 0, so offset 24 of the file is the
    // head and 4 * 1024 + 18 the only link. Missing blocks past the end can become free ones, but
    // a cut or freed block 1 loses the root.
    const struct {
        const char* what;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"free chain head -1", [](Bytes& b) { put32(b, 24, -1); }},
        {"free chain head at the root block", [](Bytes& b) { put32(b, 24, 1); }},
        {"free chain head at a used block", [](Bytes& b) { put32(b, 24, 2); }},
        {"free chain link to a used block", [](Bytes& b) { put32(b, 4 * 1024 + 18, 3); }},
        {"free chain loop", [](Bytes& b) { put32(b, 4 * 1024 + 18, 4); }},
        {"block count 1", [](Bytes& b) { put32(b, 28, 1); }},
        {"file cut inside block 1", [](Bytes& b) { b.resize(1024 + 100); }},
        {"root block freed", [](Bytes& b) { put16(b, 1024 + 16, 0x40); }},
    };
    for (const auto& c : cases) {
        // A new image for each case keeps one damage from carrying over into the next.
        Bytes b = sample_tree().bytes();
        c.damage(b);
        write_file(path("t.tre"), b);
        const RunResult r = q7da({"fix", "t"});
        EXPECT_EQ(r.rc, 20) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("\nq7da ERROR: Can't fix file: t.tre\n"), std::string::npos) << c.what << r.out;
        // The comparison is with the damaged bytes, so even a partial repair counts as a failure.
        EXPECT_EQ(read_file(path("t.tre")), b) << c.what;
        EXPECT_EQ(files(), std::vector<std::string>{"t.tre"}) << c.what;
    }
}

}  // namespace
}  // namespace q7test
