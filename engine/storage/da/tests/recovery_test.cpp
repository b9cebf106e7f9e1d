// Crash recovery: a process that ends without a commit, the recovery question
// and the flags that answer it, damaged journals, and the system journal.
#include "da_fixture.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "byte_io.h"
#include "recovery.h"
#include "sys_journal.h"

namespace zepa::testing {
namespace {

constexpr int kBlocks = 12;

class Recovery : public DaTest {
protected:
    int cache_buffers() const override { return 6; }

    // A child changes the file (more blocks than buffers, so some reach the
    // disk), appends blocks, and ends without a commit.
    void crash_in_child(const std::string& name) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int e = 0;
            DAFILE* f = dio_open(&e, path(name).c_str(), 'o', nullptr, nullptr, nullptr);
            if (f == nullptr || rewrite_blocks(f, kBlocks, 7) != 0) _exit(2);
            append_blocks(f, 8, 7);
            int32_t b = 3;
            dio_get_block(&e, f, &b);
            if (dio_free_block(&e, f, &b) != 0) _exit(3);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }

    void set_flags(int bits) { eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB | bits); }
};

TEST_F(Recovery, ChildEndingWithoutCommitIsRolledBackToTheLastCommit) {
    make_file("t.tre", kBlocks, 1);
    const Bytes committed = read_file(path("t.tre"));
    crash_in_child("t.tre");
    const Bytes crashed = read_file(path("t.tre"));
    ASSERT_NE(crashed, committed);
    ASSERT_NE(crashed[16] & DA_UNCOMPLETE, 0);  // the header says the period was unfinished
    ASSERT_TRUE(file_exists(path("t.tSJ")));

    // Refused in advance: the open fails and the file stays as it is.
    set_flags(Q7FLAG_RECOVER_NO_ASK | Q7FLAG_RECOVER_REFUSE);
    CaptureUi ui;
    int e = 0;
    EXPECT_EQ(open("t.tre", 'o', &e), nullptr);
    EXPECT_EQ(e, -136);
    EXPECT_EQ(ui.count("ask"), 0);
    EXPECT_EQ(read_file(path("t.tre")), crashed);

    // Answered No through the back end: the same, after asking.
    set_flags(0);
    ui.yes_no_answer = 0;
    EXPECT_EQ(open("t.tre", 'r', &e), nullptr);
    EXPECT_EQ(e, -136);
    ASSERT_EQ(ui.count("ask"), 1);
    const auto ask = std::find_if(ui.records.begin(), ui.records.end(), [](const UiRecord& r) { return r.op == "ask"; });
    EXPECT_EQ(ask->channel, "ZEPA");
    EXPECT_EQ(ask->text, "Recover file '" + path("t.tre") + "'? ");
    EXPECT_EQ(read_file(path("t.tre")), crashed);

    // Yes: byte for byte the last commit, length included, up to the counter
    // and the time of the restored header.
    ui.yes_no_answer = 1;
    DAFILE* f = open("t.tre", 'o', &e);
    ASSERT_NE(f, nullptr) << e;
    EXPECT_EQ(ui.count("ask"), 2);
    EXPECT_FALSE(file_exists(path("t.tSJ")));
    const Bytes restored = read_file(path("t.tre"));
    ASSERT_EQ(restored.size(), committed.size());
    EXPECT_TRUE(std::equal(restored.begin() + DA_HEADER_SIZE, restored.end(), committed.begin() + DA_HEADER_SIZE));
    EXPECT_EQ(restored[16] & DA_UNCOMPLETE, 0);
    EXPECT_EQ(common_seed(f, kBlocks), 1);
    dio_close(&e, f, nullptr);
}

