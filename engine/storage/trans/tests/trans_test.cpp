// Transactions through the exported functions: the state table, the list,
// the commits with and without the system journal, the break, and a failed
// end that leaves nothing half committed.
#include <cstring>

#include "trans_fixture.h"

namespace zepa::testing {
namespace {

uint32_t le32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

class TransStateTest : public TransTest {
protected:
    void SetUp() override {
        TransTest::SetUp();
        make_tree("a.tre");
        make_tree("b.tre");
        a_ = open_tree("a.tre");
        b_ = open_tree("b.tre");
    }
    TREECB* a_ = nullptr;
    TREECB* b_ = nullptr;
};

TEST_F(TransStateTest, BeginEndBreakFollowTheStateTable) {
    EXPECT_EQ(q7TransEnd(a_), -144);
    EXPECT_EQ(q7TransBreak(a_), -144);
    EXPECT_EQ(q7TransBegin('w', 0, a_, b_, nullptr), 0);
    EXPECT_EQ(q7TransBegin('w', 0, a_, nullptr), -143);
    EXPECT_EQ(q7TransEnd(b_), -140) << "only the first tree ends it";
    TREECB* const* via_pointer = &a_;
    EXPECT_EQ(q7TransEnd(const_cast<TREECB**>(via_pointer)), 0) << "a pointer to the first tree";
    EXPECT_EQ(q7TransEnd(a_), -144);
    EXPECT_EQ(q7TransBegin('R', 0, a_, nullptr), 0);
    EXPECT_EQ(q7TransBreak(a_), 0);
    EXPECT_EQ(q7TransList(nullptr, nullptr), 0);
}

TEST_F(TransStateTest, BeginRefusesBadModesAndHandles) {
    struct Case {
        int mode;
        int expect;
    };
    for (const Case c : {Case{'x', -139}, Case{0, -139}, Case{('r' << 8) | 'r', -139}, Case{0x10077, -139}}) {
        EXPECT_EQ(q7TransBegin(c.mode, 0, a_, nullptr), c.expect) << c.mode;
    }
    EXPECT_EQ(q7TransBegin('w', 0, nullptr), -140) << "no handle";
    uint8_t not_a_handle[128] = {};
    void* array_with_garbage[] = {not_a_handle, nullptr};
    EXPECT_EQ(q7TransBegin('w', 0, array_with_garbage), -140);
    EXPECT_EQ(q7vTransBegin('w', 0, nullptr, nullptr), -140);

    // A released duplicate is a handle, never read as an array.
    TREECB* released = nullptr;
    ASSERT_GE(TreeDUP(a_, &released), -8);
    ASSERT_EQ(q7TransBegin('w', 0, a_, nullptr), 0);
    ASSERT_GE(TreeDUP(a_, &released), -8);  // made again inside: kind 3
    ASSERT_EQ(q7TransEnd(a_), 0);
    ASSERT_EQ(std::memcmp(released->magic, "TRe", 4), 0);
    EXPECT_EQ(q7TransBegin('w', 0, released, nullptr), -140);
    ASSERT_EQ(q7TransBegin('w', 0, a_, nullptr), 0);
    EXPECT_EQ(q7TransEnd(released), -140);
    EXPECT_EQ(q7TransEnd(a_), 0);
    TreeDLT(a_, &released);

    // 31 trees: the handle and 30 duplicates on its ring.
    TREECB* dups[30] = {};
    for (TREECB*& d : dups) ASSERT_GE(TreeDUP(a_, &d), -8);
    EXPECT_EQ(q7TransBegin('w', 0, a_, nullptr), -140);
    EXPECT_EQ(q7TransList(nullptr, nullptr), 0) << "a failed begin leaves no transaction";
    EXPECT_EQ(tree_file(a_)->trans_state, 0);
    EXPECT_EQ(a_->trans_mode, 0);
    for (TREECB*& d : dups) TreeDLT(a_, &d);
    EXPECT_EQ(q7TransBegin('w', 0, a_, nullptr), 0);
    EXPECT_EQ(q7TransEnd(a_), 0);
}

TEST_F(TransStateTest, ListGivesTreesAndAccessLettersInBothBeginForms) {
    TREECB* dup = nullptr;
    ASSERT_GE(TreeDUP(a_, &dup), -8);  // kind 1: joins through the ring, not listed
    TREECB* out[31] = {};
    char modes[31] = {};

    ASSERT_EQ(q7TransBegin('u', 0, "rw", a_, b_, nullptr), 0);
    EXPECT_EQ(q7TransList(modes, out), 2);
    EXPECT_EQ(out[0], a_);
    EXPECT_EQ(out[1], b_);
    EXPECT_EQ(out[2], nullptr);
    EXPECT_STREQ(modes, "rw");
    EXPECT_EQ(dup->trans_mode, 'r') << "the duplicate takes its ring's mode";
    EXPECT_EQ(q7TransEnd(a_), 0);

    void* handles[] = {b_, a_, nullptr};
    ASSERT_EQ(q7TransBegin('w', 0, handles), 0);
    EXPECT_EQ(q7TransList(modes, out), 2);
    EXPECT_EQ(out[0], b_);
    EXPECT_EQ(out[1], a_);
    EXPECT_STREQ(modes, "ww");
    EXPECT_EQ(q7TransEnd(b_), 0);

    // The two-character mode word in either byte order, a blank ending the
    // per-handle string.
    for (int word : {('r' << 8) | 'w', ('w' << 8) | 'r'}) {
        ASSERT_EQ(q7vTransBegin(word, 0, "R ", handles), 0);
        EXPECT_EQ(q7TransList(modes, out), 2);
        EXPECT_STREQ(modes, "rw");
        EXPECT_EQ(q7TransBreak(b_), 0);
    }
    EXPECT_EQ(q7TransList(modes, out), 0);
    TreeDLT(a_, &dup);
}

TEST_F(TransStateTest, SingleChangedFileCommitsWithoutTheJournal) {
    ASSERT_EQ(q7TransBegin('w', 0, a_, b_, nullptr), 0);
    ASSERT_EQ(change(a_, 2), 0);
    ASSERT_EQ(q7TransEnd(a_), 0);
    EXPECT_FALSE(journal_exists());
    close_tree(a_);
    TREECB* again = open_tree("a.tre");
    EXPECT_EQ(seed_of_block2(again), 2);
    EXPECT_EQ(blocks(again), 4);
}

TEST_F(TransStateTest, TwoChangedFilesCommitThroughTheJournal) {
    ASSERT_EQ(q7TransBegin('w', 0, a_, b_, nullptr), 0);
    ASSERT_EQ(change(a_, 2), 0);
    ASSERT_EQ(change(b_, 3), 0);
    ASSERT_EQ(q7TransEnd(a_), 0);

    const Bytes j = journal();
    ASSERT_EQ(j.size(), 40u + 3 * 80);
    SYSJ_HEADER_INFO info;
    ASSERT_EQ(sysj_parse_header(j.data(), info), 0);
    EXPECT_EQ(info.state, ' ') << "clean after the last commit";
    EXPECT_EQ(std::string(j.begin() + 22, j.begin() + 40), std::string(16, ' ') + "\r\n");
    const std::string names[2] = {path("a.tre"), path("b.tre")};
    for (int i = 0; i < 2; ++i) {
        const std::string line(j.begin() + 40 + i * 80, j.begin() + 120 + i * 80);
        EXPECT_EQ(line, "+" + names[i] + std::string(77 - names[i].size(), ' ') + "\r\n");
        // Each header carries LINKED, the journal's name and its time.
        const Bytes h = read_file(names[i]);
        EXPECT_NE(le16(h, 16) & DA_LINKED, 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data()) + 47), sysj_name());
        EXPECT_EQ(le32(h, 127), info.time);
    }
    EXPECT_EQ(std::string(j.begin() + 200, j.end()), "*\r\n" + std::string(75, ' ') + "\r\n");

