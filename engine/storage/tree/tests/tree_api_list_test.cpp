// TreeV, the command-list interpreter, and the argument checks of TreeCPY,
// over files laid out by the test builder.
#include <cstdint>

#include "tree_engine.h"
#include "tree_fixture.h"

namespace tree_test {
namespace {

// Root children: key 1 .. 5 with data key * 10, and key 9 with the nested
// subtree 9(90(900 = 7)).
class TreeApiList : public TreeTest {
protected:
    TREECB* open_sample() {
        TreeImage img(2048);
        Bytes level;
        for (int k = 1; k <= 5; ++k) append(level, vertex(kint(k), dint(k * 10)));
        append(level, subtree(kint(9), subtree(kint(90), vertex(kint(900), dint(7)))));
        img.set_root(level);
        img.write(path("list.tre"));
        int err = 0;
        TREECB* h = open("list.tre", 'o', &err);
        EXPECT_NE(h, nullptr) << err;
        return h;
    }
    static int32_t key_at(TREECB* h) {
        int32_t k = -1;
        EXPECT_EQ(TreeSK(h, 21, Rd_Key, TREE_T_INT, &k), 0);
        return k;
    }
};

constexpr int kUntouched = -12345;

TEST_F(TreeApiList, RepeatedMovesStopOnErrorsButNotOnCursorStates) {
    TREECB* h = open_sample();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    EXPECT_EQ(TreeV(h, Lvl_Nxt + (3 << 8), 0), 0);
    EXPECT_EQ(key_at(h), 4);
    // 4 -> 5 -> 9 -> end: -4 does not stop the repeats nor the list.
    int local = kUntouched;
    EXPECT_EQ(TreeV(h, Lvl_Nxt + (3 << 8), 254, &local, 0), -4);
    EXPECT_EQ(local, 1);
    // An error below -8 ends the list at once: Dn_Key into a vertex with
    // plain data gives -26 and the command after it does not run.
    ASSERT_EQ(TreeS(h, Lvl_Frs, 24), 0);
    int32_t key = 1;
    local = kUntouched;
    EXPECT_EQ(TreeV(h, Dn_Key + (TREE_T_INT << 8), &key, 254, &local, 0), -26);
    EXPECT_EQ(local, kUntouched);
    TreeClose(h);
}

TEST_F(TreeApiList, StopThresholdZeroEndsOnTheFirstCursorState) {
    TREECB* h = open_sample();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    ASSERT_EQ(TreeS(h, Lvl_Lst, 24), 0);
    ASSERT_EQ(TreeS(h, Lvl_Pvs, 24), 0);  // on 5
    int global = kUntouched;
    EXPECT_EQ(TreeV(h, 251, Lvl_Nxt, Lvl_Nxt, 252, &global, 0), -4);
    EXPECT_EQ(global, kUntouched);
    // 249 puts the threshold back: -4 passes again.
    ASSERT_EQ(TreeS(h, Lvl_Lst, 24), 0);
    EXPECT_EQ(TreeV(h, 251, 249, Lvl_Nxt, Lvl_Nxt, 252, &global, 0), -4);
    EXPECT_EQ(global, 1);
    TreeClose(h);
}

TEST_F(TreeApiList, LevelRestoresRunHoweverTheListEnds) {
    TREECB* h = open_sample();
    ASSERT_NE(h, nullptr);
    int32_t nine = 9;
    ASSERT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_INT, &nine), 0);
    EXPECT_EQ(TreeV(h, 255, Dn_Frst, Dn_Frst, 0), 0);
    EXPECT_EQ(h->local_level, 1);
    EXPECT_EQ(key_at(h), 9);
    // An unknown command ends the list with -999; the restores still run.
    EXPECT_EQ(TreeV(h, 253, 255, Dn_Frst, 200, Dn_Frst, 0), -999);
    EXPECT_EQ(h->local_level, 1);
    EXPECT_EQ(h->global_level, 1);
    EXPECT_EQ(TreeV(h, 200, 0), -999);
    EXPECT_EQ(TreeV(nullptr, Dn_Frst, 0), -19);
    TreeClose(h);
}

TEST_F(TreeApiList, LevelValuesAsNumbersOrAddresses) {
    TREECB* h = open_sample();
    ASSERT_NE(h, nullptr);
    int32_t nine = 9;
    ASSERT_EQ(TreeSK(h, Dn_Key, 24, TREE_T_INT, &nine), 0);
    ASSERT_EQ(TreeV(h, Dn_Frst, Dn_Frst, 0), 0);
    ASSERT_EQ(h->global_level, 3);
    EXPECT_EQ(TreeV(h, 8, static_cast<intptr_t>(1), 0), 0);
    EXPECT_EQ(h->global_level, 1);
    ASSERT_EQ(TreeV(h, Dn_Frst, Dn_Frst, 0), 0);
    int32_t two = 2;
    EXPECT_EQ(TreeV(h, 8, reinterpret_cast<intptr_t>(&two), 0), 0);
    EXPECT_EQ(h->global_level, 2);
    // Relative forms: 7 with -1 is one local level up, 8 with -1 Up_Stk.
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    EXPECT_EQ(TreeV(h, 7, static_cast<intptr_t>(-1), 0), 0);
    EXPECT_EQ(h->local_level, 2);
    EXPECT_EQ(TreeV(h, 8, static_cast<intptr_t>(-1), 0), 0);
    EXPECT_EQ(h->global_level, 1);
    EXPECT_EQ(key_at(h), 9);
    TreeClose(h);
}