TEST_F(Recovery, FlagAloneRollsBackWithoutAsking) {
    make_file("q.tre", kBlocks, 1);
    const Bytes committed = read_file(path("q.tre"));
    crash_in_child("q.tre");
    set_flags(Q7FLAG_RECOVER_NO_ASK);
    CaptureUi ui;
    int e = 0;
    DAFILE* f = open("q.tre", 'g', &e);
    ASSERT_NE(f, nullptr) << e;
    EXPECT_EQ(ui.count("ask"), 0);
    EXPECT_EQ(common_seed(f, kBlocks), 1);
    EXPECT_EQ(read_file(path("q.tre")).size(), committed.size());
    dio_close(&e, f, nullptr);
}

// A commit restarts the journal over the old period's records: a crash in
// the next period replays that period's records only, never the longer
// old period's behind them.
// A commit cuts the journal back to its header and end mark: nothing of the
// longer old period is left behind the new period's records to be replayed.
TEST_F(Recovery, ARestartedJournalReplaysOnlyItsOwnPeriod) {
    make_file("p.tre", kBlocks, 1);
    int e = 0;
    DAFILE* f = open("p.tre", 'o', &e);
    ASSERT_NE(f, nullptr) << e;
    ASSERT_EQ(rewrite_blocks(f, kBlocks, 2), 0);
    ASSERT_EQ(dio_commit(&e, f, nullptr), 0);
    const size_t long_journal = read_file(path("p.tSJ")).size();
    ASSERT_EQ(rewrite_blocks(f, 1, 3), 0);
    ASSERT_EQ(dio_write_file_buffers(f), 0);  // block 1 on disk, the file unfinished
    crash();
    EXPECT_LT(read_file(path("p.tSJ")).size(), long_journal);  // the old records are gone
    set_flags(Q7FLAG_RECOVER_NO_ASK);
    f = open("p.tre", 'o', &e);
    ASSERT_NE(f, nullptr) << e;
    EXPECT_EQ(common_seed(f, kBlocks), 2);
    dio_close(&e, f, nullptr);
}

// The recovery itself crashes at every write, flush or cut in turn (a fault,
// then what a crash or a power loss leaves): the next open still restores
// exactly the last commit, length included.
TEST_F(Recovery, RecoveryInterruptedAnywhereIsRestartable) {
    make_file("d.tre", kBlocks, 1);
    const Bytes committed = read_file(path("d.tre"));
    crash_in_child("d.tre");  // changed, grown and with a block freed
    const Bytes crashed = read_file(path("d.tre"));
    const Bytes journal = read_file(path("d.tSJ"));
    ASSERT_GT(crashed.size(), committed.size());
    set_flags(Q7FLAG_RECOVER_NO_ASK);
    const struct {
        const char* what;
        FaultOp op;
        bool from, power_loss;
    } variants[] = {
        {"write fails once", FaultOp::Write, false, false},
        {"writes stop, power lost", FaultOp::Write, true, true},
        {"flush fails once", FaultOp::Flush, false, false},
        {"flushes stop, power lost", FaultOp::Flush, true, true},
        {"cut fails once", FaultOp::Truncate, false, false},
        {"cuts stop, power lost", FaultOp::Truncate, true, true},
        {"unlink fails once", FaultOp::Unlink, false, false},
    };
    for (const auto& v : variants) {
        bool recovered = false;
        for (int k = 1; k <= 100 && !recovered; ++k) {
            write_file(path("d.tre"), crashed);
            write_file(path("d.tSJ"), journal);
            int e = 0;
            {
                FaultFs fs;
                if (v.from) {
                    fs.fail_from(v.op, k, EIO);
                } else {
                    fs.fail_nth(v.op, k, EIO);
                }
                DAFILE* f = open("d.tre", 'o', &e);
                recovered = f != nullptr;
                fs.clear_faults();
                if (v.power_loss) fs.power_loss();
            }
            crash();
            DAFILE* f = open("d.tre", 'o', &e);
            ASSERT_NE(f, nullptr) << v.what << " k=" << k << " e=" << e;
            EXPECT_EQ(common_seed(f, kBlocks), 1) << v.what << " k=" << k;
            EXPECT_EQ(f->hdr.notused, kBlocks + 1) << v.what << " k=" << k;
            crash();
            EXPECT_EQ(read_file(path("d.tre")).size(), committed.size()) << v.what << " k=" << k;
        }
        EXPECT_TRUE(recovered) << v.what;
    }
}

