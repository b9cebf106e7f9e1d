// Opening DA files: the modes, names on servers, shared opens, damaged and
// older headers.
#include "da_fixture.h"

#include "byte_io.h"

namespace zepa::testing {
namespace {

// These tests count on blocks of 2048 bytes and on no cipher being installed, unless a test sets
// something else.
class DaOpen : public DaTest {};

TEST_F(DaOpen, CreatedAndClosedFileWithoutAChangeOpensAgain) {
    int e = 0;
    DAFILE* f = open("empty.tre", 'c', &e);
    ASSERT_NE(f, nullptr) << e;
    ASSERT_EQ(dio_close(&e, f, nullptr), 0);
    const Bytes disk = read_file(path("empty.tre"));
    ASSERT_EQ(disk.size(), 2048u);  // one block: the header block
    EXPECT_EQ(disk[18] | disk[19] << 8, 163);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&disk[40])), "5.72");
    f = open("empty.tre", 'o', &e);
    ASSERT_NE(f, nullptr) << e;
    // The header is block 0 and counts as used, so an empty file has 1 as its first unused block.
    EXPECT_EQ(f->hdr.notused, 1);
    EXPECT_EQ(f->hdr.fcounter, 1);  // stored 0, plus 1 in memory
    dio_close(&e, f, nullptr);
    // No block was changed, so neither open had a reason to leave a journal behind.
    EXPECT_FALSE(file_exists(path("empty.tSJ")));
}

TEST_F(DaOpen, NewFilesTakeTheBlockSizeAndDataCodePageOfTheEngine) {
    eng().block_size.store(8192);
    eng().data_codepage.store(2);
    eng().data_codepage_set.store(true);
    int e = 0;
    int user = 0;
    DAFILE* f = dio_open(&e, path("p.tre").c_str(), 'c', &user, nullptr, nullptr);
    // The settings matter only while the file is created. They go back before the first ASSERT,
    // which would leave the test at once and skip the restoring.
    eng().block_size.store(2048);
    eng().data_codepage.store(0);
    eng().data_codepage_set.store(false);
    ASSERT_NE(f, nullptr) << e;
    EXPECT_EQ(user, 8192 - 18);
    // 131072 blocks of 8192 bytes make 2^30 bytes.
    EXPECT_EQ(f->block_limit, 131072);
    dio_close(&e, f, nullptr);
    const Bytes disk = read_file(path("p.tre"));
    ASSERT_EQ(disk.size(), 8192u);
    EXPECT_EQ(disk[20] | disk[21] << 8, 8192);
    EXPECT_EQ(disk[45], 2);
}

TEST_F(DaOpen, ModeErrors) {
    make_file("a.tre", 1, 1);
    CaptureUi ui;
    int e = 0;
    // A file that exists is not created over, an unknown mode letter has its own code, and mode
    // 'o' does not create what is missing.
    EXPECT_EQ(open("a.tre", 'c', &e), nullptr);
    EXPECT_EQ(e, -101);
    EXPECT_EQ(open("a.tre", 'x', &e), nullptr);
    EXPECT_EQ(e, -105);
    EXPECT_EQ(open("missing.tre", 'o', &e), nullptr);
    EXPECT_EQ(e, -104);
    EXPECT_NE(ui.printed("DEBUG").find("Message #2 file 'q7dio'"), std::string::npos) << ui.printed("DEBUG");
    EXPECT_FALSE(file_exists(path("missing.tre")));
    DAFILE* f = open("a.tre", 'o', &e);
    ASSERT_NE(f, nullptr);
    // Once the file is open in this process, both creating modes answer -127. For 'c' this comes
    // before the -101 that the same call gave above while the file was closed.
    EXPECT_EQ(open("a.tre", 's', &e), nullptr);
    EXPECT_EQ(e, -127);
    EXPECT_EQ(open("a.tre", 'c', &e), nullptr);
    EXPECT_EQ(e, -127);
    dio_close(&e, f, nullptr);
}

TEST_F(DaOpen, ModeULetterCreatesMissingAndEmptyFiles) {
    int e = 0;
    DAFILE* f = open("u.tre", 'U', &e);  // any case
    ASSERT_NE(f, nullptr) << e;
    dio_close(&e, f, nullptr);
    // An empty file counts as missing for mode 'u' and gets its header block; mode 'o' refuses
    // such a file with -126.
    write_file(path("zero.tre"), {});
    f = open("zero.tre", 'u', &e);
    ASSERT_NE(f, nullptr) << e;
    EXPECT_EQ(f->hdr.notused, 1);
    dio_close(&e, f, nullptr);
    EXPECT_EQ(read_file(path("zero.tre")).size(), 2048u);
}