    close_tree(a_);
    close_tree(b_);
    for (const char* name : {"a.tre", "b.tre"}) {
        TREECB* t = open_tree(name);
        EXPECT_EQ(blocks(t), 4) << name;
        EXPECT_NE(seed_of_block2(t), 1) << name;
    }
}

// The journal's lines are on disk before its header says '+', and the '+'
// is on disk before the first commit.
TEST_F(TransStateTest, JournalLinesAreDurableBeforeTheHeaderAsksForRecovery) {
    ASSERT_EQ(q7TransBegin('w', 0, a_, b_, nullptr), 0);
    ASSERT_EQ(change(a_, 2), 0);
    ASSERT_EQ(change(b_, 3), 0);
    FaultFs fs;
    ASSERT_EQ(q7TransEnd(a_), 0);
    std::string order;  // per event: h header, l line, f flush of the journal; c a commit's write
    for (const FsEvent& ev : fs.journal()) {
        if (ev.path == path(kJournal)) {
            if (ev.op == FaultOp::Flush) order += 'f';
            if (ev.op == FaultOp::Write) order += ev.offset == 0 ? 'h' : 'l';
        } else if (ev.op == FaultOp::Write && (order.empty() || order.back() != 'c')) {
            order += 'c';
        }
    }
    EXPECT_EQ(order, "hlllfhfchf");
}

