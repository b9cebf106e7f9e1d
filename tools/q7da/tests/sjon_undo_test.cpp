// SJon links a journal so that the engine rolls the file back; Undo takes
// back the changes made since an older copy.
#include "q7da_fixture.h"

namespace q7test {
namespace {

class SjonUndoTest : public Q7daTest {
protected:
    // Opens t.tre through the DA layer, changes "three" to "Three" in block 2
    // and commits; with `crash` the process then ends without closing, so the
    // journal of the committed period stays beside the file.
    void change_and_commit(bool crash) {
        int e = 0;
        zepa::DAFILE* f = open_da("t.tre", 'o', &e);
        ASSERT_NE(f, nullptr) << e;
        int32_t block = 2;
        uint8_t* u = zepa::dio_get_block(&e, f, &block);
        ASSERT_NE(u, nullptr);
        ASSERT_EQ(zepa::dio_get_block_upd(&e, f, &block), 0);
        u[8 + 1 + 6 + 1] = 'T';
        zepa::dio_unpin(&e, f, &block);
        ASSERT_EQ(zepa::dio_commit(&e, f, nullptr), 0);
        if (crash) {
            zepa::dio_cleanup();
        } else {
            ASSERT_EQ(zepa::dio_close(&e, f, nullptr), 0);
        }
    }
    static std::vector<std::string> changed_listing() {
        std::vector<std::string> l = sample_listing();
        l[5] = "1 gamma=Three";
        return l;
    }
};

TEST_F(SjonUndoTest, LinkedJournalRollsTheFileBackAtTheNextOpen) {
    sample_tree().write(path("t.tre"));
    change_and_commit(true);
    ASSERT_TRUE(std::filesystem::exists(path("t.tSJ")));
    EXPECT_EQ(engine_listing("t.tre"), changed_listing());
    zepa::dio_cleanup();

    const RunResult r = q7da({"sjon", "t", "t"});
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out, "\nOK\n");
    zepa::eng().flags.store(zepa::eng().flags.load() | Q7FLAG_RECOVER_NO_ASK);
    EXPECT_EQ(engine_listing("t.tre"), sample_listing());
}

TEST_F(SjonUndoTest, RefusalsChangeNothing) {
    sample_tree().write(path("t.tre"));
    change_and_commit(true);
    const Bytes before = read_file(path("t.tre"));
    const Bytes journal = read_file(path("t.tSJ"));

    // The journal under any other name is not the one the engine will read.
    write_file(path("other.tSJ"), journal);
    RunResult r = q7da({"sjon", "t", "other.tSJ"});
    EXPECT_EQ(r.rc, 19);
    EXPECT_NE(r.out.find("\nq7da ERROR: Bad SJ file: other.tSJ\n"), std::string::npos) << r.out;

    // A journal whose counter is two lower.
    Bytes j = journal;
    put32(j, 4 + 12, get32(j, 4 + 12) - 1);
    write_file(path("t.tSJ"), j);
    r = q7da({"sjon", "t", "t.tSJ"});
    EXPECT_EQ(r.rc, 24);
    EXPECT_NE(r.out.find("\nq7da ERROR: Bad checkpoint difference: t.tre <-> t.tSJ\n"), std::string::npos) << r.out;

    // Not a journal at all.
    j[0] = 'X';
    write_file(path("t.tSJ"), j);
    EXPECT_EQ(q7da({"sjon", "t", "t.tSJ"}).rc, 19);
    EXPECT_EQ(read_file(path("t.tre")), before);

    // A file with an unfinished commit, or a linked one.
    write_file(path("t.tSJ"), journal);
    for (const auto& [flag, code] : {std::pair{0x40, 23}, std::pair{0x80, 22}, std::pair{0x01, 22}}) {
        Bytes b = before;
        put16(b, 16, flag);
        write_file(path("t.tre"), b);
        EXPECT_EQ(q7da({"sjon", "t", "t.tSJ"}).rc, code) << flag;
        EXPECT_EQ(read_file(path("t.tre")), b);
    }
}

TEST_F(SjonUndoTest, UndoRestoresTheOlderCopy) {
    sample_tree().write(path("t.tre"));
    std::filesystem::copy_file(path("t.tre"), path("old.tre"));
    change_and_commit(false);
    ASSERT_EQ(q7da({"comp", "t", "old"}).rc, 1);

    const RunResult r = q7da({"undo", "-v5", "t", "old"});
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out, "max block #4\nblock #2 restored\n");
    EXPECT_EQ(q7da({"comp", "t", "old"}).out, "\nFiles are identical\n");
    EXPECT_EQ(read_file(path("t.tre")), read_file(path("old.tre")));
    EXPECT_EQ(engine_listing("t.tre"), sample_listing());
}

TEST_F(SjonUndoTest, UndoRefusals) {
    sample_tree().write(path("t.tre"));
    sample_tree().write(path("old.tre"));
    const Bytes before = read_file(path("t.tre"));
    RunResult r = q7da({"undo", "t", "old"});
    EXPECT_EQ(r.rc, 24);
    EXPECT_EQ(r.out, "\nOriginal fcounter not lower than modified\n");
    sample_tree(2048).write(path("old.tre"));
    r = q7da({"undo", "t", "old"});
    EXPECT_EQ(r.rc, 25);
    EXPECT_EQ(r.out, "\nFiles have different block size\n");
    EXPECT_EQ(read_file(path("t.tre")), before);
}

}  // namespace
}  // namespace q7test