TEST_F(DaOpen, ReadOnlyOpenIsSharedAndBecomesWritableForAWriter) {
    make_file("r.tre", 2, 3);
    int e = 0;
    DAFILE* r = open("r.tre", 'r', &e);
    ASSERT_NE(r, nullptr) << e;
    EXPECT_NE(r->hdr.flags & DA_RDONLY, 0);
    DAFILE* w = open("r.tre", 'o', &e);
    // Both opens share one DAFILE, counted by open_count. The writer's open lifts the read-only
    // flag for the reader's pointer as well, so each open needs its own close.
    ASSERT_EQ(w, r);
    EXPECT_EQ(w->open_count, 2);
    EXPECT_EQ(w->hdr.flags & DA_RDONLY, 0);
    EXPECT_EQ(rewrite_blocks(w, 2, 4), 0);
    // The first close commits and leaves the file open.
    const int32_t before = w->hdr.fcounter;
    int counter = 0;
    // The counter handed back is the one of the commit made by this close, one above the value in
    // memory before it.
    EXPECT_EQ(dio_close(&e, w, &counter), 0);
    EXPECT_EQ(counter, before + 1);
    EXPECT_EQ(r->open_count, 1);
    // The reader sees the writer's blocks without opening again, since both use the same file
    // structure.
    EXPECT_EQ(common_seed(r, 2), 4);
    EXPECT_EQ(dio_close(&e, r, nullptr), 0);
}

TEST_F(DaOpen, AWriterThatCannotReopenTheFileLeavesTheReaderReading) {
    make_file("s.tre", 2, 3);
    int e = 0;
    DAFILE* r = open("s.tre", 'r', &e);
    ASSERT_NE(r, nullptr) << e;
    {
        // Turning a read-only file into a writable one opens it anew at the system level, and that
        // open is made to fail. The inner scope ends the fault before the reader goes on.
        FaultFs fs;
        fs.fail_nth(FaultOp::Open, 1, EWOULDBLOCK);  // as when another process reads it
        EXPECT_EQ(open("s.tre", 'o', &e), nullptr);
        EXPECT_EQ(e, -104);
    }
    // The refused writer must leave no trace: a count left at 2 would keep the file open after the
    // reader's close, and a lost read-only flag would let changes in.
    EXPECT_EQ(r->open_count, 1);
    EXPECT_NE(r->hdr.flags & DA_RDONLY, 0);
    EXPECT_EQ(common_seed(r, 2), 3);
    EXPECT_EQ(dio_close(&e, r, nullptr), 0);
}

