// The stored tree format: golden bytes of the test builder and of the
// engine's new block 1, addresses, the version check and damaged blocks.
#include <climits>
#include <cstring>
#include <fstream>

#include "tree_engine.h"
#include "tree_format.h"
#include "tree_fixture.h"

namespace tree_test {
namespace {

const std::string kVersion = "ZEPA  Version 5.72  11.02.2013";

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The user area of block n of a file image.
Bytes user_area(const Bytes& file, int block_size, int n, size_t len) {
    const auto at = static_cast<long>(n * block_size + 18);
    return Bytes(file.begin() + at, file.begin() + at + static_cast<long>(len));
}

TEST(TreeFormatGolden, BuilderVertexBytes) {
    // Integer widths: the smallest that holds the value, keys and data alike.
    EXPECT_EQ(vertex(kint(200), dint(-128)), (Bytes{0x13, 0xC8, 0x00, 0x80}));
    EXPECT_EQ(vertex(kint(40000), dint(300)), (Bytes{0x1C, 0x40, 0x9C, 0x00, 0x00, 0x2C, 0x01}));
    EXPECT_EQ(vertex(kint(-1), dint(70000)), (Bytes{0x22, 0xFF, 0x70, 0x11, 0x01, 0x00}));
    EXPECT_EQ(vertex(ktext("ab"), dtext("c")), (Bytes{0x09, 0x02, 'a', 'b', 0x01, 'c'}));
    EXPECT_EQ(ref(kmin(), 3, 2048), (Bytes{0xE7, 0x00, 0x18, 0x00, 0x00}));
    EXPECT_EQ(ref(kint(5), 2, 1024), (Bytes{0xE2, 0x05, 0x00, 0x08, 0x00, 0x00}));
}

TEST(TreeFormatGolden, LongDataChunking) {
    // C = min(U / 4, 255): 249 on 1024-byte blocks, 255 on 2048.
    for (const auto& [usable, c] : {std::pair{998, 249}, std::pair{2022, 255}}) {
        const Bytes exact(static_cast<size_t>(c), 0x5A);
        const Bytes v = byte_data(kempty(), exact, usable);
        ASSERT_EQ(v.size(), static_cast<size_t>(c) + 2);
        EXPECT_EQ(v[0], 0x80);
        EXPECT_EQ(v[1], c);

        const Bytes more(static_cast<size_t>(c) + 1, 0x33);
        const Bytes l = byte_data(kempty(), more, usable);
        // 0x78, u16 L, length vertex 0x20 + i32, chunk of C, chunk of 1, END_G
        const int children = 5 + (2 + c) + (2 + 1);
        ASSERT_EQ(l.size(), static_cast<size_t>(1 + 2 + children + 1));
        EXPECT_EQ(l[0], 0x78);
        EXPECT_EQ(l[1] | (l[2] << 8), children);
        Bytes length_vertex{0x20};
        put32(length_vertex, c + 1);
        EXPECT_EQ((Bytes{l.begin() + 3, l.begin() + 8}), length_vertex);
        EXPECT_EQ(l[8], 0x80);
        EXPECT_EQ(l[9], c);
        EXPECT_EQ(l[10 + static_cast<size_t>(c)], 0x80);
        EXPECT_EQ(l[11 + static_cast<size_t>(c)], 1);
        EXPECT_EQ(l.back(), 0xB1);
    }
}

TEST(TreeFormatGolden, FirstChildUnderTheRoot) {
    TreeImage img(2048);
    img.set_root(vertex(kint(5), dnone()));
    const Bytes file = img.file();
    Bytes expected{37, 0, 0, 0, 0x00, 0x08, 0x00, 0x00, 0x89, 0x1E};
    append(expected, text_bytes(kVersion));
    append(expected, Bytes{0x02, 0x00, 0x02, 0x05, 0xB1, 0xB1});
    EXPECT_EQ(user_area(file, 2048, 1, expected.size()), expected);
}

TEST(TreeFormatAddress, RoundTripOnBothSidesOfTheLimit) {
    for (int bs : {1024, 2048, 4096, 8192}) {
        const int s = zepa::tree_shift(bs - 18);
        const int32_t limit = (1 << 30) / bs;
        EXPECT_EQ(1 << s, bs) << bs;
        for (int32_t b : {1, 7, limit - 1, limit, limit + 5}) {
            const int32_t a = zepa::addr_encode(b, s, limit);
            EXPECT_EQ(a < 0, b >= limit);
            EXPECT_EQ(zepa::addr_decode(a, s), b);
        }
        EXPECT_EQ(zepa::addr_decode(zepa::addr_encode(3, s, limit) | 5, s), 3);  // offset bits masked
    }
    EXPECT_EQ(zepa::addr_decode(INT32_MIN, 11), -47);
}

class TreeFormatFile : public TreeTest {};

TEST_F(TreeFormatFile, NewFileGetsTheVersionVertex) {
    int err = 0;
    TREECB* h = open("new.tre", 'c', &err);
    ASSERT_NE(h, nullptr) << err;
    EXPECT_EQ(TreeClose(h), 0);
    const Bytes file = read_all(path("new.tre"));
    ASSERT_EQ(file.size(), 2u * 2048);
    Bytes expected{32, 0, 0, 0, 0x00, 0x08, 0x00, 0x00, 0x01, 0x1E};
    append(expected, text_bytes(kVersion));
    expected.push_back(0xB1);
    EXPECT_EQ(user_area(file, 2048, 1, expected.size()), expected);
    // Opened again, it is an empty tree.
    h = open("new.tre", 'r', &err);
    ASSERT_NE(h, nullptr) << err;
    EXPECT_EQ(TreeS(h, Dn_Frst, 24), -1);
    EXPECT_EQ(TreeClose(h), 0);
}

TEST_F(TreeFormatFile, BadVersionVertexIsRefused) {
    struct Case {
        const char* what;
        Bytes root;
    };
    const Case cases[] = {
        {"other text", vertex(ktext("ZEPA  Versiom 5.72  11.02.2013"), dnone())},
        {"integer key", vertex(kint(1), dnone())},
        {"data on the root", vertex(ktext(kVersion), dint(1))},
        {"short text", vertex(ktext("ZEPA"), dnone())},
    };
    for (const Case& c : cases) {
        TreeImage img(2048);
        img.set_run(1, c.root, 0xB1);
        img.write(path("bad.tre"));
        int err = 0;
        EXPECT_EQ(open("bad.tre", 'o', &err), nullptr) << c.what;
        EXPECT_EQ(err, -15) << c.what;
    }
    // The date and the version digits are not compared.
    TreeImage img(2048);
    img.set_run(1, vertex(ktext("ZEPA  Version 9.99  01.01.2030"), dnone()), 0xB1);
    img.write(path("other.tre"));
    TREECB* h = open("other.tre", 'r');
    ASSERT_NE(h, nullptr);
    TreeClose(h);
}

TEST_F(TreeFormatFile, EmptyDaFileOpenedForReading) {
    int err = 0;
    // A DA file without block 1: what 's' leaves when nothing is written.
    TreeImage img(2048);
    Bytes file = img.file();
    file.resize(2048);
    file[28] = 1;  // notused = 1
    std::ofstream(path("da.tre"), std::ios::binary).write(reinterpret_cast<const char*>(file.data()), 2048);
    for (int mode : {'r', 'o', 'g'}) {
        EXPECT_EQ(open("da.tre", mode, &err), nullptr);
        EXPECT_EQ(err, -18);
    }
    TREECB* h = open("da.tre", 'u', &err);
    ASSERT_NE(h, nullptr) << err;
    EXPECT_EQ(TreeS(h, Dn_Frst, 24), -1);
    TreeClose(h);
}

// A damaged level 1 must give the tree's -47 (or the block check's code),
// never a read outside the block: the walk and the key search both meet it.
TEST_F(TreeFormatFile, DamagedBlocksGiveAnError) {
    struct Case {
        const char* what;
        int expected;
        void (*damage)(TreeImage&);
    };
    const Case cases[] = {
        {"used beyond the vertex area", -47,
         [](TreeImage& img) {
             Bytes& b = img.raw_block(2);
             b[18] = 0xFF;
             b[19] = 0xFF;
         }},
        {"subtree length beyond used", -47,
         [](TreeImage& img) {
             Bytes run = subtree(kint(3), vertex(kint(1), dnone()));
             run[2] = 0xF0;  // L
             Bytes head = vertex(kint(1), dint(1));
             append(head, run);
             img.set_run(2, head, 0xB1);
         }},
        {"invalid data code", -47,
         [](TreeImage& img) {
             Bytes run = vertex(kint(1), dint(1));
             append(run, Bytes{0x3A, 0x02});
             img.set_run(2, run, 0xB1);
         }},
        {"text length beyond used", -47,
         [](TreeImage& img) {
             Bytes run = vertex(kint(1), dint(1));
             append(run, Bytes{0x09, 0xFE, 'a'});
             img.set_run(2, run, 0xB1);
         }},
        {"reference to its own block", -47,
         [](TreeImage& img) {
             Bytes run = vertex(kint(1), dint(1));
             append(run, ref(kint(2), 2, 2048));
             img.set_run(2, run, 0xB1);
         }},
        {"reference past the file", -118,
         [](TreeImage& img) {
             Bytes run = vertex(kint(1), dint(1));
             append(run, ref(kint(2), 999, 2048));
             img.set_run(2, run, 0xB1);
         }},
        {"reference address INT_MIN", -47,
         [](TreeImage& img) {
             Bytes run = vertex(kint(1), dint(1));
             append(run, Bytes{0xE2, 0x02, 0x00, 0x00, 0x00, 0x80});
             img.set_run(2, run, 0xB1);
         }},
    };
    for (const Case& c : cases) {
        TreeImage img(2048);
        const int32_t b2 = img.reserve();
        img.set_run(b2, vertex(kint(1), dint(1)), 0xB1);
        img.set_root(ref(kint(1), b2, 2048));
        c.damage(img);
        img.write(path("damaged.tre"));
        int err = 0;
        TREECB* h = open("damaged.tre", 'r', &err);
        ASSERT_NE(h, nullptr) << c.what << " " << err;
        int rc = TreeS(h, Dn_Frst, 24);
        for (int i = 0; i < 100 && rc >= -8; ++i) rc = TreeS(h, Lvl_Nxt, 24);
        EXPECT_EQ(rc, c.expected) << c.what;
        int32_t key = 5;
        EXPECT_EQ(TreeS(h, Up_Head, 24), 0);
        rc = TreeSK(h, Dn_Key, 24, TREE_T_INT, &key);
        if (rc >= -8) rc = TreeS(h, Lvl_Lst, 24);
        EXPECT_EQ(rc, c.expected) << c.what << " (search)";
        EXPECT_EQ(TreeClose(h), 0) << c.what;
    }
}

// A vertex whose data runs one byte over its block's end marker: the step
// onto it and the search that meets it give -47 at once, before a later
// step would meet a damaged position anyway.
TEST_F(TreeFormatFile, VertexOverTheEndMarkerIsDamagedWhereReached) {
    TreeImage img(2048);
    const int32_t b2 = img.reserve();
    Bytes run = vertex(kint(1), dint(1));
    append(run, vertex(kint(2), dtext("ab")));
    run[5] = 3;  // the text length byte of key 2, raised by one
    img.set_run(b2, run, 0xB1);
    img.set_root(ref(kint(1), b2, 2048));
    img.write(path("over.tre"));
    TREECB* h = open("over.tre", 'r');
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TreeS(h, Dn_Frst, 24), 0);
    EXPECT_EQ(TreeS(h, Lvl_Nxt, 24), -47);
    ASSERT_EQ(TreeS(h, Up_Head, 24), 0);
    int32_t key = 2;
    EXPECT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_INT, &key), -47);
    EXPECT_EQ(TreeClose(h), 0);
}

