// The stack corrections of CStk applied in-process: one file, the sender and
// another client each with a process; every record type changes only the
// other client's stack.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "da_wire.h"
#include "scratch_dir.h"
#include "srv_clients.h"
#include "srv_dafile.h"
#include "srv_path.h"
#include "srv_process.h"

namespace {

using zepa::srv::StackNode;
using zepa::testing::put16;
using zepa::testing::put32;

// Applies batches of stack correction records and compares the resulting stacks as text. The
// fixture opens one file for two client slots, each with a process whose handle names a stack of
// StackNode; record and rewrite build the bytes, send applies them as the sender, and stack_of
// reads a stack back. Stacks are listed with the base node (0,3,0,1,0) last. The current slot is
// shared state that decides whose handles are meant, so send and stack_of set it before they call
// the server code.
StackNode N(int level, int kind, int state, int block, int offset) {
    StackNode n;
    n.level = level;
    n.kind = static_cast<uint8_t>(kind);
    n.state = static_cast<uint8_t>(state);
    n.block = block;
    n.offset = offset;
    return n;
}

// Ten bytes: level in 2, kind and state in 1 each, block in 4, offset in 2.
std::string wire_node(const StackNode& n) {
    std::string w(10, '\0');
    put16(w, 0, n.level);
    w[2] = static_cast<char>(n.kind);
    w[3] = static_cast<char>(n.state);
    put32(w, 4, n.block);
    put16(w, 8, n.offset);
    return w;
}

// Type byte, 4-byte handle, one or two 4-byte blocks, then the 16-bit values, although the
// parameters name the values first. The split below takes 5 + 8 + 12 = 25 bytes, a freed block 5 +
// 4 = 9. The flag decides whether block2 is sent, so a zero there is not mistaken for absence.
std::string record(int type, int32_t handle, const std::vector<int>& i16s, int32_t block = 0, int32_t block2 = 0,
                   bool two_blocks = false) {
    std::string r(5, '\0');
    r[0] = static_cast<char>(type);
    put32(r, 1, handle);
    std::string p(4, '\0');
    put32(p, 0, block);
    if (two_blocks) {
        p.resize(8);
        put32(p, 4, block2);
    }
    for (int v : i16s) {
        std::string f(2, '\0');
        put16(f, 0, v);
        p += f;
    }
    return r + p;
}

// A 9-byte header with both counts, then the nodes to match, then their replacements: two replaced
// by three take 9 + 50 = 59 bytes. The level of a match node is not compared, as the rewrite case
// shows, where level 0 finds nodes of levels 2 and 1.
std::string rewrite(int32_t handle, const std::vector<StackNode>& match, const std::vector<StackNode>& repl) {
    std::string r(9, '\0');
    r[0] = 6;
    put32(r, 1, handle);
    put16(r, 5, static_cast<int>(match.size()));
    put16(r, 7, static_cast<int>(repl.size()));
    for (const auto& n : match) r += wire_node(n);
    for (const auto& n : repl) r += wire_node(n);
    return r;
}

std::string text(const std::vector<StackNode>& s) {
    std::string t;
    for (const auto& n : s)
        t += "(" + std::to_string(n.level) + "," + std::to_string(n.kind) + "," + std::to_string(n.state) + "," +
             std::to_string(n.block) + "," + std::to_string(n.offset) + ")";
    return t;
}

class ServerProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.enter("srvproc"));
        // The environment belongs to the whole test process, so TearDown removes the variable
        // again.
        setenv("Q7SERV_MEMORY", "1048576", 1);
        ASSERT_TRUE(zepa::srv::srv_root_set(dir_.dir()));
        ASSERT_EQ(zepa::srv::srv_dacache_init(), 0);
        ASSERT_EQ(zepa::srv::srv_proc_init(zepa::srv::kMaxSlots), 0);
        uint8_t header[163];
        uint8_t password[32] = {};
        zepa::srv::srv_current_slot_set(kSender);
        file_ = zepa::srv::srv_da_create(dir_.dir() + "/p.tre", -1, 2048, header);
        ASSERT_GE(file_, 0);
        ASSERT_EQ(zepa::srv::srv_proc_open(1, &sender_, file_, 0), 0);
        zepa::srv::srv_current_slot_set(kOther);
        // The second client must get the same file number: the corrections under test concern two
        // clients of one file.
        ASSERT_EQ(zepa::srv::srv_da_open(dir_.dir() + "/p.tre", 'u', -1, password, 8192, header), file_);
        ASSERT_EQ(zepa::srv::srv_proc_open(2, &other_, file_, 0), 0);
    }
    void TearDown() override {
        zepa::srv::srv_proc_free();
        zepa::srv::srv_dacache_free();
        zepa::srv::srv_current_slot_set(-1);
        unsetenv("Q7SERV_MEMORY");
        dir_.leave();
    }
    // The other client's stack becomes `nodes` (a rewrite sent by the sender).
    void set_other(const std::vector<StackNode>& nodes) {
        // Matches the base node, so it gives exactly `nodes` only on a fresh stack; nodes already
        // above the base would stay and turn invalid. The list has to bring its own base node.
        ASSERT_EQ(send(rewrite(sender_, {N(0, 3, 0, 1, 0)}, nodes)), 0);
    }
    int send(const std::string& records) {
        zepa::srv::srv_current_slot_set(kSender);
        return zepa::srv::srv_proc_stacks_adjust(reinterpret_cast<const uint8_t*>(records.data()), records.size());
    }
    // The handle is looked up for the given slot, so a handle of the other client yields "none".
    std::string stack_of(int slot, int32_t handle) {
        zepa::srv::srv_current_slot_set(slot);
        const auto* s = zepa::srv::srv_proc_stack(handle);
        return s == nullptr ? "none" : text(*s);
    }
    static constexpr int kSender = 0, kOther = 1;
    zepa::testing::ScratchDir dir_;
    int file_ = -1;
    int32_t sender_ = 0, other_ = 0;
};

