// The instruments of the randomized tree tests checked on files laid out by
// the test builder: the structural checker accepts well-formed multi-block
// trees and names each kind of damage, and the model's walk and reads agree
// with a tree holding every data type.
#include <functional>

#include "tree_model_support.h"

namespace tree_test {
namespace {

using zepa::testing::TreeCheck;
using zepa::testing::tree_check_image;

// Level 1 of keys 1..300 on 2048-byte blocks: block 1 holds REFs, block 2
// starts with the MinKEY placeholder, every third run has a nested block.
TreeImage level_image() {
    TreeImage img(2048);
    // Runs of 50 keys: block 2 ends at 50 and the next run starts at 51. The reference offsets and
    // several damages below depend on that boundary.
    build_int_level(img, 1, 300, 50);
    return img;
}

// Low byte first: 2022 is 0x07E6 and is stored as E6 07.
void put_u16(Bytes& file, size_t at, int v) {
    file[at] = static_cast<uint8_t>(v & 0xFF);
    file[at + 1] = static_cast<uint8_t>(v >> 8);
}
// The cast to unsigned keeps the shifts well defined for negative values. 6144 is stored as 00 18
// 00 00.
void put_i32(Bytes& file, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Byte offsets in the file image of level_image().
constexpr size_t kBs = 2048;
// Skips the 26-byte block header; blocks count from 0, so area(1) is 2048 + 26 = 2074.
constexpr size_t area(int block) { return static_cast<size_t>(block) * kBs + 26; }
// Block 1: the version vertex (code, length byte, 30 characters, u16), then
// REF(MinKEY -> 2) of 5 bytes, then REF(51 -> 3): code, key byte, address.
constexpr size_t kSecondRefKey = area(1) + 34 + 5 + 1;
// The key 51 takes one byte, so the address follows directly: 2074 + 34 + 5 + 1 = 2114 for the
// key, 2115 for the address.
constexpr size_t kSecondRefAddress = kSecondRefKey + 1;

TEST(TreeModelCheck, AcceptsAMultiBlockLevelWithItsFreeChain) {
    TreeImage img = level_image();
    // Reserved before the image is rendered, or the file would not contain the block.
    const int32_t spare = img.reserve();
    Bytes file = img.file();
    // The spare block on the free chain.
    file[static_cast<size_t>(spare) * kBs + 16] = zepa::BLK_FREE;
    // A next link of 0 ends the chain. The chain holds block numbers, while references hold byte
    // addresses such as 3 * 2048.
    put_i32(file, static_cast<size_t>(spare) * kBs + 18, 0);
    put_i32(file, 24, spare);
    const TreeCheck c = tree_check_image(file);
    EXPECT_TRUE(c.ok()) << c.text();
    EXPECT_EQ(c.vertices, 300);
    EXPECT_EQ(c.free_blocks, 1);
    // Block 0, which holds the head of the chain at offset 24, belongs to neither count, hence the
    // minus one.
    EXPECT_EQ(c.tree_blocks + c.free_blocks, c.notused - 1);
}

TEST(TreeModelCheck, AcceptsLongDataSpreadOverBlocks) {
    TreeImage img(1024);
    // 3000 bytes can't fit one 1024-byte block, so the data has to continue in others. It is still
    // the data of a single vertex.
    Bytes data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    img.set_root(img.spread_byte_data(ktext("long"), data, 3));
    const TreeCheck c = tree_check_image(img.file());
    EXPECT_TRUE(c.ok()) << c.text();
    EXPECT_EQ(c.vertices, 1);
}

// One row of the damage table. A row either patches the rendered bytes or adds a block to the
// image and renders the file again, which is why apply gets both.
struct Damage {
    const char* name;
    void (*apply)(TreeImage& img, Bytes& file);
    const char* fault;   // a part of the fault text
};

// Each row breaks one rule of a valid file. The reference key 51 shows both sides: raised to 52 it
// exceeds the first key of its run, lowered to 50 it equals the last key of the run before. The
// used count of 2022 is exactly U for 2048-byte blocks, so it is the smallest value that is too
// large.
const Damage kDamages[] = {
    {"used not below U", [](TreeImage&, Bytes& f) { put_u16(f, 2 * kBs + 18, 2048 - 26); }, "not below U"},
    {"own address", [](TreeImage&, Bytes& f) { put_i32(f, 2 * kBs + 22, 3 * 2048); }, "own address"},
    {"keys out of order in a run", [](TreeImage&, Bytes& f) { f[area(2) + 5] = 0; }, "not above"},
    {"reference key above its run", [](TreeImage&, Bytes& f) { f[kSecondRefKey] = 52; }, "below its reference key"},
    {"reference key below the keys before it", [](TreeImage&, Bytes& f) { f[kSecondRefKey] = 50; }, "of a reference not above"},
    {"block referenced twice", [](TreeImage&, Bytes& f) { put_i32(f, kSecondRefAddress, 2 * 2048); }, "referenced twice"},
    {"reference outside the file", [](TreeImage&, Bytes& f) { put_i32(f, kSecondRefAddress, 4000 * 2048); }, "names no block"},
    {"END_G where the level goes on", [](TreeImage&, Bytes& f) { f[area(2) + (f[2 * kBs + 18] | (f[2 * kBs + 19] << 8))] = 0xB1; },
     "END_G though the level goes on"},
    {"invalid data code", [](TreeImage&, Bytes& f) { f[area(2) + 1] = 0x4A; }, "invalid data code"},
    {"subtree length past its run", [](TreeImage&, Bytes& f) { put_u16(f, area(1) + 32, 1500); }, "outside"},
    {"MinKEY inside a run", [](TreeImage&, Bytes& f) { f[area(2) + 1] = 0x07; }, "MinKEY"},
    {"a lost block",
     [](TreeImage& img, Bytes& f) {
         const int32_t b = img.reserve();
         // The block gets a well-formed run, so its only fault is that nothing refers to it.
         img.set_run(b, vertex(kint(1), dnone()), 0xB1);
         // The bytes passed in were rendered before the block was reserved, so they must be
         // replaced.
         f = img.file();
     },
     "neither in the tree nor on the free chain"},
    {"a free chain that loops",
     [](TreeImage& img, Bytes& f) {
         const int32_t b = img.reserve();
         f = img.file();
         f[static_cast<size_t>(b) * kBs + 16] = zepa::BLK_FREE;
         // The block names itself as its successor, the shortest possible loop.
         put_i32(f, static_cast<size_t>(b) * kBs + 18, b);
         put_i32(f, 24, b);
     },
     "free chain meets a block twice"},
    {"a tree block on the free chain",
     [](TreeImage&, Bytes& f) {
         // Block 3 is still referenced from block 1 by REF(51 -> 3), so it is now claimed by both
         // the tree and the chain.
         put_i32(f, 24, 3);
     },
     "free"},
};

TEST(TreeModelCheck, NamesEachDamage) {
    for (const Damage& d : kDamages) {
        // A fresh image for each row keeps one damage from showing up in the next.
        TreeImage img = level_image();
        Bytes file = img.file();
        d.apply(img, file);
        const TreeCheck c = tree_check_image(file);
        // Looks for a part of the text because one damage may cause further faults as well.
        EXPECT_NE(c.text().find(d.fault), std::string::npos) << d.name << ":\n" << c.text();
    }
}

// A small tree of every data type, laid out by the builder from the model.
Bytes level_bytes(const tree_model::MNode& n, int usable) {
    Bytes out;
    // The map iterates in MKey order, which is the engine's key order, so the vertices come out
    // ascending as a run requires.
    for (const auto& [k, kid] : n.kids) {
        const Key key = k.is_text ? ktext(k.text) : kint(k.num);
        // Children take precedence over data: a vertex holding both in the model is written as a
        // subtree only.
        if (!kid.kids.empty()) {
            append(out, subtree(key, level_bytes(kid, usable)));
            continue;
        }
        const tree_model::MValue& v = kid.data;
        switch (v.type) {
        case TREE_T_TEXT: append(out, vertex(key, dtext(v.text))); break;
        case TREE_T_INT: append(out, vertex(key, dint(v.num))); break;
        // Float and double data reuse the bytes of the key encoders, under the data codes 5 and 6.
        case TREE_T_FLOAT: append(out, vertex(key, {5, kfloat(v.f).bytes})); break;
        case TREE_T_DOUBLE: append(out, vertex(key, {6, kdouble(v.d).bytes})); break;
        case TREE_T_BYTES: append(out, byte_data(key, v.bytes, usable)); break;
        default: append(out, vertex(key, dnone()));
        }
    }
    return out;
}

class TreeModelWalk : public TreeModelTest {};

TEST_F(TreeModelWalk, ReadsAndWalksATreeOfEveryType) {
    using namespace tree_model;
    MNode model;
    auto key = [](const std::string& s) { return MKey{true, s, 0}; };
    auto num = [](int32_t v) { return MKey{false, "", v}; };
    model.kids[key("alpha")].data = MValue{TREE_T_TEXT, "some text", 0, 0, 0, {}};
    model.kids[key("beta")].data = MValue{TREE_T_INT, "", -70000, 0, 0, {}};
    model.kids[key("gamma")].data = MValue{TREE_T_FLOAT, "", 0, 2.5f, 0, {}};
    model.kids[key("delta")].data = MValue{TREE_T_DOUBLE, "", 0, 0, -1e300, {}};
    // The empty text key sorts before all others, and its vertex has no data.
    model.kids[key("")].data = MValue{};
    // Bytes above 0x7F sort last only if compared unsigned. The 900 bytes also exceed the 255-byte
    // chunk that Shape computes for this block size.
    model.kids[key("\xE0\xE1")].data = MValue{TREE_T_BYTES, "", 0, 0, 0, std::vector<uint8_t>(900, 0x5A)};
    MNode& nest = model.kids[key("nest")];
    for (int32_t i = -300; i <= 300; i += 100) nest.kids[num(i)].data = MValue{TREE_T_INT, "", 0, 0, 0, {}};
    // The vertex 200 already has integer data from the loop, but with a child it reports
    // TREE_T_TREE.
    nest.kids[num(200)].kids[key("deep")].data = MValue{TREE_T_BYTES, "", 0, 0, 0, std::vector<uint8_t>(3, 1)};
    // Byte data of length zero, which must stay distinct from a vertex without data.
    nest.kids[num(100)].data = MValue{TREE_T_BYTES, "", 0, 0, 0, {}};

    // level_bytes nests the subtrees inside one run for the root, so the block has to be large
    // enough for the whole tree.
    TreeImage img(8192);
    img.set_root(level_bytes(model, img.usable()));
    img.write(path("every.tre"));
    // Checks the built file first, so that a later mismatch points to the engine or the model and
    // not to the layout.
    ASSERT_TRUE(zepa::testing::tree_check_file(path("every.tre")).ok());

    EngineRun engine(path("every.tre"), 7);
    ASSERT_EQ(engine.open(model), "");
    EXPECT_EQ(engine.compare(model), "");
    // Every vertex read both ways, and a missing key on each level.
    std::vector<Path> paths;
    // A std::function, since the lambda has to call itself by name. The path is pushed before the
    // descent and popped after it, so p is unchanged on return and parents are listed before their
    // children.
    std::function<void(const MNode&, Path&)> collect = [&](const MNode& n, Path& p) {
        for (const auto& [k, kid] : n.kids) {
            p.push_back(k);
            paths.push_back(p);
            collect(kid, p);
            p.pop_back();
        }
    };
    Path p;
    collect(model, p);
    for (const Path& at : paths) {
        for (int variant = 0; variant < 2; ++variant) {
            Op op;
            op.kind = OpKind::Read;
            op.path = at;
            op.variant = variant;
            EXPECT_EQ(engine.apply(op, model), "") << op.show();
            EXPECT_EQ(engine.after(op, model), "") << op.show();
        }
    }
    Op miss;
    miss.kind = OpKind::Miss;
    // 250 falls between the existing keys 200 and 300, so the search ends inside the level and not
    // at its edge.
    miss.path = {key("nest"), num(250)};
    EXPECT_EQ(engine.apply(miss, model), "");
    // The existing key "alpha" is a prefix of this one, so a search that compared only the shared
    // length would wrongly find it.
    miss.path = {key("alphabet")};
    EXPECT_EQ(engine.apply(miss, model), "");
    EXPECT_EQ(engine.close(), "");
}

}  // namespace
}  // namespace tree_test
