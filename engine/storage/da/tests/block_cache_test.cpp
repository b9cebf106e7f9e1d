// The block cache and block access: the free chain, pins, eviction, the
// order of writes, and blocks of several files.
#include "da_fixture.h"

#include <algorithm>

#include "byte_io.h"
#include "fault_fs.h"

namespace zepa::testing {
namespace {

class BlockCache : public DaTest {
protected:
    int cache_buffers() const override { return 5; }
};

TEST_F(BlockCache, NewBlocksAppendOrComeFromTheFreeChain) {
    int e = 0;
    DAFILE* f = open("chain.tre", 's', &e);
    ASSERT_NE(f, nullptr);
    append_blocks(f, 4, 1);
    EXPECT_EQ(f->hdr.notused, 5);
    int32_t b = 4;  // the last block: notused drops, no chain
    ASSERT_EQ(dio_free_block(&e, f, &b), 0);
    EXPECT_EQ(f->hdr.notused, 4);
    EXPECT_EQ(f->hdr.freelist, 0);
    b = 2;  // another block: it heads the chain
    uint8_t* u = dio_get_block(&e, f, &b);
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(dio_free_block(&e, f, &b), 0);
    EXPECT_EQ(f->hdr.freelist, 2);
    EXPECT_EQ(dio_get_block(&e, f, &b), nullptr);
    EXPECT_EQ(e, -120);  // a free block cannot be read
    int32_t got = 0;
    u = dio_new_block(&e, f, &got);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(f->hdr.freelist, 0);
    put_pattern(u, got, 9);
    dio_unpin(&e, f, &got);
    u = dio_new_block(&e, f, &got);
    EXPECT_EQ(got, 4);  // empty chain: appended
    put_pattern(u, got, 9);
    dio_unpin(&e, f, &got);
    ASSERT_EQ(dio_close(&e, f, nullptr), 0);
    f = open("chain.tre", 'o', &e);
    ASSERT_NE(f, nullptr);
    b = 2;
    u = dio_get_block(&e, f, &b);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(seed_of(u, 2), 9);
    dio_unpin(&e, f, &b);
    dio_close(&e, f, nullptr);
}

TEST_F(BlockCache, AllBuffersPinnedFailsAndPinsAreChecked) {
    int e = 0;
    DAFILE* f = open("pins.tre", 's', &e);
    ASSERT_NE(f, nullptr);
    int32_t b = 0;
    for (int i = 0; i < 5; ++i) ASSERT_NE(dio_new_block(&e, f, &b), nullptr);
    EXPECT_EQ(dio_new_block(&e, f, &b), nullptr);
    EXPECT_EQ(e, -117);
    b = 1;
    EXPECT_EQ(dio_unpin(&e, f, &b), 0);
    EXPECT_EQ(dio_unpin(&e, f, &b), -122);
    EXPECT_EQ(dio_get_block_upd(&e, f, &b), -122);
    b = 99;
    EXPECT_EQ(dio_get_block(&e, f, &b), nullptr);
    EXPECT_EQ(e, -118);
    b = 0;
    EXPECT_EQ(dio_get_block(&e, f, &b), nullptr);
    EXPECT_EQ(e, -118);
    EXPECT_EQ(dio_get_block(&e, nullptr, &b), nullptr);
    EXPECT_EQ(e, -119);
    DAFILE fake{};
    EXPECT_EQ(dio_commit(&e, &fake, nullptr), -119);
}

TEST_F(BlockCache, SettingTheBufferCountAfterTheCacheExistsChangesNothing) {
    make_file("c.tre", 1, 1);
    EXPECT_EQ(dio_cache_buffer_count(), 5);
    EXPECT_TRUE(eng().cache_exists.load());
}

// Many more blocks than buffers, over two files at once: eviction writes the
// dirty blocks, and every block reads back as written.
TEST_F(BlockCache, EvictionWithATinyCacheKeepsTwoFilesApart) {
    int e = 0;
    DAFILE* a = open("a.tre", 's', &e);
    DAFILE* b = open("b.tre", 's', &e);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 30; ++i) {
        append_blocks(a, 1, 1);
        append_blocks(b, 1, 2);
    }
    EXPECT_EQ(common_seed(a, 30), 1);
    EXPECT_EQ(common_seed(b, 30), 2);
    ASSERT_EQ(rewrite_blocks(a, 30, 3), 0);
    EXPECT_EQ(common_seed(b, 30), 2);
    ASSERT_EQ(dio_close(&e, a, nullptr), 0);
    ASSERT_EQ(dio_close(&e, b, nullptr), 0);
    a = open("a.tre", 'r', &e);
    b = open("b.tre", 'r', &e);
    EXPECT_EQ(common_seed(a, 30), 3);
    EXPECT_EQ(common_seed(b, 30), 2);
    EXPECT_EQ(read_file(path("a.tre")).size(), 31u * 2048);
}

// The order on disk: each old image is flushed to the journal before its
// block is written, and the UNCOMPLETE header before the first block.
TEST_F(BlockCache, JournalRecordAndHeaderMarkPrecedeEveryBlockWrite) {
    make_file("order.tre", 12, 1);
    FaultFs fs;
    int e = 0;
    DAFILE* f = open("order.tre", 'o', &e);
    ASSERT_NE(f, nullptr);
    fs.clear_journal();
    ASSERT_EQ(rewrite_blocks(f, 12, 2), 0);  // evictions write some blocks
    ASSERT_EQ(dio_commit(&e, f, nullptr), 0);
    const std::string file = path("order.tre");
    const std::string journal = path("order.tSJ");
    bool journal_dirty = false, header_marked = false, header_flushed = false;
    int block_writes = 0;
    for (const FsEvent& ev : fs.journal()) {
        if (ev.path == journal && ev.op == FaultOp::Write) journal_dirty = true;
        if (ev.path == journal && ev.op == FaultOp::Flush) journal_dirty = false;
        if (ev.path != file) continue;
        if (ev.op == FaultOp::Write && ev.offset == 0 && !header_marked) header_marked = true;
        else if (ev.op == FaultOp::Flush && header_marked) header_flushed = true;
        else if (ev.op == FaultOp::Write && ev.offset > 0) {
            ++block_writes;
            EXPECT_FALSE(journal_dirty) << "block at " << ev.offset << " before its record was flushed";
            EXPECT_TRUE(header_flushed) << "block at " << ev.offset << " before the UNCOMPLETE mark";
        }
    }
    EXPECT_EQ(block_writes, 12);
    expect_blocks_durable_before_header(fs.journal(), file);
    dio_close(&e, f, nullptr);
}

// A period that only adds blocks starts a fresh journal whose header waits
// for a flush: that flush comes before the UNCOMPLETE mark, and a power loss
// before any block is written reopens at the last commit, nothing to roll back.
TEST_F(BlockCache, AFreshJournalIsFlushedBeforeTheMarkAndALossBeforeFindsTheCommit) {
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "lost before any block write");
        make_file("add.tre", 4, 1);
        const std::string file = path("add.tre");
        const std::string journal = path("add.tSJ");
        int e = 0;
        DAFILE* f = nullptr;
        {
            FaultFs fs;
            f = open("add.tre", 'o', &e);
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(rewrite_blocks(f, 4, 2), 0);
            ASSERT_EQ(dio_commit(&e, f, nullptr), 0);  // the journal holds this period
            fs.clear_journal();
            for (int i = 0; i < 2; ++i) {
                int32_t b = 0;
                uint8_t* u = dio_new_block(&e, f, &b);
                ASSERT_NE(u, nullptr) << e;
                put_pattern(u, b, 3);
                ASSERT_EQ(dio_unpin(&e, f, &b), 0);
            }
            if (commit) {
                ASSERT_EQ(dio_commit(&e, f, nullptr), 0);
                bool journal_dirty = false, seen_journal = false, marked = false;
                for (const FsEvent& ev : fs.journal()) {
                    if (ev.path == journal && ev.op == FaultOp::Write) journal_dirty = seen_journal = true;
                    if (ev.path == journal && ev.op == FaultOp::Flush) journal_dirty = false;
                    if (ev.path == file && ev.op == FaultOp::Write && !marked) {
                        marked = true;
                        EXPECT_EQ(ev.offset, 0) << "the mark comes first";
                        EXPECT_FALSE(journal_dirty) << "the mark before the journal's flush";
                    }
                }
                EXPECT_TRUE(seen_journal);
                EXPECT_TRUE(marked);
                expect_blocks_durable_before_header(fs.journal(), file);
            } else {
                EXPECT_EQ(read_file(file).size(), 5u * 2048);  // nothing written yet
                fs.power_loss();
            }
        }
        crash();
        eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB | Q7FLAG_RECOVER_NO_ASK);
        f = open("add.tre", 'o', &e);
        ASSERT_NE(f, nullptr) << e;
        EXPECT_EQ(f->hdr.notused - 1, commit ? 6 : 4);
        EXPECT_EQ(common_seed(f, 4), 2);
        for (int32_t b = 5; commit && b <= 6; ++b) {
            uint8_t* u = dio_get_block(&e, f, &b);
            ASSERT_NE(u, nullptr) << e;
            EXPECT_EQ(seed_of(u, b), 3) << "block " << b;
            dio_unpin(&e, f, &b);
        }
        ASSERT_EQ(dio_close(&e, f, nullptr), 0);
        crash();
        eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB);
        std::remove(file.c_str());
        std::remove(journal.c_str());
    }
}