TEST_F(DaOpen, NamesOnServersNeedTheRemoteLayer) {
    // Two or more letters before the colon name a server, whether a plain name or a full path
    // follows.
    const struct {
        const char* name;
        int code;
    } cases[] = {
        {"ab:data.tre", -124},
        {"SRV:data.tre", -124},
        {"SRV:/x/data.tre", -124},
    };
    for (const auto& c : cases) {
        int e = 0;
        EXPECT_EQ(dio_open(&e, c.name, 'o', nullptr, nullptr, nullptr), nullptr) << c.name;
        EXPECT_EQ(e, c.code) << c.name;
    }
    // A colon after a separator, or a drive letter, stays local.
    int e = 0;
    // The colon here comes after a slash, so it is part of the file name.
    const std::string local = path("a:b.tre");
    DAFILE* f = dio_open(&e, local.c_str(), 's', nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << e;
    dio_close(&e, f, nullptr);
    EXPECT_TRUE(file_exists(local));
    // A single letter is taken as a drive and dropped. Mode 'o' creates nothing, so this open
    // succeeds only if it reaches the file made just above.
    f = dio_open(&e, ("x:" + local).c_str(), 'o', nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << e;
    dio_close(&e, f, nullptr);
}

// A damaged header gives its code; the file is left as it was.
TEST_F(DaOpen, DamagedHeadersGiveTheirCodes) {
    make_file("good.tre", 2, 1);
    const Bytes good = read_file(path("good.tre"));
    struct Case {
        const char* what;
        size_t offset;
        int size;  // 1, 2 or 4 bytes
        uint32_t value;
        int code;
    };
    // Each case breaks one field. The user size must fit the block size (2048 - 18 = 2030, so 2000
    // is refused), the block count includes the header block and cannot be 0, and the free chain
    // value reads as -1 when signed. The counter 0x7FFFFFFF has no room for the 1 that an open
    // adds. The cipher flags get a code of their own because the header itself is sound.
    const Case cases[] = {
        {"block size 3000", 20, 2, 3000, -125},
        {"block size 512", 20, 2, 512, -125},
        {"block size 16384", 20, 2, 16384, -125},
        {"user size", 22, 2, 2000, -125},
        {"month 13", 2, 2, 13, -125},
        {"day 0", 4, 2, 0, -125},
        {"year 2111", 0, 2, 2111, -125},
        {"second 60", 10, 2, 60, -125},
        {"generation", 18, 2, 100, -125},
        {"no blocks", 28, 4, 0, -125},
        {"too many blocks", 28, 4, 0x7FFFFFFF, -125},
        {"free chain", 24, 4, 0xFFFFFFFF, -125},
        {"counter that the open cannot raise", 12, 4, 0x7FFFFFFF, -125},
        {"enciphered without cipher", 16, 2, DA_CRYP, -150},
        {"password without cipher", 16, 2, DA_PSW, -150},
    };
    for (const Case& c : cases) {
        // Every case starts from the good bytes again, so that no earlier damage can cause the
        // refusal.
        Bytes bad = good;
        ByteWriter w(bad.data(), bad.size());
        if (c.size == 2) w.u16(c.offset, static_cast<uint16_t>(c.value));
        if (c.size == 4) w.u32(c.offset, c.value);
        write_file(path("bad.tre"), bad);
        int e = 0;
        EXPECT_EQ(open("bad.tre", 'o', &e), nullptr) << c.what;
        EXPECT_EQ(e, c.code) << c.what;
        EXPECT_EQ(read_file(path("bad.tre")), bad) << c.what;
    }
    // 100 bytes cannot hold the 163-byte header, which counts as damage; a file of no bytes at all
    // is told apart by -126.
    write_file(path("short.tre"), Bytes(good.begin(), good.begin() + 100));
    int e = 0;
    EXPECT_EQ(open("short.tre", 'o', &e), nullptr);
    EXPECT_EQ(e, -125);
    write_file(path("empty.tre"), {});
    EXPECT_EQ(open("empty.tre", 'o', &e), nullptr);
    EXPECT_EQ(e, -126);
    // The last counter a commit could store: the file opens and reads, but
    // takes no commit (whose counter would overflow).
    Bytes last = good;
    // The open raises the stored 0x7FFFFFFE to 0x7FFFFFFF in memory, the largest 32-bit signed
    // value. The commit would need one more, so the change is accepted in memory and only the
    // commit is refused.
    ByteWriter(last.data(), last.size()).u32(12, 0x7FFFFFFE);
    write_file(path("last.tre"), last);
    DAFILE* f = open("last.tre", 'o', &e);
    ASSERT_NE(f, nullptr) << e;
    ASSERT_EQ(rewrite_blocks(f, 1, 3), 0);
    EXPECT_EQ(dio_commit(&e, f, nullptr), -125);
}

// An "OLD" or "OLDOLD" header: the generation and its flags decide.
TEST_F(DaOpen, OlderHeadersAreUpgradedOrRefused) {
    make_file("new.tre", 2, 5);
    const Bytes good = read_file(path("new.tre"));
    struct Case {
        const char* what;
        uint16_t generation;
        uint16_t flags;
        int code;
    };
    // Generation 147 is OLD and 87 is OLDOLD. An unfinished file is refused in both, while the
    // mark DA_CRYP0 stops an OLD file with -128 and is ignored in an OLDOLD one.
    const Case cases[] = {
        {"OLD clean", 147, 0, 0},
        {"OLDOLD clean", 87, 0, 0},
        {"OLD unfinished", 147, DA_UNCOMPLETE, -130},
        {"OLDOLD unfinished", 87, DA_UNCOMPLETE, -130},
        {"OLD enciphered", 147, DA_CRYP, -128},
        {"OLD old cipher mark", 147, DA_CRYP0, -128},
        {"OLD password", 147, DA_PSW, -129},
        {"OLDOLD cipher mark dropped", 87, DA_CRYP0, 0},
    };
    for (const Case& c : cases) {
        Bytes old = good;
        ByteWriter w(old.data(), old.size());
        w.u16(18, c.generation);
        w.u16(16, c.flags);
        // Bytes 32 to 162 are cleared, past the flags and the generation set above. The "NO" at
        // byte 47 lies inside that range and so must be written afterwards.
        w.zero(32, 163 - 32);  // older generations keep other bytes here
        std::memcpy(&old[47], "NO", 2);
        write_file(path("old.tre"), old);
        int e = 0;
        DAFILE* f = open("old.tre", 'o', &e);
        EXPECT_EQ(e, c.code) << c.what;
        if (c.code != 0) {
            EXPECT_EQ(f, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(f, nullptr) << c.what;
        EXPECT_NE(f->hdr.flags & DA_OLD, 0) << c.what;
        EXPECT_NE(f->hdr.flags & DA_NOSJ, 0) << c.what;  // the name field began with "NO"
        // The blocks are read before the change below, while both still hold seed 5: the upgrade
        // concerns the header and not the blocks.
        EXPECT_EQ(common_seed(f, 2), 5) << c.what;
        // The change gives the close something to commit, and the header goes out with it in the
        // current layout.
        EXPECT_EQ(rewrite_blocks(f, 1, 6), 0);
        ASSERT_EQ(dio_close(&e, f, nullptr), 0) << c.what;
        const Bytes up = read_file(path("old.tre"));
        EXPECT_EQ(up[18] | up[19] << 8, 163) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&up[40])), "5.72") << c.what;
        // The "NO" has given way to a journal name; from now on the flag DA_NOSJ alone carries
        // that choice.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&up[47])), "ZP$$$$$$.$SJ") << c.what;
        EXPECT_EQ(up[16] & DA_OLD, DA_OLD) << c.what;  // written with the header, cleared on read
        f = open("old.tre", 'o', &e);
        ASSERT_NE(f, nullptr) << c.what;
        // The generation on disk is now 163, so the stored DA_OLD no longer says anything about
        // the layout.
        EXPECT_EQ(f->hdr.flags & DA_OLD, 0) << c.what;
        dio_close(&e, f, nullptr);
    }
}

TEST_F(DaOpen, QuietBitSilencesTheOpensOwnReport) {
    CaptureUi ui;
    int e = 0;
    // The server name is refused with -124, so no file is needed. The bit silences the report but
    // not the code, and the same call without it shows that there is a report to silence.
    EXPECT_EQ(dio_open(&e, "zz:x", 'o' | DA_MODE_QUIET, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(e, -124);
    EXPECT_EQ(ui.count("print"), 0);
    EXPECT_EQ(dio_open(&e, "zz:x", 'o', nullptr, nullptr, nullptr), nullptr);
    EXPECT_GE(ui.count("print"), 1);
}

TEST_F(DaOpen, JournalModeBitsChooseTheJournal) {
    make_file("j.tre", 1, 1);
    int e = 0;
    DAFILE* f = dio_open(&e, path("j.tre").c_str(), 'o' | DA_MODE_NO_SJ, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(rewrite_blocks(f, 1, 2), 0);
    EXPECT_FALSE(file_exists(path("j.tSJ")));
    dio_close(&e, f, nullptr);
    // The header written with the change keeps NOSJ; 0x100 journals anyway.
    f = open("j.tre", 'o', &e);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->hdr.flags & DA_NOSJ, 0);
    dio_close(&e, f, nullptr);
    f = dio_open(&e, path("j.tre").c_str(), 'o' | DA_MODE_USE_SJ, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(rewrite_blocks(f, 1, 3), 0);
    // The journal is looked for while the file is open, because a close that succeeds removes it.
    EXPECT_TRUE(file_exists(path("j.tSJ")));
    dio_close(&e, f, nullptr);
    EXPECT_FALSE(file_exists(path("j.tSJ")));
    // Deferred commits: nothing reaches the file before the close.
    f = dio_open(&e, path("j.tre").c_str(), 'o' | DA_MODE_DEFERRED, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(rewrite_blocks(f, 1, 4), 0);
    EXPECT_EQ(dio_commit(&e, f, nullptr), 0);
    f = open("j.tre", 'o', &e);  // shared: still the same file
    // The second open returned the same pointer, so overwriting f lost nothing, but the file now
    // takes two closes.
    EXPECT_EQ(f->open_count, 2);
    dio_close(&e, f, nullptr);
    dio_close(&e, f, nullptr);
    f = open("j.tre", 'r', &e);
    // Both closes are done, so this open starts afresh and seed 4 must come from the disk.
    EXPECT_EQ(common_seed(f, 1), 4);
    dio_close(&e, f, nullptr);
}

}  // namespace
}  // namespace zepa::testing
