// zpChk on byte-patched copies of engine-made files: each damage gives its
// report number, the error mark where the damage needs one and the exit
// code, and never a crash or a read outside a block.
#include "zpchk/tests/tree_files.h"

namespace {

using namespace tooltest;
using zepa::tools::Vertex;
using zepa::tools::VertexKind;

// flat_ holds the undamaged image that SetUp builds for each test. A test patches a copy of it and
// hands that to check(), so damage never carries over from one case to the next.
class ZpChkDamage : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        std::filesystem::create_directory("out");
        make_flat_tree("flat.tre", 6000);
        flat_ = read_file("flat.tre");
    }
    // zpChk's result on the image; zpPack on the same image must end
    // without a fault and leave it as it was.
    RunResult check(const Bytes& image) {
        // The image is written anew on each call, so a test may call check() in a loop. zpPack
        // runs first and puts its copy into out/, where a test can still walk it afterwards as
        // out/bad.tre.
        write_file("bad.tre", image);
        const RunResult pack = run_tool("zpPack", {"-n", "-oout", "bad.tre"});
        EXPECT_NE(pack.exit_code, SANITIZER_EXIT) << pack.out;
        EXPECT_NE(pack.exit_code, -1) << pack.out;
        EXPECT_EQ(read_file("bad.tre"), image);
        return run_tool("zpChk", {"-p", "bad.tre"});
    }
    // A leaf block of the flat tree and its vertices.
    int32_t leaf(std::vector<Vertex>& vs) {
        const int32_t b = find_leaf_block(flat_, zepa::tools::KEY_SHORT, 6);
        EXPECT_GT(b, 1);
        vs = run_vertices(flat_, b);
        return b;
    }
    Bytes flat_;
};

bool has(const RunResult& r, const std::string& text) { return r.out.find(text) != std::string::npos; }

TEST_F(ZpChkDamage, KeyEqualToItsPredecessorIsOutOfOrder) {
    std::vector<Vertex> vs;
    const int32_t b = leaf(vs);
    Bytes img = flat_;
    const size_t base = block_at(img, b);
    // The copy below uses the length of key 3 for the bytes of key 2. Only with equal lengths does
    // it give two whole, equal keys and leave the bytes around them alone.
    ASSERT_EQ(vs[3].key_len, vs[2].key_len);
    std::memcpy(&img[base + vs[3].key_pos], &img[base + vs[2].key_pos], vs[3].key_len);
    const int32_t key = zepa::tools::read_int_le(&img[base + vs[2].key_pos], vs[2].key_len);
    const RunResult r = check(img);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    // The path runs through the reference to the leaf block and ends at the key.
    const size_t line = r.out.find(" keys out of order  ");
    ASSERT_NE(line, std::string::npos) << r.out;
    // Cuts out the characters just before the line's end: with key 1234 it steps back 4 + 1 from
    // the newline and takes 5 characters, which must be "1234.".
    EXPECT_EQ(r.out.substr(r.out.find('\n', line) - std::to_string(key).size() - 1, std::to_string(key).size() + 1),
              std::to_string(key) + ".")
        << r.out;
    EXPECT_TRUE(has(r, "*** Errors found ***")) << r.out;
}

TEST_F(ZpChkDamage, AddressesShowTheBlockAndOffset) {
    std::vector<Vertex> vs;
    const int32_t b = leaf(vs);
    Bytes img = flat_;
    const size_t base = block_at(img, b);
    std::memcpy(&img[base + vs[3].key_pos], &img[base + vs[2].key_pos], vs[3].key_len);
    write_file("bad.tre", img);
    const RunResult r = run_tool("zpChk", {"-p", "-a", "bad.tre"});
    EXPECT_EQ(r.exit_code, 2);
    // pos counts from the start of the block, the report from byte 26, just after the four bytes
    // of own address at 22. A vertex at pos 40 is shown with offset 14.
    const std::string at = "(" + std::to_string(b) + "," + std::to_string(vs[3].pos - 26) + ")";
    EXPECT_TRUE(has(r, at)) << at << r.out;
}

TEST_F(ZpChkDamage, InvalidDataCode) {
    std::vector<Vertex> vs;
    const int32_t b = leaf(vs);
    Bytes img = flat_;
    // The data code sits above the three key type bits: 10 << 3 is 80, and key type 2 would make
    // it 82. Keeping the key type leaves the code as the one thing wrong.
    img[block_at(img, b) + vs[1].pos] = static_cast<uint8_t>((10 << 3) | vs[1].key_type);
    const RunResult r = check(img);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_TRUE(has(r, "invalid vertex code")) << r.out;
}