TEST_F(Recovery, ChildKilledDuringCommitsLeavesOneWholeCommit) {
    make_file("k.tre", kBlocks, 1);
    for (int round = 0; round < 6; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int e = 0;
            DAFILE* f = dio_open(&e, path("k.tre").c_str(), 'o', nullptr, nullptr, nullptr);
            if (f == nullptr) _exit(2);
            for (int seed = 10;; seed = seed == 200 ? 10 : seed + 1) {
                if (rewrite_blocks(f, kBlocks, seed) != 0 || dio_commit(&e, f, nullptr) != 0) _exit(3);
            }
        }
        usleep(2000 + round * 7000);
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own: " << status;
        set_flags(Q7FLAG_RECOVER_NO_ASK);
        int e = 0;
        DAFILE* f = open("k.tre", 'o', &e);
        ASSERT_NE(f, nullptr) << e;
        const int seed = common_seed(f, kBlocks);
        EXPECT_GE(seed, 1) << "round " << round << ": a mix of commits";
        EXPECT_EQ(read_file(path("k.tre")).size(), (kBlocks + 1) * 2048u);
        ASSERT_EQ(dio_close(&e, f, nullptr), 0);
    }
}

// In-process crash: blocks written, no commit, handles closed.
class JournalDamage : public Recovery {
protected:
    void SetUp() override {
        Recovery::SetUp();
        make_file("d.tre", kBlocks, 1);
        committed_ = read_file(path("d.tre"));
        int e = 0;
        DAFILE* f = open("d.tre", 'o', &e);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(rewrite_blocks(f, kBlocks, 2), 0);
        crash();
        crashed_ = read_file(path("d.tre"));
        journal_ = read_file(path("d.tSJ"));
        ASSERT_GT(journal_.size(), 167u + 7);
        set_flags(Q7FLAG_RECOVER_NO_ASK);
    }
    Bytes committed_, crashed_, journal_;
};

TEST_F(JournalDamage, RestoredBlocksAreDurableBeforeTheRestoredHeader) {
    FaultFs fs;
    int e = 0;
    DAFILE* f = open("d.tre", 'o', &e);
    ASSERT_NE(f, nullptr) << e;
    expect_blocks_durable_before_header(fs.journal(), path("d.tre"));
    // The journal goes only after the file is whole again.
    bool unlinked = false;
    for (const FsEvent& ev : fs.journal()) unlinked = unlinked || ev.op == FaultOp::Unlink;
    EXPECT_TRUE(unlinked || !file_exists(path("d.tSJ")));
    EXPECT_EQ(common_seed(f, kBlocks), 1);
}

TEST_F(JournalDamage, TheQuestionSpeaksTheMessageLanguage) {
    set_flags(0);
    eng().msg_language.store('R');
    CaptureUi ui;
    int e = 0;
    DAFILE* f = open("d.tre", 'o', &e);
    eng().msg_language.store(0);
    ASSERT_NE(f, nullptr) << e;
    ASSERT_EQ(ui.count("ask"), 1);
    const auto ask = std::find_if(ui.records.begin(), ui.records.end(), [](const UiRecord& r) { return r.op == "ask"; });
    // "Восстанавливать файл '...'? " in code page 866
    EXPECT_EQ(ask->text, "\x82\xAE\xE1\xE1\xE2\xA0\xAD\xA0\xA2\xAB\xA8\xA2\xA0\xE2\xEC \xE4\xA0\xA9\xAB '" + path("d.tre") + "'? ");
}