TEST_F(TransStateTest, FlagNoJournalCommitsTwoFilesWithoutIt) {
    eng().flags.fetch_or(Q7FLAG_NO_SYSJOURNAL);
    ASSERT_EQ(q7TransBegin('w', 0, a_, b_, nullptr), 0);
    ASSERT_EQ(change(a_, 2), 0);
    ASSERT_EQ(change(b_, 3), 0);
    ASSERT_EQ(q7TransEnd(a_), 0);
    EXPECT_FALSE(journal_exists());
    EXPECT_EQ(le16(read_file(path("a.tre")), 16) & DA_LINKED, 0);
    EXPECT_EQ(seed_of_block2(a_), 2);
    EXPECT_EQ(seed_of_block2(b_), 3);
}

TEST_F(TransStateTest, BreakRestoresFilesLevelsAndCursors) {
    // A cursor one level below the root before the begin.
    const int down = TreeS(a_, Dn_Frst, 24);
    ASSERT_GE(down, -8);
    const int16_t local = a_->local_level, global = a_->global_level;
    const STACK before = *a_->top;
    ASSERT_GT(global, 0);

    ASSERT_EQ(q7TransBegin('w', 0, a_, b_, nullptr), 0);
    TREECB* dup = nullptr;
    ASSERT_GE(TreeDUP(a_, &dup), -8);
    EXPECT_EQ(dup->dup_kind, 3);
    ASSERT_GE(TreeSGLVL(a_, 0), -8);
    EXPECT_EQ(a_->global_level, 0);
    ASSERT_EQ(change(a_, 2), 0);
    ASSERT_EQ(change(b_, 3), 0);

    ASSERT_EQ(q7TransBreak(a_), 0);
    EXPECT_EQ(seed_of_block2(a_), 1);
    EXPECT_EQ(seed_of_block2(b_), 1);
    EXPECT_EQ(blocks(a_), 3);
    EXPECT_EQ(blocks(b_), 3);
    EXPECT_EQ(a_->local_level, local);
    EXPECT_EQ(a_->global_level, global);
    EXPECT_EQ(a_->top->kind, before.kind);
    EXPECT_EQ(a_->top->state, before.state);
    EXPECT_EQ(a_->top->block, before.block);
    EXPECT_EQ(a_->top->offset, before.offset);
    EXPECT_EQ(a_->snapshot, nullptr);
    EXPECT_EQ(std::memcmp(dup->magic, "TRe", 4), 0) << "the duplicate made inside is released";
    EXPECT_EQ(TreeS(a_, 21, 24), down) << "the tree answers from the restored cursor";
    EXPECT_GE(TreeDLT(a_, &dup), -8);
    EXPECT_EQ(dup, nullptr);

    // Nothing of the break reaches the disk at the close.
    close_tree(a_);
    TREECB* again = open_tree("a.tre");
    EXPECT_EQ(seed_of_block2(again), 1);
    EXPECT_EQ(blocks(again), 3);
}

