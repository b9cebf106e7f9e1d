// The tree request: validation, the read-only filter, the read actions and
// byte data.
#include <cstring>
#include <fstream>

#include "dafile.h"
#include "tree_fixture.h"

namespace tree_test {
namespace {

// Each test here builds its own small.tre through open_small and works on the one handle it
// returns. Result codes are checked together with the cursor position or the bytes on disk, so a
// refused request that still had an effect is caught.
class TreeRequest : public TreeTest {
protected:
    // Level 1: keys 1..3 with integer data, and key 4 holding `bytes`.
    TREECB* open_small(int mode, const Bytes& bytes = Bytes(10, 0x41)) {
        TreeImage img(2048);
        Bytes level;
        for (int k = 1; k <= 3; ++k) append(level, vertex(kint(k), dint(k * 100)));
        // Byte data under 1000 bytes goes straight into the root level as one piece. Longer data
        // is spread by the builder over blocks of its own, so the size a test passes selects which
        // of the two read paths it exercises.
        append(level, bytes.size() < 1000 ? byte_data(kint(4), bytes, img.usable())
                                          : img.spread_byte_data(kint(4), bytes, 7));
        img.set_root(level);
        img.write(path("small.tre"));
        return open("small.tre", mode);
    }

    // Reads the file from disk, not through the handle, so a change still held in memory shows
    // only once it has been written. The tests therefore take the second copy after TreeClose.
    Bytes file_bytes() {
        std::ifstream in(path("small.tre"), std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(TreeRequest, ValidationTable) {
    TREECB* h = open_small('o');
    ASSERT_NE(h, nullptr);
    int32_t v = 1;
    struct Case {
        const char* what;
        int result;
        int (*call)(TREECB*, int32_t*);
    };
    // The entries are lambdas without captures, which lets them convert to the plain function
    // pointer in Case. They share one handle, and no entry is expected to go down a level, so the
    // cursor is still at the root for the range cases: "op 5 out of range" asks for level 1, taken
    // from v, and gets -22.
    const Case cases[] = {
        {"null handle", -19, [](TREECB*, int32_t*) { return TreeS(nullptr, 15, 24); }},
        {"op 2", -21, [](TREECB* t, int32_t*) { return TreeS(t, 2, 24); }},
        {"op 51 as action", -21, [](TREECB* t, int32_t*) { return TreeS(t, 21, 51); }},
        {"op 0", -21, [](TREECB* t, int32_t*) { return TreeS(t, 0, 24); }},
        {"Lvl_Typ", -46, [](TREECB* t, int32_t* k) { return TreeSK(t, 16, 24, TREE_T_INT, k); }},
        {"op 9", -46, [](TREECB* t, int32_t*) { return TreeS(t, 9, 24); }},
        {"Upd_Vrt without data", -16, [](TREECB* t, int32_t* k) { return TreeSK(t, 21, Upd_Vrt, TREE_T_INT, k); }},
        {"Rd_Vrt with a key only", -16, [](TREECB* t, int32_t* k) { return TreeSK(t, 21, Rd_Vrt, TREE_T_INT, k); }},
        {"Dn_Key without a key", -16, [](TREECB* t, int32_t*) { return TreeS(t, Dn_Key, 24); }},
        {"Up_Loc without a level", -16, [](TREECB* t, int32_t*) { return TreeS(t, Up_Loc, 24); }},
        {"op 5 without a level", -16, [](TREECB* t, int32_t* k) { return TreeSK(t, 5, 24, TREE_T_INT, k); }},
        {"op 5 out of range", -22, [](TREECB* t, int32_t* k) { return TreeSKD(t, 5, 24, TREE_T_INT, k, TREE_T_INT, k); }},
        {"Up_Glob out of range", -22, [](TREECB* t, int32_t*) { return TreeSGLVL(t, 4); }},
        {"Dup into a null slot", -45, [](TREECB* t, int32_t*) { return TreeDUP(t, nullptr); }},
    };
    for (const Case& c : cases) {
        // A call gets v by pointer and might store into it, so each case starts again from 1, the
        // level number that the op 5 case relies on.
        v = 1;
        EXPECT_EQ(c.call(h, &v), c.result) << c.what;
    }
    TreeClose(h);
}

// Every op code without a handler answers -46 at either position of the
// request, with both pointers given, and leaves the cursor where it was.
TEST_F(TreeRequest, OpCodesWithoutAHandlerAnswerMinus46) {
    TREECB* h = open_small('o');
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    ASSERT_EQ(TreeS(h, Lvl_Nxt, 24), 0);  // on key 2
    for (const int op : {9, 13, 16, 20, 22, 23, 25, 39}) {
        for (const bool as_action : {false, true}) {
            SCOPED_TRACE("op " + std::to_string(op) + (as_action ? " as the action" : " as the navigation"));
            int32_t key = 3, data = 7;
            // In the navigation place 21 keeps the cursor where it stands, and in the action place
            // 24 adds no action, so op is the only thing under test in either position. Key 3
            // differs from the current key 2, so a search that ran by mistake would show in the
            // read below.
            EXPECT_EQ(TreeSKD(h, as_action ? 21 : op, as_action ? op : 24, TREE_T_INT, &key, TREE_T_INT, &data), -46);
            int32_t at = 0;
            EXPECT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_INT, &at), 0);
            EXPECT_EQ(at, 2);
        }
    }
    TreeClose(h);
}

// A read stores the value in its stored type whatever type the request
// names, and never more than the header's read buffers hold: a key 256
// bytes, text data its length + 1.
TEST_F(TreeRequest, ReadsStoreTheStoredTypeWithinTheDocumentedBuffers) {
    TreeImage img(2048);
    const std::string long_key(150, 'k'), long_text(254, 't');
    img.set_root(vertex(ktext(long_key), dtext(long_text)));
    img.write(path("types.tre"));
    TREECB* h = open("types.tre", 'r');
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    // Counts the bytes up to the last one that is not the 0xCC filler, including the closing zero:
    // a key of 150 characters gives 151. It needs a buffer of exactly 300 bytes, refilled before
    // each read, and a value that does not itself end in 0xCC.
    auto written = [](const uint8_t* buf) {
        size_t n = 300;
        while (n > 0 && buf[n - 1] == 0xCC) --n;
        return n;
    };
    uint8_t key[300], data[300];
    std::memset(key, 0xCC, sizeof key);
    EXPECT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_INT, key), 0);
    EXPECT_EQ(written(key), 151u);
    EXPECT_EQ(h->req.key_type, TREE_T_TEXT);
    std::memset(data, 0xCC, sizeof data);
    EXPECT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_INT, data), 0);
    EXPECT_EQ(written(data), 255u);
    std::memset(key, 0xCC, sizeof key);
    std::memset(data, 0xCC, sizeof data);
    EXPECT_EQ(TreeSKD(h, 21, Rd_Vrt, TREE_T_DOUBLE, key, TREE_T_DOUBLE, data), 0);
    EXPECT_EQ(written(key), 151u);
    EXPECT_EQ(written(data), 255u);
    TreeClose(h);
}