TEST_F(ServerProcessTest, ANewProcessStartsAtTheRootFrame) {
    EXPECT_EQ(stack_of(kSender, sender_), "(0,3,0,1,0)");
    EXPECT_EQ(stack_of(kOther, other_), "(0,3,0,1,0)");
    EXPECT_EQ(stack_of(kSender, other_), "none") << "a handle of another client names nothing";
}

TEST_F(ServerProcessTest, EachRecordTypeCorrectsOnlyOtherClients) {
    const StackNode base = N(0, 3, 0, 1, 0);
    struct Case {
        const char* what;
        std::vector<StackNode> before;
        std::string rec;  // built below with the sender's handle
        std::string after;
    };
    // The sender's process stays open through all the cases, so one handle serves every record;
    // other_ is opened anew for each.
    const int32_t h = sender_;
    // Split: 40 lies in 30..60 and moves to block 9 at 40 - 10 = 30, while 20 lies in 0..29 and
    // becomes 20 - 4 = 16. Insertion: the node at 30 goes to 30 + 6 - 1 = 35, and 40 becomes 46.
    // Deletion: 50 becomes 50 - 5 = 45; with f = 3 the cursor goes to 15 - 3 = 12 in state 1
    // instead of staying at 15 in state 2.
    const std::vector<Case> cases = {
        {"split: moved, kept at lo1 in state 1, shifted in the staying part",
         {N(2, 1, 0, 5, 40), N(1, 1, 1, 5, 30), N(1, 1, 0, 5, 20), base},
         record(1, h, {30, 60, 0, 29, -10, 4}, 5, 9, true),
         "(2,1,0,9,30)(1,1,1,5,30)(1,1,0,5,16)(0,3,0,1,0)"},
        {"continued: a hop is inserted below the run",
         {N(1, 1, 0, 5, 10), base}, record(2, h, {22}, 5, 8, true), "(1,1,0,5,10)(1,2,0,8,22)(0,3,0,1,0)"},
        {"continued into the same block ends",
         {N(1, 1, 0, 5, 10), base}, record(2, h, {22}, 5, 5, true), "(1,1,0,5,10)(1,2,0,5,22)(0,3,0,1,0)"},
        {"insertion with the flag: state 4 at o + d - 1, later offsets shifted",
         {N(1, 1, 1, 5, 30), N(1, 1, 0, 5, 40), base}, record(3, h, {30, 100, 1, 6}, 5),
         "(1,1,4,5,35)(1,1,0,5,46)(0,3,0,1,0)"},
        {"deletion without f: the deleted vertex 2, its range invalid, the rest shifted",
         {N(1, 1, 0, 5, 15), N(1, 1, 0, 5, 12), N(1, 1, 0, 5, 50), base},
         record(4, h, {10, 20, 0, 100, 0, 5, 15}, 5), "(1,1,2,5,15)(1,1,6,5,12)(1,1,0,5,45)(0,3,0,1,0)"},
        {"deletion with f: the cursor moves before the vertex",
         {N(1, 1, 0, 5, 15), base}, record(4, h, {10, 20, 0, 100, 3, 5, 15}, 5), "(1,1,1,5,12)(0,3,0,1,0)"},
        {"block freed", {N(1, 1, 0, 7, 15), N(1, 1, 0, 8, 15), base}, record(5, h, {}, 7),
         "(1,1,6,7,15)(1,1,0,8,15)(0,3,0,1,0)"},
        {"rewrite of a two-node run by three, the node above invalid",
         {N(3, 1, 0, 4, 10), N(2, 1, 0, 5, 20), N(1, 1, 0, 6, 30), base},
         rewrite(h, {N(0, 1, 0, 5, 20), N(0, 1, 0, 6, 30)}, {N(2, 1, 0, 11, 1), N(2, 1, 0, 12, 2), N(1, 2, 0, 13, 3)}),
         "(3,1,6,4,10)(2,1,0,11,1)(2,1,0,12,2)(1,2,0,13,3)(0,3,0,1,0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Back to the base node, then the case's stack.
        zepa::srv::srv_current_slot_set(kOther);
        ASSERT_EQ(zepa::srv::srv_proc_close(other_), 0);
        other_ = 0;
        ASSERT_EQ(zepa::srv::srv_proc_open(2, &other_, file_, 0), 0);
        set_other(c.before);
        // Proves the starting stack first, since it was itself set by a rewrite.
        ASSERT_EQ(stack_of(kOther, other_), text(c.before));
        EXPECT_EQ(send(c.rec), 0);
        EXPECT_EQ(stack_of(kOther, other_), c.after);
        EXPECT_EQ(stack_of(kSender, sender_), "(0,3,0,1,0)");
    }
}

TEST_F(ServerProcessTest, AnErrorStopsTheBatchAfterTheRecordsBefore) {
    set_other({N(1, 1, 0, 7, 15), N(0, 3, 0, 1, 0)});
    std::string bad = record(5, sender_, {}, 7);
    // No record has type 9. The good record before it stays applied: there is no rollback.
    bad[0] = 9;
    EXPECT_EQ(send(record(5, sender_, {}, 7) + bad), -183);
    EXPECT_EQ(stack_of(kOther, other_), "(1,1,6,7,15)(0,3,0,1,0)");
    std::string cut = rewrite(sender_, {N(0, 1, 0, 7, 15)}, {N(0, 1, 0, 2, 2)});
    // The counts promise 9 + 20 = 29 bytes, but only 28 are sent.
    EXPECT_EQ(send(cut.substr(0, cut.size() - 1)), -183) << "a rewrite whose nodes pass the batch";
}

TEST_F(ServerProcessTest, TheLastCloseOfTheFileEndsItsProcesses) {
    zepa::srv::srv_current_slot_set(kOther);
    EXPECT_EQ(zepa::srv::srv_client_close_all(kOther), 0);
    zepa::srv::srv_current_slot_set(kSender);
    // The sender's process is never closed by itself; it has to go with the last close of the
    // file.
    ASSERT_EQ(zepa::srv::srv_da_close(file_), 0);
    EXPECT_EQ(zepa::srv::srv_proc_used(), 0);
    EXPECT_EQ(stack_of(kSender, sender_), "none");
}

}  // namespace