TEST_F(JournalDamage, ReversedMagicIsAccepted) {
    Bytes j = journal_;
    j[0] = 'J';
    j[1] = 'S';
    write_file(path("d.tSJ"), j);
    int e = 0;
    DAFILE* f = open("d.tre", 'o', &e);
    ASSERT_NE(f, nullptr) << e;
    EXPECT_EQ(common_seed(f, kBlocks), 1);
}

TEST_F(JournalDamage, DamagedJournalsChangeNothing) {
    // The first record starts at 167: kind, block (i32), length (i16).
    struct Case {
        const char* what;
        size_t offset;
        int size;
        uint32_t value;
        int code;
    };
    const Case cases[] = {
        {"magic", 0, 1, 'X', -132},
        {"tag", 2, 1, 0x18, -132},
        {"block size of the copy", 4 + 20, 2, 4096, -132},
        {"block count of the copy past the limit", 4 + 28, 4, 0x7FFFFFFF, -132},
        {"free chain of the copy", 4 + 24, 4, 0xFFFFFFFF, -132},
        {"month of the copy", 4 + 2, 2, 13, -132},
        {"generation of the copy", 4 + 18, 2, 147, -132},
        {"kind", 167, 1, '9', -132},
        {"block 0", 168, 4, 0, -132},
        {"block past the file", 168, 4, 5000, -132},
        {"negative block", 168, 4, 0xFFFFFFFF, -132},
        {"length 18", 172, 2, 18, -132},
        {"length past the block", 172, 2, 2049, -132},
        {"counter", 4 + 12, 4, 77, -135},
    };
    for (const Case& c : cases) {
        Bytes j = journal_;
        ByteWriter w(j.data(), j.size());
        if (c.size == 1) w.u8(c.offset, static_cast<uint8_t>(c.value));
        if (c.size == 2) w.u16(c.offset, static_cast<uint16_t>(c.value));
        if (c.size == 4) w.u32(c.offset, c.value);
        write_file(path("d.tSJ"), j);
        int e = 0;
        EXPECT_EQ(open("d.tre", 'o', &e), nullptr) << c.what;
        EXPECT_EQ(e, c.code) << c.what;
        EXPECT_EQ(read_file(path("d.tre")), crashed_) << c.what;
    }
    write_file(path("d.tSJ"), Bytes(journal_.begin(), journal_.begin() + 100));
    int e = 0;
    EXPECT_EQ(open("d.tre", 'o', &e), nullptr) << "short header";
    EXPECT_EQ(e, -132) << "short header";
    EXPECT_EQ(read_file(path("d.tre")), crashed_) << "short header";
    std::remove(path("d.tSJ").c_str());
    EXPECT_EQ(open("d.tre", 'o', &e), nullptr);
    EXPECT_EQ(e, -131);
    // The intact journal still recovers the file.
    write_file(path("d.tSJ"), journal_);
    DAFILE* f = open("d.tre", 'o', &e);
    ASSERT_NE(f, nullptr) << e;
    EXPECT_EQ(common_seed(f, kBlocks), 1);
}

// The records are '2' images of blocks 1..12, 134 bytes each (7 + used 100
// + 27); blocks 7..12 never left the cache before the crash.
constexpr size_t kRecord = 134;
constexpr size_t kLastRecord = 167 + 11 * kRecord;

