// The transaction service under a fake DA table and an injected clock:
// queue order and reservations, time-outs, grant records, the lock rules of
// commit and break, and hostile item lists.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "byte_io.h"
#include "srv_trans.h"

namespace {

using namespace zepa::srv;

// Drives SrvTrans without a server: an in-memory table supplies files and process stacks, and a
// plain variable serves as the clock. A Req builds the request bytes, begin() queues them, and
// schedule() answers at most one request per call by writing into the same buffer, so a Req must
// live until its answer has been checked. A granted client holds its locks until commit() or
// abort(), and the next schedule() can then serve those waiting. The table records commits and
// rollbacks in call order, which lets the tests see which files were touched.
class FakeTable : public SrvTransFiles {
public:
    std::set<int> open;
    std::map<int, SrvTransHeader> headers;
    // An error placed here by a test is what roll_back returns for that file; files not listed
    // succeed.
    std::map<int, int> roll_back_result;
    std::vector<int> committed, rolled_back;
    std::map<int32_t, int> process_owner;
    std::map<int32_t, std::vector<SrvTransNode>> stacks, saved;

    bool is_open(int index) const override { return open.count(index) != 0; }
    // The slot is ignored, so each open file counts as held by whichever client asks.
    bool held_by(int index, int) const override { return is_open(index); }
    SrvTransHeader header(int index) const override {
        auto it = headers.find(index);
        return it == headers.end() ? SrvTransHeader {} : it->second;
    }
    void set_header(int index, const SrvTransHeader& h) override { headers[index] = h; }
    int commit_file(int index) override {
        committed.push_back(index);
        return 0;
    }
    // The call is recorded before the result is looked up, so failed rollbacks appear in the list
    // too.
    int roll_back(int index) override {
        rolled_back.push_back(index);
        auto it = roll_back_result.find(index);
        return it == roll_back_result.end() ? 0 : it->second;
    }
    // A handle without an owner entry is not live for any slot.
    bool process_live(int slot, int32_t h) const override {
        auto it = process_owner.find(h);
        return it != process_owner.end() && it->second == slot;
    }
    // Makes the tree number easy to tell from the handle: handle 5 gives 500, which the grant
    // record must carry.
    int32_t process_tree(int32_t h) const override { return h * 100; }
    // Hands the nodes out and keeps a copy for a later break. An unknown handle gets an empty
    // stack through operator[].
    int stack_save(int32_t h, std::vector<SrvTransNode>* nodes) override {
        *nodes = stacks[h];
        saved[h] = stacks[h];
        return 0;
    }
    void stack_drop_saved(int32_t h) override { saved.erase(h); }
    // Restoring uses the copy up, so a second restore would leave an empty stack.
    void stack_restore_saved(int32_t h) override {
        stacks[h] = saved[h];
        saved.erase(h);
    }
    int stack_set(int32_t h, const std::vector<SrvTransNode>& nodes) override {
        stacks[h] = nodes;
        return 0;
    }
};

// A tBeg request: mode, wait seconds, file items {index, access}, trees.
struct Req {
    // Much larger than a request, because the answer with its records is written over the same
    // bytes.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8192, 0);
    // The next write position, starting behind the 13-byte head; it is also the request length
    // that begin() passes on.
    size_t at = 13;
    // The head has the mode at 10 and the wait at 11. The item counts at 6 and 8 are filled in as
    // items are added, and the answer later puts its length at 2 and its result at 4.
    Req(char mode, int16_t wait) {
        zepa::ByteWriter w(bytes.data(), bytes.size());
        w.u8(0, 0x17);
        w.u8(1, 0x6B);
        w.u8(10, static_cast<uint8_t>(mode));
        w.i16(11, wait);
    }
    // An item takes 8 bytes: tag 7, id, index and access. The count in the head grows with it, so
    // a request is consistent unless a test spoils it. Without an id, file 2 gets 1002.
    Req& file(int index, char access, int32_t id = 0) {
        zepa::ByteWriter w(bytes.data(), bytes.size());
        w.u8(at, 7);
        w.i32(at + 1, id ? id : 1000 + index);
        w.i16(at + 5, static_cast<int16_t>(index));
        w.u8(at + 7, static_cast<uint8_t>(access));
        at += 8;
        w.i16(6, static_cast<int16_t>(w_files += 1));
        return *this;
    }
    // An item takes 9 bytes: tag 3, the tree's id and a process handle, with its own count at
    // offset 8.
    Req& tree(int32_t id, int32_t handle) {
        zepa::ByteWriter w(bytes.data(), bytes.size());
        w.u8(at, 3);
        w.i32(at + 1, id);
        w.i32(at + 5, handle);
        at += 9;
        w.i16(8, static_cast<int16_t>(w_trees += 1));
        return *this;
    }
    // Closes the item list; a request without this tag is refused.
    Req& end() {
        bytes[at++] = 17;
        return *this;
    }
    int w_files = 0, w_trees = 0;
};

class TransTest : public ::testing::Test {
protected:
    // The clock reads now through this, so a test moves time by changing the member. Files 0 to 3
    // are open, and any other index is a free entry.
    TransTest() : trans(table, [this] { return now; }, 1092) {
        for (int i = 0; i < 4; ++i) table.open.insert(i);
    }
    // Two lengths are passed: the whole buffer, which the answer may use, and at, the part the
    // request fills.
    void begin(int slot, Req& r) { ASSERT_EQ(trans.enqueue(slot, r.bytes.data(), r.bytes.size(), r.at), 0); }
    int16_t result(const Req& r) { return zepa::ByteReader(r.bytes.data(), r.bytes.size()).i16(4); }