TEST_F(BlockCache, OneRecordPerBlockAndPeriodAndAFreshJournalAfterACommit) {
    make_file("once.tre", 2, 1);
    int e = 0;
    DAFILE* f = open("once.tre", 'o', &e);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(rewrite_blocks(f, 1, 2), 0);
    const int64_t one = f->sj_size;
    EXPECT_EQ(one, 167 + 7 + 127);
    ASSERT_EQ(rewrite_blocks(f, 1, 3), 0);
    EXPECT_EQ(f->sj_size, one);
    ASSERT_EQ(dio_commit(&e, f, nullptr), 0);
    ASSERT_EQ(rewrite_blocks(f, 1, 4), 0);
    EXPECT_EQ(f->sj_size, one);  // restarted: header and one record
    // Restarted in place: the same length, the record's end mark behind it.
    const Bytes journal = read_file(path("once.tSJ"));
    ASSERT_EQ(journal.size(), static_cast<size_t>(one) + 1);
    EXPECT_EQ(journal.back(), '*');
    dio_close(&e, f, nullptr);
}

TEST_F(BlockCache, AJournalThatAnotherOpenFileUsesIsNeverTaken) {
    make_file("data.tre", 1, 1);
    make_file("data.txt", 1, 1);
    int e = 0;
    DAFILE* a = open("data.tre", 'o', &e);
    DAFILE* b = open("data.txt", 'o', &e);
    ASSERT_EQ(rewrite_blocks(a, 1, 2), 0);
    const Bytes journal = read_file(path("data.tSJ"));
    EXPECT_EQ(rewrite_blocks(b, 1, 3), -103);
    EXPECT_EQ(read_file(path("data.tSJ")), journal);
    EXPECT_EQ(dio_close(&e, b, nullptr), 0);
    EXPECT_EQ(read_file(path("data.tSJ")), journal);  // b's close leaves a's journal
    EXPECT_EQ(dio_close(&e, a, nullptr), 0);
    b = open("data.txt", 'o', &e);
    EXPECT_EQ(common_seed(b, 1), 1);
}