TEST_F(ZpChkDamage, ReferencesToNoBlockToAFreeBlockAndTwiceToOneBlock) {
    int32_t rb = 0;
    Vertex ref;
    ASSERT_TRUE(find_reference(flat_, rb, ref));
    // File offset of the four bytes that hold the reference. They store a byte address, block
    // number times block size, so the replacements below are byte addresses too.
    const size_t at = block_at(flat_, rb) + ref.data_pos;
    const int bs = block_size_of(flat_);
    struct Case {
        int32_t address;
        std::string text;
    };
    // A free block: the file grows by one block on the free chain.
    Bytes grown = flat_;
    const int32_t extra = blocks_of(flat_);
    grown.resize(grown.size() + static_cast<size_t>(bs), 0);
    put16(grown, block_at(grown, extra) + 16, 0x40);
    // The old head becomes the new block's successor before the header's word at 24 is replaced,
    // so the rest of the free chain stays linked.
    put32(grown, block_at(grown, extra) + 18, free_head(grown));
    put32(grown, 24, extra);
    put32(grown, 28, extra + 1);
    put32(grown, 32, extra + 1);
    // The second reference of the level points at the first one's block.
    int32_t twice = 0;
    for (const Vertex& v : block_vertices(flat_, rb))
        if (v.kind == VertexKind::Reference && v.pos != ref.pos) twice = get32(flat_, block_at(flat_, rb) + v.data_pos);
    ASSERT_NE(twice, 0);
    const Case cases[] = {{0, "reference outside the file"},
                          {blocks_of(flat_) * bs, "reference outside the file"},
                          {extra * bs, "block can't be read"},
                          {twice, "second reference to a block"}};
    for (const Case& c : cases) {
        // extra equals the block count of flat_, so the second and third case patch in the same
        // address. In flat_ it lies just past the end, in grown it is the free block, hence two
        // different reports.
        Bytes img = c.text == "block can't be read" ? grown : flat_;
        put32(img, at, c.address);
        const RunResult r = check(img);
        EXPECT_EQ(r.exit_code, 2) << c.text << r.out;
        EXPECT_TRUE(has(r, c.text)) << r.out;
        // The block the reference led to is now reached by nothing.
        EXPECT_TRUE(has(r, "Unreached block")) << c.text << r.out;
    }
}

TEST_F(ZpChkDamage, WrongOwnAddressIsABadHeaderThenASecondReference) {
    int32_t rb = 0;
    Vertex ref;
    ASSERT_TRUE(find_reference(flat_, rb, ref));
    const int32_t target = get32(flat_, block_at(flat_, rb) + ref.data_pos) / block_size_of(flat_);
    Bytes img = flat_;
    // The block now claims the address of its successor: block 5 of size 1024 would say 6144
    // instead of 5120.
    put32(img, block_at(img, target) + 22, (target + 1) * block_size_of(img));
    const RunResult r = check(img);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    const size_t bad = r.out.find("Bad header of block " + std::to_string(target));
    ASSERT_NE(bad, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("second reference to a block", bad), std::string::npos) << r.out;
}

TEST_F(ZpChkDamage, SubtreeLengthPastTheBlock) {
    make_deep_tree("deep.tre", 20, 60);
    Bytes img = read_file("deep.tre");
    bool patched = false;
    for (int32_t b = 2; b < blocks_of(img) && !patched; ++b) {
        if (block_free(img, b)) continue;
        for (const Vertex& v : block_vertices(img, b)) {
            if (v.kind != VertexKind::Subtree) continue;
            // 0x7FF0 is 32752, put in place of the subtree's length. One damaged subtree is
            // enough: the break leaves the inner loop and patched ends the outer one.
            put16(img, block_at(img, b) + v.data_pos, 0x7FF0);
            patched = true;
            break;
        }
    }
    ASSERT_TRUE(patched);
    const RunResult r = check(img);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_TRUE(has(r, "vertex runs past the block's used length")) << r.out;
}