    // Members are built in the order of their declaration, and trans receives table in its
    // constructor, so trans has to stay last.
    FakeTable table;
    uint64_t now = 1000;
    SrvTrans trans;
};

// A commit list with nothing but the end tag: no headers and no blocks to report.
const uint8_t kEnd[] = {17};

TEST_F(TransTest, SecondWriterWaitsForTheCommitThenTimesOut) {
    // The last argument is the wait in seconds: 0 selects the default of 1092 ticks, and 1 becomes
    // 18 ticks.
    Req a('w', 0), b('w', 1), c('w', 1);
    a.file(0, 'w').end();
    b.file(0, 'w').end();
    c.file(0, 'w').end();
    begin(1, a);
    begin(2, b);
    SrvTransAnswer ans = trans.schedule();
    EXPECT_EQ(ans.slot, 1);
    EXPECT_EQ(ans.mode, 'w');
    EXPECT_EQ(trans.lock(0), 'w');
    EXPECT_TRUE(trans.dirty());  // someone is still waiting
    // Slot -1 means that no request could be answered in this call; the second writer stays
    // queued.
    EXPECT_EQ(trans.schedule().slot, -1);

    // The commit lets the second writer in.
    ASSERT_EQ(trans.commit(1, kEnd, 1), 0);
    EXPECT_EQ(table.committed, std::vector<int> {0});
    EXPECT_TRUE(trans.dirty());
    ans = trans.schedule();
    EXPECT_EQ(ans.slot, 2);
    EXPECT_EQ(ans.result, 0);

    // A third with a one-second wait (18 ticks) times out after more than 18.
    begin(3, c);
    // The limit must be exceeded, not just reached: queued at 1000, the request still waits at
    // 1018 and times out at 1019.
    now += 18;
    EXPECT_EQ(trans.schedule().slot, -1);
    now += 1;
    ans = trans.schedule();
    EXPECT_EQ(ans.slot, 3);
    EXPECT_EQ(ans.result, -142);
    EXPECT_EQ(result(c), -142);
    // An answered request has 0x42 in place of 0x6B in its second byte.
    EXPECT_EQ(c.bytes[1], 0x42);
    EXPECT_EQ(trans.queue_length(), 0u);
    EXPECT_FALSE(trans.in_transaction(3));
}

TEST_F(TransTest, WaitingWriterKeepsItsFreeFilesButNotReadLockedOnes) {
    Req r0('r', 0), w('w', 0), rb('r', 0), ra('r', 0);
    r0.file(0, 'r').end();     // holds A for reading
    w.file(0, 'w').file(1, 'w').end();  // waits on A, names free B
    rb.file(1, 'r').end();
    ra.file(0, 'r').end();
    begin(1, r0);
    ASSERT_EQ(trans.schedule().slot, 1);
    begin(2, w);
    begin(3, rb);
    begin(4, ra);
    // The reader of B is held back behind the writer; the reader of A passes.
    SrvTransAnswer ans = trans.schedule();
    // Slot 4 overtakes the two requests before it, because A is already locked for reading and one
    // more reader can join. Slot 3 would take B, which the waiting writer needs.
    EXPECT_EQ(ans.slot, 4);
    EXPECT_EQ(trans.lock(0), 'r');
    EXPECT_EQ(trans.read_count(0), 2);
    EXPECT_EQ(trans.schedule().slot, -1);
    // Both readers of A end: the writer goes first, then the reader of B waits for it.
    ASSERT_EQ(trans.abort(1, nullptr, 0, false), 0);
    EXPECT_EQ(trans.read_count(0), 1);
    ASSERT_EQ(trans.commit(4, kEnd, 1), 0);
    EXPECT_EQ(trans.lock(0), 0);
    // With A free, the writer takes both files at once, so the reader of B must wait for its
    // commit.
    EXPECT_EQ(trans.schedule().slot, 2);
    EXPECT_EQ(trans.schedule().slot, -1);
    ASSERT_EQ(trans.commit(2, kEnd, 1), 0);
    EXPECT_EQ(trans.schedule().slot, 3);
}

TEST(TransWait, LimitsInTicks) {
    EXPECT_EQ(srv_trans_wait_limit(0, 1092), 1092);
    // Any negative wait gives the same fixed 32767 ticks, which is less than the longest positive
    // wait allows.
    EXPECT_EQ(srv_trans_wait_limit(-1, 1092), 32767);
    EXPECT_EQ(srv_trans_wait_limit(-5, 1092), 32767);
    EXPECT_EQ(srv_trans_wait_limit(1, 1092), 18);
    EXPECT_EQ(srv_trans_wait_limit(60, 1092), 1092);
    // Seconds are multiplied by 18.2 and the fraction is dropped: 32767 * 18.2 = 596359.4.
    EXPECT_EQ(srv_trans_wait_limit(32767, 1092), 596359);
}

TEST_F(TransTest, GrantRecordsHeaderChangedBlocksAndStacks) {
    // The fields get different values, so one written at the wrong offset of the grant record
    // shows up.
    SrvTransHeader h;
    h.cordt[0] = 0xC0;
    h.fcounter = 7;
    h.flags = 0x0001;
    h.freelist = 11, h.notused = 12, h.space = 13;
    table.headers[2] = h;
    table.process_owner[5] = 1;
    // Two nodes with different fields, so both their order and their layout can be checked in the
    // answer.
    table.stacks[5] = {{3, 1, 0, 44, 20}, {2, 2, 1, 45, -1}};

    // A first transaction leaves blocks 9 of file 2 and 4 of file 3 in slot 1's list.
    Req first('r', 0);
    first.file(3, 'r').end();
    begin(1, first);
    ASSERT_EQ(trans.schedule().result, 0);
    uint8_t recs[32] = {};
    zepa::ByteWriter w(recs, sizeof recs);
    // A block record takes 11 bytes: tag 1, file id at 1, index at 5 and block at 7. Two of them
    // put the end tag at 22, which makes 23 bytes.
    w.u8(0, 1), w.i32(1, 1002), w.i16(5, 2), w.i32(7, 9);
    w.u8(11, 1), w.i32(12, 1003), w.i16(16, 3), w.i32(18, 4);
    w.u8(22, 17);
    // The transaction held its file for reading, yet its commit may still report blocks.
    ASSERT_EQ(trans.commit(1, recs, 23), 0);
    ASSERT_EQ(trans.blocks(1).size(), 2u);
    // The last argument is the slot that wrote. Slot 1 must hear of a change made by slot 2, but
    // not of its own write.
    trans.block_changed(2, 9, 2);  // another client wrote block 9
    trans.block_changed(3, 4, 1);  // the client's own write changes nothing for it

    Req r('r', 0);
    r.file(2, 'r').tree(77, 5).end();
    begin(1, r);
    const SrvTransAnswer ans = trans.schedule();
    ASSERT_EQ(ans.result, 0);
    zepa::ByteReader rd(r.bytes.data(), r.bytes.size());
    // The answer's records begin where the request's items stood, right behind the head.
    size_t at = 13;
    EXPECT_EQ(rd.u8(at), 4);
    EXPECT_EQ(rd.i32(at + 3), 1002);
    EXPECT_EQ(rd.u8(at + 7), 0xC0);
    EXPECT_EQ(rd.i32(at + 19), 7);
    // The low byte is the flags value set above; the high byte 0x02 does not come from it.
    EXPECT_EQ(rd.u16(at + 23), 0x0201);
    EXPECT_EQ(rd.i32(at + 25), 11);
    EXPECT_EQ(rd.i32(at + 29), 12);
    EXPECT_EQ(rd.i32(at + 33), 13);
    // Each step is the length of the record just checked: 37 bytes for a file, 11 for a changed
    // block, 31 for this stack.
    at += 37;
    EXPECT_EQ(rd.u8(at), 5);
    EXPECT_EQ(rd.i32(at + 1), 1002);
    EXPECT_EQ(rd.i32(at + 7), 9);
    at += 11;
    // The stack record has the node count at 9 and nodes of 10 bytes from 11 on, so the second
    // starts at 21 and the record ends at 11 + 2 * 10 = 31.
    EXPECT_EQ(rd.u8(at), 6);
    EXPECT_EQ(rd.i32(at + 1), 500);
    EXPECT_EQ(rd.i16(at + 9), 2);
    EXPECT_EQ(rd.u16(at + 11), 3);
    EXPECT_EQ(rd.i32(at + 15), 44);
    EXPECT_EQ(rd.i16(at + 19), 20);
    EXPECT_EQ(rd.u8(at + 23), 2);
    EXPECT_EQ(rd.i16(at + 29), -1);
    at += 31;
    EXPECT_EQ(rd.u8(at), 17);
    // The length includes the head and the end tag: 13 + 37 + 11 + 31 + 1 = 93, and the head
    // repeats it at offset 2.
    EXPECT_EQ(ans.length, at + 1);
    EXPECT_EQ(rd.i16(2), static_cast<int16_t>(at + 1));
    // The changed block was reported and forgotten; the unchanged one stays.
    ASSERT_EQ(trans.blocks(1).size(), 1u);
    EXPECT_EQ(trans.blocks(1)[0].block, 4);
    // The grant itself saved the stack, before the client could move it; the break below depends
    // on that copy.
    EXPECT_EQ(table.saved.count(5), 1u);

    // A break gives the saved stack back.
    table.stacks[5] = {};
    ASSERT_EQ(trans.abort(1, nullptr, 0, false), 0);
    EXPECT_EQ(table.stacks[5].size(), 2u);
    EXPECT_EQ(trans.lock(2), 0);
}

TEST_F(TransTest, BadRequestsAreAnsweredOnceWithoutLocks) {
    // The requests below come from slot 1, so handle 6 exists but is not theirs to use.
    table.process_owner[6] = 9;  // another client's process
    struct Case {
        const char* what;
        std::function<void(Req&)> build;
        int result;
    } cases[] = {
        {"free entry", [](Req& r) { r.file(7, 'w').end(); }, -180},
        {"index out of the table", [](Req& r) { r.file(300, 'w').end(); }, -180},
        {"bad access", [](Req& r) { r.file(0, 'x').end(); }, -183},
        {"same file twice", [](Req& r) { r.file(0, 'r').file(0, 'r').end(); }, -183},
        {"no end item", [](Req& r) { r.file(0, 'w'); }, -183},
        {"unknown item", [](Req& r) { r.bytes[r.at++] = 9; r.end(); }, -183},
        {"file count too high", [](Req& r) { r.file(0, 'w').end(); r.bytes[6] = 2; }, -183},
        {"another's process", [](Req& r) { r.file(0, 'w').tree(1, 6).end(); }, -183},
        {"tree count too low", [](Req& r) { r.file(0, 'w').tree(1, 0).end(); r.bytes[8] = 0; }, -183},
    };
    for (const Case& c : cases) {
        Req r('w', 0);
        c.build(r);
        // Queueing accepts each of these requests with 0; the refusal comes from schedule(), as an
        // ordinary answer in the buffer.
        ASSERT_EQ(trans.enqueue(1, r.bytes.data(), r.bytes.size(), r.at), 0) << c.what;
        const SrvTransAnswer a = trans.schedule();
        EXPECT_EQ(a.slot, 1) << c.what;
        EXPECT_EQ(a.result, c.result) << c.what;
        EXPECT_EQ(result(r), c.result) << c.what;
        EXPECT_FALSE(trans.in_transaction(1)) << c.what;
        // Most cases name file 0 correctly before the faulty part, so a lock taken while still
        // checking would be left behind and seen here.
        EXPECT_EQ(trans.lock(0), 0) << c.what;
    }
}

TEST_F(TransTest, CommitRecordsAreCheckedAndKeepPendingRollbackBits) {
    SrvTransHeader h;
    // Both files start with the mark that a rollback is pending, together with one ordinary flag.
    h.flags = kTransUncomplete | 0x0001;
    table.headers[0] = h;
    table.headers[1] = h;
    Req r('w', 0);
    r.file(0, 'w').file(1, 'r').end();
    begin(1, r);
    ASSERT_EQ(trans.schedule().result, 0);

    // A header record for a file held only for reading is refused, and the
    // transaction does not outlive the refusal.
    uint8_t bad[38] = {};
    zepa::ByteWriter bw(bad, sizeof bad);
    // A header record is 37 bytes: tag 3, the file index at 1 and the fields behind it, so the end
    // tag sits at 37. Index 1 is the file locked for reading.
    bw.u8(0, 3), bw.i16(1, 1), bw.u8(37, 17);
    EXPECT_EQ(trans.commit(1, bad, sizeof bad), -183);
    EXPECT_FALSE(trans.in_transaction(1));
    EXPECT_EQ(trans.lock(0), 0);
    EXPECT_EQ(trans.lock(1), 0);
    // Refusing the list breaks the transaction. File 0, held for writing, is rolled back; file 1
    // was held for reading and needs no rollback.
    EXPECT_EQ(table.rolled_back, std::vector<int> {0});
    EXPECT_TRUE(table.committed.empty());

    // A header record of the write file replaces its fields, but not the
    // bits that keep a rollback pending.
    Req again('w', 0);
    again.file(0, 'w').end();
    begin(1, again);
    ASSERT_EQ(trans.schedule().result, 0);
    uint8_t rec[38] = {};
    zepa::ByteWriter w(rec, sizeof rec);
    // The flags lie at 23, followed by freelist, notused and space, the same offsets as in the
    // grant record.
    w.u8(0, 3), w.i16(1, 0), w.u16(23, 0x0008), w.i32(25, 5), w.i32(29, 6), w.i32(33, 6), w.u8(37, 17);
    ASSERT_EQ(trans.commit(1, rec, sizeof rec), 0);
    // The old flag 0x0001 is replaced by 0x0008, while the pending mark survives although the
    // record does not contain it.
    EXPECT_EQ(table.headers[0].flags, kTransUncomplete | 0x0008);
    EXPECT_EQ(table.headers[0].notused, 6);
    EXPECT_EQ(table.committed, std::vector<int> {0});

    // Records past the budget are refused.
    Req third('w', 0);
    third.file(0, 'w').end();
    begin(1, third);
    ASSERT_EQ(trans.schedule().result, 0);
    std::vector<uint8_t> blocks(9000, 0);
    // 9000 bytes take 818 whole block records of 11 bytes, and no end tag follows them.
    for (size_t at = 0; at + 11 <= blocks.size(); at += 11) blocks[at] = 1;
    EXPECT_EQ(trans.commit(1, blocks.data(), blocks.size()), -183);
    EXPECT_EQ(trans.lock(0), 0);
}

TEST_F(TransTest, FailedBreakStillReleasesEveryLock) {
    // The first of the two write files fails, so the test can see whether the second is still
    // dealt with.
    table.roll_back_result[0] = -132;
    Req r('w', 0);
    r.file(0, 'w').file(1, 'w').file(2, 'r').end();
    begin(1, r);
    ASSERT_EQ(trans.schedule().result, 0);
    // The error is reported to the caller but does not cut the work short: file 1 is rolled back
    // too, and the read lock on file 2 goes as well.
    EXPECT_EQ(trans.abort(1, nullptr, 0, false), -132);
    EXPECT_EQ(table.rolled_back, (std::vector<int> {0, 1}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(trans.lock(i), 0) << i;
    EXPECT_FALSE(trans.in_transaction(1));
}

TEST_F(TransTest, DisconnectedClientLeavesTheQueueUnanswered) {
    Req a('w', 0), b('w', 0), c('w', 0);
    a.file(0, 'w').end();
    b.file(0, 'w').end();
    c.file(0, 'w').end();
    begin(1, a);
    ASSERT_EQ(trans.schedule().slot, 1);
    begin(2, b);
    begin(3, c);
    // Slot 2 stood ahead of slot 3 for the same file. Left in the queue, it would receive the lock
    // next, with no client to release it.
    trans.dequeue(2);
    EXPECT_FALSE(trans.queued(2));
    ASSERT_EQ(trans.abort(1, nullptr, 0, false), 0);
    EXPECT_EQ(trans.schedule().slot, 3);
    EXPECT_EQ(b.bytes[1], 0x6B);  // never answered
    // Unlike a malformed request, a second begin inside a running transaction is refused at once
    // by enqueue() and does not enter the queue.
    EXPECT_EQ(trans.enqueue(3, c.bytes.data(), c.bytes.size(), c.at), -183);  // already in one
}

}  // namespace