// Only the last record can be torn by a power loss, and its block never
// reached the disk: it ends the journal. Damage anywhere before it, or a
// header copy that cannot start a period of this file, is a damaged journal
// that is kept and changes nothing.
TEST_F(JournalDamage, TornLastRecordEndsTheJournalEarlierDamageRefuses) {
    ASSERT_EQ(journal_.size(), kLastRecord + kRecord + 1);  // and the end mark
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        int code;
    };
    const auto put32 = [](Bytes& j, size_t at, uint32_t v) { ByteWriter(j.data(), j.size()).u32(at, v); };
    const Case cases[] = {
        {"cut in the last record's data", [](Bytes& j) { j.resize(j.size() - 50); }, 0},
        {"cut in the last record's head", [](Bytes& j) { j.resize(kLastRecord + 3); }, 0},
        {"last record's bytes never landed",
         [](Bytes& j) { std::fill(j.begin() + kLastRecord + 7, j.end(), 0); }, 0},
        {"last record all zeros", [](Bytes& j) { std::fill(j.begin() + kLastRecord, j.end(), 0); }, 0},
        {"last record whose first sector never landed",
         [](Bytes& j) {
             // Record 11 (1507..1641) is the last; its bytes below 1536 lie in
             // the sector that did not land.
             j.resize(kLastRecord);
             std::fill(j.begin() + (kLastRecord - kRecord), j.begin() + 1536, 0);
         },
         0},
        {"earlier record whose first bytes are zeros",
         [](Bytes& j) { std::fill(j.begin() + (kLastRecord - kRecord), j.begin() + 1536, 0); }, -132},
        {"last record of a block changed in this period",
         [&](Bytes& j) { put32(j, kLastRecord + 7 + 12, 99); }, 0},
        {"earlier record of a block changed in this period", [&](Bytes& j) { put32(j, 167 + 7 + 12, 99); }, -132},
        {"earlier record with a torn time", [](Bytes& j) { std::fill(j.begin() + 167 + 7, j.begin() + 167 + 19, 0); },
         -132},
        {"earlier record longer than its used count", [](Bytes& j) { j[167 + 7 + 18] = 50; }, -132},
        {"block count of the copy cut to 1", [&](Bytes& j) { put32(j, 4 + 28, 1); }, -132},
        {"block count of the copy below a record", [&](Bytes& j) { put32(j, 4 + 28, 6); }, -132},
        {"copy enciphered", [](Bytes& j) { j[4 + 16] |= DA_CRYP; }, -132},
        {"copy with a password", [](Bytes& j) { j[4 + 16] |= DA_PSW; }, -132},
    };
    for (const Case& c : cases) {
        Bytes j = journal_;
        c.damage(j);
        write_file(path("d.tSJ"), j);
        write_file(path("d.tre"), crashed_);
        int e = 0;
        DAFILE* f = open("d.tre", 'o', &e);
        EXPECT_EQ(e, c.code) << c.what;
        if (c.code != 0) {
            EXPECT_EQ(f, nullptr) << c.what;
            EXPECT_EQ(read_file(path("d.tre")), crashed_) << c.what;
            EXPECT_EQ(read_file(path("d.tSJ")), j) << c.what << ": the journal is kept";
            continue;
        }
        ASSERT_NE(f, nullptr) << c.what;
        EXPECT_EQ(common_seed(f, kBlocks), 1) << c.what;
        EXPECT_EQ(dio_close(&e, f, nullptr), 0) << c.what;
        // Every later open finds the same file.
        f = open("d.tre", 'o', &e);
        ASSERT_NE(f, nullptr) << c.what << " " << e;
        EXPECT_EQ(common_seed(f, kBlocks), 1) << c.what;
        EXPECT_EQ(dio_close(&e, f, nullptr), 0) << c.what;
    }
}

// The rollback restores what a period can change (time, counter, free
// chain, block count); the rest of the header stays as the file has it.
TEST_F(JournalDamage, RollbackKeepsWhatThePeriodCannotChange) {
    Bytes j = journal_;
    j[4 + 45] = 2;                             // code page of the texts
    std::memcpy(&j[4 + 40], "9.99", 4);        // version
    std::memset(&j[4 + 131], 0x5A, 32);        // key-check block of a plain file
    write_file(path("d.tSJ"), j);
    int e = 0;
    DAFILE* f = open("d.tre", 'o', &e);
    ASSERT_NE(f, nullptr) << e;
    EXPECT_EQ(dio_close(&e, f, nullptr), 0);
    const Bytes now = read_file(path("d.tre"));
    EXPECT_EQ(now[45], committed_[45]);
    EXPECT_EQ(Bytes(now.begin() + 40, now.begin() + 45), Bytes(committed_.begin() + 40, committed_.begin() + 45));
    EXPECT_EQ(Bytes(now.begin() + 131, now.begin() + 163), Bytes(committed_.begin() + 131, committed_.begin() + 163));
    f = open("d.tre", 'o', &e);
    ASSERT_NE(f, nullptr) << e;
    EXPECT_EQ(common_seed(f, kBlocks), 1);
}