TEST_F(BlockCache, AJournalThatACrashLeftForAnotherFileIsNeverTaken) {
    make_file("data.tre", 8, 1);
    make_file("data.txt", 1, 1);
    make_file("data.tXY", 1, 1);  // not unfinished: its name alone blocks nothing
    int e = 0;
    DAFILE* a = open("data.tre", 'o', &e);
    ASSERT_EQ(rewrite_blocks(a, 8, 2), 0);  // more blocks than buffers: some on disk
    crash();
    ASSERT_NE(read_file(path("data.tre"))[16] & DA_UNCOMPLETE, 0);
    const Bytes journal = read_file(path("data.tSJ"));
    DAFILE* b = open("data.txt", 'o', &e);
    ASSERT_NE(b, nullptr) << e;
    EXPECT_EQ(rewrite_blocks(b, 1, 3), -103);
    EXPECT_EQ(read_file(path("data.tSJ")), journal);
    EXPECT_EQ(dio_close(&e, b, nullptr), 0);
    EXPECT_EQ(read_file(path("data.tSJ")), journal);
    // The journal still restores its own file, and then serves the other.
    eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB | Q7FLAG_RECOVER_NO_ASK);
    a = open("data.tre", 'o', &e);
    ASSERT_NE(a, nullptr) << e;
    EXPECT_EQ(common_seed(a, 8), 1);
    EXPECT_EQ(dio_close(&e, a, nullptr), 0);
    // A stale journal is taken, also while a file of the same journal name
    // is open in this process without needing it.
    a = open("data.tre", 'o', &e);
    write_file(path("data.tSJ"), journal);
    b = open("data.txt", 'o', &e);
    EXPECT_EQ(rewrite_blocks(b, 1, 3), 0);
    EXPECT_EQ(dio_close(&e, b, nullptr), 0);
    EXPECT_EQ(dio_close(&e, a, nullptr), 0);
}

}  // namespace
}  // namespace zepa::testing