// The comparison of a measured text value agrees with the general one on
// every edge: prefixes either way, bytes above 0x7F, a NUL inside the stored
// key, empty texts.
TEST(TreeKeyCompare, MeasuredTextAgreesWithTheGeneralComparison) {
    const std::string stored[] = {"", "k", "k000", "k0001", "k0002", "\xE9t\xE9", std::string("ab\0c", 4), "zz"};
    const char* values[] = {"", "k", "k00", "k000", "k0001", "k00011", "k0003", "\xE9", "\xE9t\xE9x", "ab", "abc", "zz"};
    for (const std::string& key : stored) {
        uint8_t user[8 + 64] = {};
        user[8] = static_cast<uint8_t>(key.size());
        std::memcpy(user + 9, key.data(), key.size());
        zepa::TreeBlock b;
        b.user = user;
        b.usable = 64;
        b.used = static_cast<int>(key.size()) + 1;
        zepa::Vtx v;
        v.key_type = zepa::KT_TEXT;
        v.key_off = 0;
        for (const char* value : values) {
            EXPECT_EQ(zepa::tree_cmp_text_key(value, std::strlen(value), b, v),
                      zepa::tree_cmp_key(value, TREE_T_TEXT, b, v))
                << "value '" << value << "' against a key of " << key.size() << " bytes";
        }
    }
}

}  // namespace
}  // namespace tree_test