TEST_F(TreeRequest, ReadOnlyHandleFiltersChanges) {
    TREECB* h = open_small('r');
    ASSERT_NE(h, nullptr);
    // Taken after the open, so the comparison at the end covers the requests and the close, not
    // the opening itself.
    const Bytes before = file_bytes();
    int32_t key = 9, data = 9;
    EXPECT_EQ(TreeS(h, Dn_Frst, 24), 0);
    EXPECT_EQ(TreeSKD(h, 21, Upd_Vrt, TREE_T_INT, &key, TREE_T_INT, &data), -42);
    // The navigation half still runs.
    EXPECT_EQ(TreeSKD(h, Lvl_Nxt, Upd_Vrt, TREE_T_INT, &key, TREE_T_INT, &data), -42);
    // The cursor was on key 1 before the refused Lvl_Nxt request. Reading 2 here, into a variable
    // that held 9, proves that the move took place although the call returned -42.
    EXPECT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_INT, &key), 0);
    EXPECT_EQ(key, 2);
    EXPECT_EQ(TreeS(h, 21, Del_Vrt), -42);
    EXPECT_EQ(TreeCP(h), 0);
    EXPECT_EQ(TreeClose(h), 0);
    EXPECT_EQ(file_bytes(), before);
}

TEST_F(TreeRequest, ReadTransactionFiltersChanges) {
    TREECB* h = open_small('o');
    ASSERT_NE(h, nullptr);
    const Bytes before = file_bytes();
    // What a read transaction over the file sets (the transaction layer).
    auto* f = static_cast<zepa::DAFILE*>(h->file);
    // The handle was opened with 'o', so the refusals below come from this field alone, and they
    // answer -24 where a read-only handle answers -42.
    f->trans_access = 'r';
    int32_t key = 9, data = 9;
    EXPECT_EQ(TreeS(h, Dn_Frst, 24), 0);
    EXPECT_EQ(TreeSKD(h, Lvl_Nxt, Wrt_Vrt, TREE_T_INT, &key, TREE_T_INT, &data), -24);
    EXPECT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_INT, &key), 0);
    EXPECT_EQ(key, 2);
    EXPECT_EQ(TreeSD(h, Ers_Dat, Upd_Dat, TREE_T_INT, &data), -24);
    EXPECT_EQ(TreeS(h, Lvl_Nxt, 24), 0);  // reads still run
    // The test set the field by hand, so it also clears it by hand before the handle is closed.
    f->trans_access = 0;
    EXPECT_EQ(TreeClose(h), 0);
    EXPECT_EQ(file_bytes(), before);
}