TEST_F(ZpChkDamage, OrphanBlockIsReportedWithoutTheErrorMark) {
    std::vector<Vertex> vs;
    const int32_t b = leaf(vs);
    const int bs = block_size_of(flat_);
    Bytes img = flat_;
    const int32_t orphan = blocks_of(img);
    // The bytes come from flat_ and not from img, since a vector must not insert a range of its
    // own elements.
    img.insert(img.end(), flat_.begin() + static_cast<long>(block_at(flat_, b)),
               flat_.begin() + static_cast<long>(block_at(flat_, b) + static_cast<size_t>(bs)));
    // With its own address and both header counts corrected, the added block differs from a
    // regular one only in that nothing refers to it.
    put32(img, block_at(img, orphan) + 22, orphan * bs);
    put32(img, 28, orphan + 1);
    put32(img, 32, orphan + 1);
    const RunResult r = check(img);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has(r, "Unreached block " + std::to_string(orphan))) << r.out;
    EXPECT_TRUE(has(r, "No errors found")) << r.out;
}

TEST_F(ZpChkDamage, FreeChainLoopIsNoConcernOfTheWalk) {
    // Deleting most keys frees blocks; the head of the free chain then
    // names itself as the next free block.
    int err = 0;
    TREECB* h = TreeOpen(&err, "flat.tre", 'o');
    ASSERT_NE(h, nullptr) << err;
    // Each deletion starts again from level 0. Of the 6000 entries 4000 go, which leaves the 2000
    // counted in zpPack's output at the end.
    for (int32_t k = 0; k < 4000; ++k) {
        ASSERT_GE(TreeSGLVL(h, 0), -8);
        ASSERT_GE(TreeSK(h, Dn_Key, Del_Vrt, TREE_T_INT, &k), -8);
    }
    ASSERT_EQ(TreeClose(h), 0);
    Bytes img = read_file("flat.tre");
    const int32_t head = free_head(img);
    ASSERT_GT(head, 1);
    put32(img, block_at(img, head) + 18, head);
    const RunResult r = check(img);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("No errors found"), std::string::npos) << r.out;
    EXPECT_EQ(walk_tree("out/bad.tre").size(), 2000u);
}

TEST_F(ZpChkDamage, ErrorLimitEndsTheProgram) {
    // Five damaged leaf blocks, five findings; the limit 3 stops at the third.
    Bytes img = flat_;
    int damaged = 0;
    for (int32_t b = 2; b < blocks_of(img) && damaged < 5; ++b) {
        const auto vs = run_vertices(flat_, b);
        if (vs.size() < 3 || vs[1].kind != VertexKind::Plain) continue;
        // One vertex per block is changed, so that each damaged block adds one finding; 12 << 3 is
        // 96, with the key type kept in the low bits.
        img[block_at(img, b) + vs[1].pos] = static_cast<uint8_t>((12 << 3) | vs[1].key_type);
        ++damaged;
    }
    ASSERT_EQ(damaged, 5);
    write_file("bad.tre", img);
    const RunResult r = run_tool("zpChk", {"-p", "-e3", "bad.tre", "flat.tre"});
    EXPECT_EQ(r.exit_code, 2) << r.out;
    size_t count = 0;
    for (size_t at = r.out.find("invalid vertex code"); at != std::string::npos;
         at = r.out.find("invalid vertex code", at + 1))
        ++count;
    EXPECT_EQ(count, 3u) << r.out;
    EXPECT_TRUE(has(r, "Too many errors")) << r.out;
    EXPECT_FALSE(has(r, "Checking Tree file flat.tre")) << r.out;
}

TEST_F(ZpChkDamage, RandomBytePatchesNeverCrashEitherTool) {
    // Small trees with subtrees, long data and references; each copy gets a
    // few bytes changed anywhere in its tree blocks.
    make_deep_tree("deep.tre", 6, 40, 1024);
    const Bytes clean = read_file("deep.tre");
    const int bs = block_size_of(clean);
    // A fixed seed gives the same patches in each run, so the copy number printed on failure is
    // enough to repeat the case.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after very few steps, and the lowest one just
        // alternates, so the bottom eight are dropped.
        return seed >> 8;
    };
    for (int copy = 0; copy < 40; ++copy) {
        Bytes img = clean;
        for (int i = 0; i < 6; ++i) {
            // The sum runs from bs to the last byte of the image, so block 0 with the file header
            // is never changed.
            const size_t at = static_cast<size_t>(bs) + next() % (img.size() - static_cast<size_t>(bs));
            img[at] = static_cast<uint8_t>(next());
        }
        const RunResult r = check(img);
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 2) << copy << ": " << r.exit_code << r.out;
    }
}

}  // namespace