TEST_F(TransStateTest, CloseInsideATransactionEndsIt) {
    ASSERT_EQ(q7TransBegin('w', 0, a_, b_, nullptr), 0);
    ASSERT_EQ(change(a_, 2), 0);
    ASSERT_EQ(change(b_, 3), 0);
    close_tree(b_);
    EXPECT_EQ(q7TransList(nullptr, nullptr), 0);
    EXPECT_EQ(seed_of_block2(a_), 2);
    TREECB* again = open_tree("b.tre");
    EXPECT_EQ(seed_of_block2(again), 3);
}

TEST_F(TransStateTest, TracedBeginWritesTheTransactionLines) {
    std::strcpy(a_->trace_name, "Alpha");
    std::memcpy(b_->trace_name, "BetaGammaDel", 12);  // no NUL: printed bounded
    a_->trace = 1;
    b_->trace = 0x10;
    ui_->pass_trace = false;
    ASSERT_EQ(q7TransBegin('u', 0, "r", a_, b_, nullptr), 0);
    ASSERT_EQ(q7TransEnd(a_), 0);
    EXPECT_EQ(ui_->printed("TRACE"),
              "TREE: Alpha       Tr_Beg  r:Alpha    w:BetaGamm#:0\n"
              "TREE: Alpha       Tr_End\n");
}

// A name that a journal line cannot hold fails the end before any commit,
// and the failed transaction keeps nothing of its changes.
TEST_F(TransTest, NameTooLongForTheJournalFailsTheEndAndCommitsNothing) {
    const std::string long_name = std::string(70, 'n') + ".tre";
    make_tree("a.tre");
    make_tree(long_name);
    TREECB* a = open_tree("a.tre");
    TREECB* b = open_tree(long_name);
    ASSERT_EQ(q7TransBegin('w', 0, a, b, nullptr), 0);
    ASSERT_EQ(change(a, 2), 0);
    ASSERT_EQ(change(b, 3), 0);

    EXPECT_EQ(q7TransEnd(a), -149);
    EXPECT_FALSE(journal_exists()) << "nothing is written for a name that does not fit";
    EXPECT_EQ(seed_of_block2(a), -147) << "a failed transaction's blocks are refused";
    EXPECT_EQ(q7TransBreak(a), -144);
    EXPECT_EQ(q7TransBegin('w', 0, a, nullptr), -147);
    EXPECT_EQ(q7TransEnd(a), 0);
    EXPECT_EQ(q7TransList(nullptr, nullptr), 0);

    EXPECT_EQ(seed_of_block2(a), 1);
    EXPECT_EQ(seed_of_block2(b), 1);
    EXPECT_EQ(blocks(a), 3);
    EXPECT_EQ(blocks(b), 3);
    close_tree(a);
    close_tree(b);
    for (const std::string& name : {std::string("a.tre"), long_name}) {
        TREECB* t = open_tree(name);
        EXPECT_EQ(seed_of_block2(t), 1) << name;
        EXPECT_EQ(blocks(t), 3) << name;
    }
}