TEST_F(JournalDamage, FileWithoutJournalCannotBeRecovered) {
    int e = 0;
    EXPECT_EQ(dio_open(&e, path("d.tre").c_str(), 'o' | DA_MODE_NO_SJ, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(e, -134);
    EXPECT_EQ(read_file(path("d.tre")), crashed_);
}

// The system journal in the current directory, as a transaction end leaves
// it: header, one line per file, the end line.
void write_system_journal(const std::string& path, char state, const std::vector<std::string>& plus_files) {
    std::string text = "$SJ";
    text += state;
    text += " 24/05/17-13:45:59 ";
    text += std::string(15, ' ');
    text += "\r\n";
    for (const std::string& name : plus_files) {
        std::string line = "+" + name;
        line.resize(78, ' ');
        text += line + "\r\n";
    }
    std::string end = "*\r\n";
    end.resize(78, ' ');
    text += end + "\r\n";
    write_file(path, Bytes(text.begin(), text.end()));
}

class SystemJournal : public Recovery {
protected:
    // A file committed through the system journal (state B) whose undo
    // journal still holds state A, then a crash.
    void make_linked(const std::string& name) {
        make_file(name, kBlocks, 1);
        int e = 0;
        DAFILE* f = open(name, 'o', &e);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(rewrite_blocks(f, kBlocks, 2), 0);
        f->hdr.trans_time = sysj_time(24, 5, 17, 13, 45, 59);
        int linked = DA_COMMIT_LINKED;
        ASSERT_EQ(dio_commit(&e, f, &linked), 0);
        crash();
        const Bytes disk = read_file(path(name));
        ASSERT_NE(disk[16] & DA_LINKED, 0);
    }
    int seed_after_open(const std::string& name, int* err) {
        DAFILE* f = open(name, 'o', err);
        if (f == nullptr) return -1;
        const int seed = common_seed(f, kBlocks);
        dio_close(err, f, nullptr);
        return seed;
    }
};

TEST_F(SystemJournal, UnfinishedLocalCommitRollsTheListedFilesBack) {
    make_linked("one.tre");
    make_linked("two.tre");
    write_system_journal(path("ZP$$$$$$.$SJ"), '+', {path("one.tre"), path("gone.tre"), path("two.tre")});
    set_flags(Q7FLAG_RECOVER_NO_ASK);
    int e = 0;
    EXPECT_EQ(seed_after_open("one.tre", &e), 1) << e;
    EXPECT_EQ(seed_after_open("two.tre", &e), 1) << e;
    const Bytes sj = read_file(path("ZP$$$$$$.$SJ"));
    EXPECT_EQ(sj[3], ' ');  // clean now
}

TEST_F(SystemJournal, RefusedRollbackOfAListedFileKeepsTheJournalUnfinished) {
    make_linked("one.tre");
    make_linked("two.tre");
    write_system_journal(path("ZP$$$$$$.$SJ"), '+', {path("one.tre"), path("two.tre")});
    const Bytes two = read_file(path("two.tre"));
    set_flags(0);
    CaptureUi ui;
    ui.yes_no_answer = 0;
    int e = 0;
    // No to every question: neither file may open as if its half of the
    // transaction were committed, and the journal still asks.
    EXPECT_EQ(open("one.tre", 'o', &e), nullptr);
    EXPECT_EQ(e, -136);
    EXPECT_EQ(read_file(path("ZP$$$$$$.$SJ"))[3], '+');
    EXPECT_EQ(read_file(path("two.tre")), two);
    EXPECT_EQ(open("two.tre", 'o', &e), nullptr);
    EXPECT_EQ(e, -136);
    // Asked again and answered Yes: both go back, and only then is the
    // journal clean.
    ui.yes_no_answer = 1;
    EXPECT_EQ(seed_after_open("one.tre", &e), 1) << e;
    EXPECT_EQ(seed_after_open("two.tre", &e), 1) << e;
    EXPECT_EQ(read_file(path("ZP$$$$$$.$SJ"))[3], ' ');
}

TEST_F(SystemJournal, AJournalThatStillAsksIsNeverOverwritten) {
    make_linked("one.tre");
    write_system_journal(path("ZP$$$$$$.$SJ"), '+', {path("one.tre")});
    const Bytes asking = read_file(path("ZP$$$$$$.$SJ"));
    set_flags(0);
    CaptureUi ui;
    ui.yes_no_answer = 0;
    make_file("a.tre", 1, 1);  // the first open of the process: one.tre refused
    make_file("b.tre", 1, 1);
    ASSERT_EQ(ui.count("ask"), 1);
    const std::string a = path("a.tre"), b = path("b.tre");
    const SYSJ_ENTRY lines[] = {{'+', a.c_str()}, {'+', b.c_str()}};
    EXPECT_EQ(sj_write(lines, 2, nullptr, nullptr), -149);
    EXPECT_EQ(read_file(path("ZP$$$$$$.$SJ")), asking);
    // Also when this process finds the journal only now.
    crash();
    std::remove(path("ZP$$$$$$.$SJ").c_str());
    make_file("c.tre", 1, 1);  // the first open finds no journal
    write_system_journal(path("ZP$$$$$$.$SJ"), '+', {path("one.tre")});
    EXPECT_EQ(sj_write(lines, 2, nullptr, nullptr), -149);
    EXPECT_EQ(read_file(path("ZP$$$$$$.$SJ")), asking);
    // Once the listed file is back, the journal is free again.
    ui.yes_no_answer = 1;
    int e = 0;
    EXPECT_EQ(seed_after_open("one.tre", &e), 1) << e;
    EXPECT_EQ(sj_write(lines, 2, nullptr, nullptr), 0);
    EXPECT_EQ(sj_set_state(' '), 0);
}

TEST_F(SystemJournal, TheUndoJournalOfALinkedFileIsKeptWhileTheSystemJournalAsks) {
    make_file("data.txt", 1, 1);
    make_linked("data.tre");  // its journal data.tSJ holds the state before the commit
    const Bytes journal = read_file(path("data.tSJ"));
    set_flags(Q7FLAG_RECOVER_NO_ASK | Q7FLAG_RECOVER_REFUSE);
    for (const char state : {'+', ' '}) {
        crash();
        write_system_journal(path("ZP$$$$$$.$SJ"), state, {path("data.tre")});
        int e = 0;
        DAFILE* f = open("data.txt", 'o', &e);
        ASSERT_NE(f, nullptr) << e;
        EXPECT_EQ(rewrite_blocks(f, 1, 3), state == '+' ? -103 : 0) << state;
        if (state == '+') {
            EXPECT_EQ(read_file(path("data.tSJ")), journal);
        }
        EXPECT_EQ(dio_close(&e, f, nullptr), 0);
    }
}

TEST_F(SystemJournal, AJournalHeldByAnotherProcessDecidesNothingYet) {
    make_linked("one.tre");
    write_system_journal(path("ZP$$$$$$.$SJ"), '+', {path("one.tre")});
    // Another process holds the journal (its lock refuses ours).
    const int other = os_open(path("ZP$$$$$$.$SJ").c_str(), OS_READWRITE);
    ASSERT_GE(other, 0);
    set_flags(Q7FLAG_RECOVER_NO_ASK);
    int e = 0;
    EXPECT_EQ(open("one.tre", 'o', &e), nullptr);
    EXPECT_EQ(e, -104);
    EXPECT_EQ(open("one.tre", 'r', &e), nullptr);
    EXPECT_EQ(e, -104);
    os_close(other);
    EXPECT_EQ(seed_after_open("one.tre", &e), 1) << e;
}

TEST_F(SystemJournal, AnOpenFileWhoseRollbackFailedKeepsTheJournalUnfinished) {
    make_linked("two.tre");
    make_file("one.tre", kBlocks, 1);
    // one.tre committed linked, then its rollback (after a failed end) failed.
    int e = 0;
    DAFILE* one = open("one.tre", 'o', &e);
    ASSERT_NE(one, nullptr) << e;
    ASSERT_EQ(rewrite_blocks(one, kBlocks, 2), 0);
    one->hdr.trans_time = sysj_time(24, 5, 17, 13, 45, 59);
    int linked = DA_COMMIT_LINKED;
    ASSERT_EQ(dio_commit(&e, one, &linked), 0);
    one->hdr.flags &= static_cast<uint16_t>(~DA_RESET_SJ);  // its records still undo the commit
    {
        FaultFs fs;
        fs.fail_nth(FaultOp::Write, 3, EIO);
        ASSERT_EQ(sj_rollback(one), -133);
    }
    write_system_journal(path("ZP$$$$$$.$SJ"), '+', {path("one.tre"), path("two.tre")});
    set_flags(Q7FLAG_RECOVER_NO_ASK);
    // two.tre's open rolls it back, but the journal still speaks for one.tre.
    EXPECT_EQ(seed_after_open("two.tre", &e), 1) << e;
    EXPECT_EQ(read_file(path("ZP$$$$$$.$SJ"))[3], '+');
    EXPECT_EQ(dio_close(&e, one, nullptr), -133);
    EXPECT_EQ(seed_after_open("one.tre", &e), 1) << e;
    EXPECT_EQ(read_file(path("ZP$$$$$$.$SJ"))[3], ' ');
}

TEST_F(SystemJournal, CleanJournalKeepsTheLinkedCommit) {
    make_linked("one.tre");
    write_system_journal(path("ZP$$$$$$.$SJ"), ' ', {path("one.tre")});
    int e = 0;
    EXPECT_EQ(seed_after_open("one.tre", &e), 2) << e;
}

TEST_F(SystemJournal, NoJournalKeepsTheLinkedCommit) {
    make_linked("one.tre");
    int e = 0;
    EXPECT_EQ(seed_after_open("one.tre", &e), 2) << e;
}

TEST_F(SystemJournal, JournalWaitingForAServerNeedsTheRemoteLayer) {
    make_linked("one.tre");
    write_system_journal(path("ZP$$$$$$.$SJ"), '=', {path("one.tre")});
    int e = 0;
    EXPECT_EQ(open("one.tre", 'o', &e), nullptr);
    EXPECT_EQ(e, -124);
}

TEST_F(SystemJournal, DamagedJournalIsRefused) {
    make_linked("one.tre");
    const char* bad[] = {"XSJ+ 24/05/17-13:45:59", "$SJ+ 24/13/17-13:45:59", "$SJ+ 24/05/17 13:45:59",
                         "$SJ? 24/05/17-13:45:59"};
    for (const char* head : bad) {
        std::string text = head;
        text.resize(38, ' ');
        text += "\r\n";
        write_file(path("ZP$$$$$$.$SJ"), Bytes(text.begin(), text.end()));
        int e = 0;
        EXPECT_EQ(open("one.tre", 'o', &e), nullptr) << head;
        EXPECT_EQ(e, -137) << head;
        crash();  // the next open checks the journal again
    }
}

}  // namespace
}  // namespace zepa::testing