namespace zepa::testing {
namespace {

// A damaged block header or free chain gives its code, never a read or a
// write outside the file or the block.
TEST_F(BlockCache, DamagedBlockHeadersGiveTheirCodes) {
    // blocks 1..4 used, 2 then 3 on the free chain (3 -> 2 -> end)
    int e = 0;
    DAFILE* f = open("dmg.tre", 's', &e);
    append_blocks(f, 5, 1);
    for (int32_t b : {2, 3}) {
        dio_get_block(&e, f, &b);
        ASSERT_EQ(dio_free_block(&e, f, &b), 0);
    }
    ASSERT_EQ(dio_close(&e, f, nullptr), 0);
    const Bytes good = read_file(path("dmg.tre"));
    ASSERT_EQ(good[24], 3);
    struct Case {
        const char* what;
        size_t offset;  // in the file
        int size;
        uint32_t value;
        bool take_new;  // dio_new_block twice, else read block `block`
        int32_t block;
        int code;
    };
    const size_t b1 = 2048, b3 = 3 * 2048;
    const Case cases[] = {
        {"used block marked free", b1 + 16, 2, BLK_FREE, false, 1, -120},
        {"chain head not free", b3 + 16, 2, 0, true, 0, -121},
        {"chain link negative", b3 + 18, 4, 0xFFFFFFFF, true, 0, -121},
        {"chain link past the file", b3 + 18, 4, 5000, true, 0, -121},
        {"chain link names a used block", b3 + 18, 4, 1, true, 0, -121},
        {"enciphered block in a plain file", b1 + 16, 2, BLK_CRYPT, false, 1, -111},
        {"block past the header's count", 28, 4, 3, false, 4, -118},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        ByteWriter w(bad.data(), bad.size());
        if (c.size == 2) w.u16(c.offset, static_cast<uint16_t>(c.value));
        if (c.size == 4) w.u32(c.offset, c.value);
        write_file(path("dmg.tre"), bad);
        f = open("dmg.tre", 'o', &e);
        ASSERT_NE(f, nullptr) << c.what << " " << e;
        int32_t b = c.block;
        if (c.take_new) {
            uint8_t* u = dio_new_block(&e, f, &b);
            if (u != nullptr) {
                dio_unpin(nullptr, f, &b);
                u = dio_new_block(&e, f, &b);
            }
            EXPECT_EQ(u, nullptr) << c.what;
        } else {
            EXPECT_EQ(dio_get_block(&e, f, &b), nullptr) << c.what;
        }
        EXPECT_EQ(e, c.code) << c.what;
        EXPECT_EQ(dio_close(&e, f, nullptr), 0) << c.what;
        EXPECT_EQ(read_file(path("dmg.tre")), bad) << c.what;
    }
}

// A used count beyond the block is clamped: the block is written whole,
// nothing past it.
TEST_F(BlockCache, UsedCountPastTheBlockIsClamped) {
    make_file("big.tre", 2, 1);
    int e = 0;
    DAFILE* f = open("big.tre", 'o', &e);
    int32_t b = 1;
    uint8_t* u = dio_get_block(&e, f, &b);
    ASSERT_EQ(dio_get_block_upd(&e, f, &b), 0);
    u[0] = 0xFF;
    u[1] = 0xFF;
    u[2030 - 1] = 0x5A;  // the last byte of the block
    dio_unpin(&e, f, &b);
    ASSERT_EQ(dio_close(&e, f, nullptr), 0);
    const Bytes disk = read_file(path("big.tre"));
    ASSERT_EQ(disk.size(), 3u * 2048);
    EXPECT_EQ(disk[2 * 2048 - 1], 0x5A);
    const Bytes journal_gone = read_file(path("big.tSJ"));
    EXPECT_TRUE(journal_gone.empty());
}

}  // namespace
}  // namespace zepa::testing