TEST_F(TreeRequest, ReadsKeysAndData) {
    TREECB* h = open_small('o');
    ASSERT_NE(h, nullptr);
    int32_t key = 3, data = 0;
    // One call uses key as input and data as output: Dn_Key finds key 3, then Rd_Dat stores its 3
    // * 100.
    EXPECT_EQ(TreeSKD(h, Dn_Key, Rd_Dat, TREE_T_INT, &key, TREE_T_INT, &data), 0);
    EXPECT_EQ(data, 300);
    // Off a vertex a read leaves the buffers alone.
    key = 7;
    data = -5;
    // Key 7 lies beyond the last key, 4, so the search ends in a gap. Its -2 is the result of the
    // whole request, and the read half stores nothing.
    EXPECT_EQ(TreeSKD(h, Lvl_Key, Rd_Dat, TREE_T_INT, &key, TREE_T_INT, &data), -2);
    EXPECT_EQ(data, -5);
    EXPECT_EQ(h->req.key_type, 0);
    TreeClose(h);
}

TEST_F(TreeRequest, ByteDataShortAndLong) {
    // 10,000 bytes on 2048-byte blocks: a length vertex and 40 chunks.
    Bytes bytes(10000);
    // The pattern repeats only every 256 bytes (3, 10, 17, ...), so a chunk that is lost, doubled
    // or out of order breaks the comparison unless the shift is a multiple of 256.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    for (const Bytes& stored : {Bytes(255, 0x11), bytes}) {
        TREECB* h = open_small('o', stored);
        ASSERT_NE(h, nullptr);
        int32_t key = 4;
        // A length of 0 with no buffer asks for the size only: len comes back as the full stored
        // length, 255 or 10000.
        TREE_BYTES pair{0, nullptr};
        EXPECT_EQ(TreeSKD(h, Dn_Key, Rd_Dat, TREE_T_INT, &key, TREE_T_BYTES, &pair), 0);
        EXPECT_EQ(pair.len, static_cast<int32_t>(stored.size()));
        EXPECT_EQ(h->req.data_type, TREE_T_BYTES);
        Bytes out(stored.size() + 10, 0);
        // len is the capacity on the way in and the number of bytes copied on the way out, so the
        // pair is set again before each read. With room for 100, it returns 100 and not the stored
        // length.
        pair = {100, out.data()};
        EXPECT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &pair), 0);
        EXPECT_EQ(pair.len, 100);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 100, stored.begin()));
        pair = {static_cast<int32_t>(out.size()), out.data()};
        EXPECT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &pair), 0);
        EXPECT_EQ(pair.len, static_cast<int32_t>(stored.size()));
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), out.begin()));
        EXPECT_EQ(h->local_level, 1);  // the long read came back up
        pair = {-1, out.data()};
        EXPECT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &pair), -32);
        // Byte data never goes into a buffer of another type.
        char text[8] = "keep";
        // The call still answers 0, so the result alone does not tell the caller that nothing was
        // stored.
        EXPECT_EQ(TreeSD(h, 21, Rd_Dat, TREE_T_TEXT, text), 0);
        EXPECT_STREQ(text, "keep");
        TreeClose(h);
    }
}

}  // namespace
}  // namespace tree_test