TEST_F(TreeApiList, SearchesAndReads) {
    TREECB* h = open_sample();
    ASSERT_NE(h, nullptr);
    int32_t three = 3, four = 4, key = 0, data = 0;
    // Down, search 3 on the level, read its key; then 243 searches 4 and
    // reads its data.
    EXPECT_EQ(TreeV(h, Dn_Frst, Lvl_Key + (TREE_T_INT << 8), &three, Rd_Key + (TREE_T_INT << 8), &key,
                    243 + (TREE_T_INT << 8), &four, &data, 0),
              0);
    EXPECT_EQ(key, 3);
    EXPECT_EQ(data, 40);
    // 29: Lvl_Key with an integer key, then Rd_Vrt.
    int32_t five = 5, data5 = 0, again = 0;
    EXPECT_EQ(TreeV(h, Rd_Vrt + (TREE_T_INT << 8), &five, &data5, 0), 0);
    EXPECT_EQ(data5, 50);
    EXPECT_EQ(TreeV(h, Rd_Dat + (TREE_T_INT << 8), &again, 0), 0);
    EXPECT_EQ(again, 50);
    // 234 opens a new frame on the root unless at local level 0.
    EXPECT_EQ(TreeV(h, 234, 0), 0);
    EXPECT_EQ(h->local_level, 0);
    const int global = h->global_level;
    EXPECT_EQ(TreeV(h, 234, 0), 0);
    EXPECT_EQ(h->global_level, global);
    TreeClose(h);
}

TEST_F(TreeApiList, CopyArgumentsAreChecked) {
    TREECB* h = open_sample();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TreeS(h, Dn_Frst, 24), 0);
    EXPECT_EQ(TreeCPY(Cpy_Vrt, h, nullptr), -19);
    TREECB* none = nullptr;
    EXPECT_EQ(TreeCPY(Cpy_Vrt, h, &none), -19);
    // Only the copies and moves take another handle.
    EXPECT_EQ(TreeCPY(Rd_Dat, h, h), -21);
    EXPECT_EQ(TreeCPY(Cpy_Vrt, nullptr, h), -19);
    EXPECT_EQ(key_at(h), 1);
    TreeClose(h);
}

// A transaction layer whose begin reports a busy file the first `busy`
// times; the list's question decides whether to retry.
struct BusyTransactions {
    static inline int busy = 0, begins = 0, ends = 0;
    static int begin(TREECB*, int, int) {
        ++begins;
        return begins <= busy ? -142 : 0;
    }
    static int end(TREECB*) {
        ++ends;
        return 0;
    }
    zepa::TreeTransOps saved = zepa::tree_trans_ops;
    explicit BusyTransactions(int n) {
        busy = n;
        begins = ends = 0;
        zepa::tree_trans_ops.begin = begin;
        zepa::tree_trans_ops.end = end;
    }
    ~BusyTransactions() { zepa::tree_trans_ops = saved; }
};

TEST_F(TreeApiList, TransactionCommandsAskBeforeRetryingABusyBegin) {
    TREECB* h = open_sample();
    ASSERT_NE(h, nullptr);
    {
        BusyTransactions t(5);
        ui_->yes_no_answer = 0;
        EXPECT_EQ(TreeV(h, 235, Dn_Frst, 0), -142);
        EXPECT_EQ(BusyTransactions::begins, 1);
        EXPECT_EQ(BusyTransactions::ends, 0);
        ASSERT_EQ(ui_->count("ask"), 1);
        EXPECT_EQ(ui_->records.back().channel, "ZEPA ERROR");
        EXPECT_EQ(ui_->records.back().text,
                  std::string("Can't open transaction for: ") + h->name + "\n\nRetry once more ?");
        EXPECT_EQ(h->global_level, 0);  // the list ended before Dn_Frst
    }
    {
        BusyTransactions t(2);
        ui_->yes_no_answer = 1;
        ui_->clear();
        EXPECT_EQ(TreeV(h, 236, Dn_Frst, 0), 0);
        EXPECT_EQ(BusyTransactions::begins, 3);
        EXPECT_EQ(BusyTransactions::ends, 1);
        EXPECT_EQ(ui_->count("ask"), 2);
    }
    {
        // 237 and 238 do not wait and do not ask.
        BusyTransactions t(1);
        ui_->clear();
        EXPECT_EQ(TreeV(h, 237, 0), -142);
        EXPECT_EQ(ui_->count("ask"), 0);
    }
    // The real transaction layer: a write transaction over the list.
    EXPECT_EQ(TreeV(h, 237, Lvl_Nxt, 0), 0);
    EXPECT_EQ(h->trans_mode, 0);
    EXPECT_EQ(zepa::tree_file(h)->trans_state, 0);
    TreeClose(h);
}

}  // namespace
}  // namespace tree_test