// The second linked commit fails after the first one reached the disk: the
// end rolls the first file back as well, and the journal is left clean.
TEST_F(TransStateTest, FailedSecondCommitRollsBackTheFirstToo) {
    // A first, successful end shows which write starts the second commit:
    // each commit writes the header twice (marked unfinished before its
    // first block, clean at its end), so b's first write is the third
    // header write.
    ASSERT_EQ(q7TransBegin('w', 0, a_, b_, nullptr), 0);
    ASSERT_EQ(change(a_, 2), 0);
    ASSERT_EQ(change(b_, 2), 0);
    int first_b_write = 0;
    {
        FaultFs fs;
        ASSERT_EQ(q7TransEnd(a_), 0);
        int writes = 0, headers = 0;
        for (const FsEvent& ev : fs.journal()) {
            if (ev.op != FaultOp::Write) continue;
            ++writes;
            if (ev.offset == 0 && ev.length == DA_HEADER_SIZE && ++headers == 3) first_b_write = writes;
        }
    }
    ASSERT_GT(first_b_write, 1);

    // The same end again, with that write failing.
    ASSERT_EQ(q7TransBegin('w', 0, a_, b_, nullptr), 0);
    ASSERT_EQ(change(a_, 5), 0);
    ASSERT_EQ(change(b_, 6), 0);
    {
        FaultFs fs;
        fs.fail_nth(FaultOp::Write, first_b_write);
        EXPECT_EQ(q7TransEnd(a_), -112);
        // a's commit ended with its clean header before b's write failed.
        std::vector<FsEvent> writes;
        for (const FsEvent& ev : fs.journal()) {
            if (ev.op == FaultOp::Write) writes.push_back(ev);
        }
        ASSERT_GE(writes.size(), static_cast<size_t>(first_b_write));
        EXPECT_EQ(writes[static_cast<size_t>(first_b_write) - 2].offset, 0);
        EXPECT_EQ(writes[static_cast<size_t>(first_b_write) - 2].length, DA_HEADER_SIZE);
    }
    SYSJ_HEADER_INFO info;
    ASSERT_EQ(sysj_parse_header(journal().data(), info), 0);
    EXPECT_EQ(info.state, ' ');
    EXPECT_EQ(q7TransEnd(a_), 0);
    EXPECT_EQ(seed_of_block2(a_), 2);
    EXPECT_EQ(seed_of_block2(b_), 2);
    EXPECT_EQ(blocks(a_), 4);
    EXPECT_EQ(blocks(b_), 4);
    close_tree(a_);
    close_tree(b_);
    for (const char* name : {"a.tre", "b.tre"}) {
        TREECB* t = open_tree(name);
        EXPECT_EQ(seed_of_block2(t), 2) << name;
        EXPECT_EQ(blocks(t), 4) << name;
    }
}

}  // namespace
}  // namespace zepa::testing

namespace zepa::testing {
namespace {

std::vector<std::pair<int, intptr_t>> g_events;
int record_event(int event, DA_TRACK* track) {
    g_events.emplace_back(event, track->extra);
    return 0;
}

// The opener's track record sees begin (2), end (3) and break (4), each with
// the transaction's first tree.
TEST_F(TransTest, TrackRecordsSeeBeginEndAndBreak) {
    make_tree("a.tre");
    TRACK_DESC desc;
    for (int e = 2; e <= 4; ++e) desc.on_event[e] = record_event;
    int err = 0;
    TREECB* a = TreeOpenEx(&err, path("a.tre").c_str(), 'o', &desc, 0);
    ASSERT_NE(a, nullptr) << err;
    open_.push_back(a);
    const auto first = reinterpret_cast<intptr_t>(a);
    ASSERT_EQ(q7TransBegin('w', 0, a, nullptr), 0);
    ASSERT_EQ(q7TransEnd(a), 0);
    ASSERT_EQ(q7TransBegin('w', 0, a, nullptr), 0);
    ASSERT_EQ(q7TransBreak(a), 0);
    const std::vector<std::pair<int, intptr_t>> expected = {{2, first}, {3, first}, {2, first}, {4, first}};
    EXPECT_EQ(g_events, expected);
}

}  // namespace
}  // namespace zepa::testing
