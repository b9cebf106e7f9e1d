// Replica copies engine-made databases: to another file, in place, and a
// failure that leaves the destination as it was.
#include "dod_fixture.h"
#include "zpchk/tests/tree_files.h"

namespace {

using namespace tooltest;

// Key levels keyed by long, text and double keys; fields of every data
// type, text longer than a short buffer, byte strings.
const char* const kDescription = R"(
PERS a
  PER s
    ID i K
    NAME t
    NOTE l
    SCORE d
    RATE f
    BORN k
    AT h
TAGS a
  TAG s
    T t K
    V i
POINTS a
  PT s
    X d K
    LABEL t
)";

// Builds the %data lines for kDescription. Person i gets the key i * 7, so add_notes must be
// called with step 7 to meet the same persons. NOTE is written without a value here and gets its
// bytes later, and NAME carries a run of 200 equal letters to make it a long text.
std::string data_lines(int people) {
    std::string text = "%data\n";
    for (int i = 1; i <= people; ++i) {
        const std::string p = "PERS[" + std::to_string(i * 7) + "]/";
        text += p + "NAME = person " + std::to_string(i) + " " + std::string(200, 'a' + i % 26) + "\n";
        text += p + "NOTE\n";
        text += p + "SCORE = " + std::to_string(i * 1.25) + "\n";
        text += p + "RATE = " + std::to_string(i * 0.5) + "\n";
        text += p + "BORN = " + std::to_string(700000 + i) + "\n";
        text += p + "AT = " + std::to_string(3600 + i) + "\n";
        text += "TAGS[tag" + std::to_string(i) + "]/V = " + std::to_string(i) + "\n";
        text += "POINTS[" + std::to_string(i * 0.25) + "]/LABEL = p" + std::to_string(i) + "\n";
    }
    return text;
}

// Byte strings for the NOTE of every person (keyed step, 2 * step, ...),
// some longer than a block, written through the Tree functions.
void add_notes(const zepa::testing::DodFixture& fx, int people, int step) {
    int err = 0;
    TREECB* t = TreeOpen(&err, fx.data_path.c_str(), 'o');
    ASSERT_NE(t, nullptr) << err;
    int32_t pers = fx.numbers.at("PERS"), note = fx.numbers.at("NOTE");
    for (int32_t i = 1; i <= people; ++i) {
        int32_t id = i * step;
        // The lengths run from 100 to 3099 bytes: i = 1 gives 437, i = 8 gives 2796, and i = 9
        // wraps round to 133. The pattern is seeded with i, so notes mixed up between persons
        // would show in the comparison.
        Bytes b = pattern(static_cast<size_t>(100 + (i * 337) % 3000), i);
        // The pair only points at the bytes of b, so b has to live until TreeSD has returned.
        TREE_BYTES pair{static_cast<int32_t>(b.size()), b.data()};
        // Each round starts again from level 0, because the descent below leaves the cursor on the
        // note of the person before.
        ASSERT_GE(TreeSGLVL(t, 0), -8);
        ASSERT_EQ(TreeSK(t, Dn_Key, 24, TREE_T_INT, &pers), 0);
        ASSERT_EQ(TreeSK(t, Dn_Key, 24, TREE_T_INT, &id), 0);
        ASSERT_GE(enter_child(t, TREE_T_INT, &note), -8);
        ASSERT_GE(TreeSD(t, 21, Upd_Dat, TREE_T_BYTES, &pair), -8);
    }
    // The file must be closed before the tools run on it, and the result of closing is checked as
    // part of the writing.
    ASSERT_EQ(TreeClose(t), 0);
}

// Gives the tests a source database in the test directory, s.dod and s.tre, and a check for
// temporary files. The fixture data stays in fx_ so that a test can look up vertex numbers by name
// after the build.
class ReplicaCopy : public ToolTest {
protected:
    // A failed ASSERT returns from this method only; the calling test goes on. The step of 7
    // matches the keys made by data_lines.
    void make_source(int people = 60) {
        fx_ = zepa::testing::build_dod_fixture(dir_ + "/s", std::string(kDescription) + data_lines(people));
        ASSERT_TRUE(fx_.ok()) << fx_.message;
        add_notes(fx_, people, 7);
    }
    // "!delete!" is the prefix that replica_copy gives its fresh file, so a name found here means
    // a copy that was neither renamed into place nor removed.
    bool leftovers() const {
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().filename().string().rfind("!delete!", 0) == 0) return true;
        return false;
    }
    zepa::testing::DodFixture fx_;
};

TEST_F(ReplicaCopy, CopyEqualsTheSourceAndPassesTheChecker) {
    make_source();
    const auto before = walk_tree("s.tre");
    // Without a lower bound, two nearly empty walks would compare equal and prove nothing.
    ASSERT_GT(before.size(), 400u);
    const RunResult r = run_tool("Replica", {"-s0", "s.dod", "s.tre", "d.tre"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find(" OK\n"), std::string::npos) << r.out;
    // With -s0 the progress step is 0, and the progress line must be absent as well as the
    // spinner.
    EXPECT_EQ(r.out.find("Copiing"), std::string::npos) << r.out;
    EXPECT_EQ(walk_tree("d.tre"), before);
    // The copy is checked against the source's description, since the three-argument form uses the
    // first file for both sides.
    const RunResult chk = run_tool("zpChk", {"-p", "-b", "d.tre", "s.dod"});
    EXPECT_EQ(chk.exit_code, 0) << chk.out;
    EXPECT_FALSE(leftovers());

    // Four file arguments, the description named twice.
    const RunResult four = run_tool("Replica", {"s.dod", "s.tre", "s.dod", "e.tre"});
    ASSERT_EQ(four.exit_code, 0) << four.out;
    EXPECT_EQ(walk_tree("e.tre"), before);
}

TEST_F(ReplicaCopy, InPlaceRebuildKeepsTheContentAndLeavesNothingBehind) {
    make_source();
    // The walk is taken before the run, because the rebuild replaces the very file it is compared
    // with.
    const auto before = walk_tree("s.tre");
    const RunResult r = run_tool("Replica", {"-s1", "s.dod", "s.tre"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(walk_tree("s.tre"), before);
    EXPECT_FALSE(leftovers());
    // The spinner turns at every other vertex.
    EXPECT_NE(r.out.find("\nCopiing in progress ...  \b-\b\\\b|\b/"), std::string::npos) << r.out.substr(0, 80);
    const RunResult chk = run_tool("zpChk", {"-p", "-b", "s.tre", "s.dod"});
    EXPECT_EQ(chk.exit_code, 0) << chk.out;

    // Through a second name of the same file as well.
    std::filesystem::create_symlink("s.tre", "link.tre");
    // Three arguments do not ask for a rebuild by themselves; replica_plan finds that both names
    // resolve to s.tre. The rename then goes to the resolved path, so link.tre must still be a
    // link afterwards.
    const RunResult link = run_tool("Replica", {"s.dod", "s.tre", "link.tre"});
    ASSERT_EQ(link.exit_code, 0) << link.out;
    EXPECT_TRUE(std::filesystem::is_symlink("link.tre"));
    EXPECT_EQ(walk_tree("s.tre"), before);
    EXPECT_FALSE(leftovers());
}

TEST_F(ReplicaCopy, FailedCopyLeavesTheDestinationAsItWas) {
    make_source(5);
    // Four bytes that are no tree at all: the destination must not be opened or changed before the
    // copy is complete.
    write_file("d.tre", Bytes{'k', 'e', 'e', 'p'});
    // The missing none.dod makes opening the destination fail after the fresh file has been
    // created, so this also covers the removal of that file.
    const RunResult r = run_tool("Replica", {"s.dod", "s.tre", "none.dod", "d.tre"});
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find(" Errcode = "), std::string::npos) << r.out;
    EXPECT_EQ(read_file("d.tre"), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(leftovers());
}

// Key levels of every key type, a field with a value index that the access
// path keeps (CITY, indexed by BY_CITY/CITIES), all written through an Acs.
const char* const kIndexed = R"(
PERS a
  PER s
    ID i K
    NAME t
    NOTE l
    CITY t X=BY_CITY/CITIES
    BORN k
    AT h
    RATE f
    SCORE d
WORDS a
  WORD s
    W t K
    V i
REALS a
  REAL s
    R d K
    V i
FLOATS a
  FLOAT s
    F f K
    V i
DAYS a
  DAY s
    D k K
    V i
HOURS a
  HOUR s
    H h K
    V i
)";

// Pads to two digits, 7 to "07"; numbers from 10 up are written as they are.
std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Builds the %acs lines for kIndexed, with person i under the key i, so add_notes is called with
// step 1. The remainders keep the dates and times in range. They also keep the keys distinct for
// the 45 people used: DAYS repeats only after 84 and HOURS after 120.
std::string acs_lines(int people) {
    static const char* const cities[] = {"Tver", "Pskov", "Kazan"};
    std::string text = "%acs\n";
    for (int i = 1; i <= people; ++i) {
        const std::string n = std::to_string(i);
        const std::string p = "PERS[" + n + "]/";
        text += p + "NAME = person " + n + " " + std::string(150, static_cast<char>('a' + i % 26)) + "\n";
        // Cities go round by i % 3, and Tver is the one for multiples of 3: 45 people give it 15
        // entries.
        text += p + "CITY = " + cities[i % 3] + "\n";
        text += p + "BORN = " + two(1 + i % 28) + "/" + two(1 + i % 9) + "/19" + two(50 + i % 50) + "\n";
        text += p + "AT = " + two(i % 24) + "/" + two(10 + i % 50) + "/07\n";
        text += p + "RATE = " + std::to_string(i) + ".5\n";
        text += p + "SCORE = " + std::to_string(i * 3) + ".25\n";
        text += "WORDS[w" + n + "]/V = " + n + "\n";
        text += "REALS[" + std::to_string(i) + ".75]/V = " + n + "\n";
        // The minus sign belongs to the whole key: i = 1 gives -1.5, so the float keys are
        // negative.
        text += "FLOATS[" + std::to_string(-i) + ".5]/V = " + n + "\n";
        text += "DAYS[" + two(1 + i % 28) + "/1" + std::to_string(i % 3) + "/2001]/V = " + n + "\n";
        text += "HOURS[" + two(i % 24) + "/" + two(i % 60) + "/00]/V = " + n + "\n";
    }
    return text;
}

// The IDs listed by the index below a city, read through an access path.
std::vector<std::string> indexed(const std::string& dod, const std::string& tree, const char* city) {
    std::vector<std::string> ids;
    int err = 0;
    ACSCB* a = AcsOpen(&err, dod.c_str(), tree.c_str(), 'r');
    EXPECT_NE(a, nullptr) << err;
    if (a == nullptr) return ids;
    a->report = 0;
    char key[256];
    // The key is passed through a writable buffer, since AcsSK takes a pointer to non-const data.
    std::snprintf(key, sizeof key, "%s", city);
    if (AcsSK(a, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("BY_CITY")) == 0 &&
        AcsSK(a, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("CITIES")) == 0 && AcsSK(a, Dn_Key, 24, TREE_T_TEXT, key) == 0 &&
        AcsS(a, Dn_Frst, 24) == 0) {
        // This is the second Dn_Frst below the city: the condition above has already entered its
        // first child, and the ids are read one level further down.
        for (int rc = AcsS(a, Dn_Frst, 24); rc == 0; rc = AcsS(a, Lvl_Nxt, 24)) {
            char id[256] = {};
            if (AcsSK(a, 21, Rd_Key, TREE_T_TEXT, id) == 0) ids.push_back(id);
        }
    }
    AcsClose(a);
    return ids;
}

// Every described vertex below the root as "level:key=data" text, through an
// access path (keys and data converted to text by their descriptions).
void acs_walk_level(ACSCB* a, int depth, std::vector<std::string>& out) {
    // Results 0 and -2 both leave a vertex to list; another result ends the level. The recursion
    // relies on this to come back at the end of each level.
    for (int rc = AcsS(a, Dn_Frst, 24); rc == 0 || rc == -2; rc = AcsS(a, Lvl_Nxt, 24)) {
        char key[256] = {}, data[256] = {};
        AcsSK(a, 21, Rd_Key, TREE_T_TEXT, key);
        std::string line = std::to_string(depth) + ":" + key;
        if (a->type == DDT_T_INNER || a->type == DDT_T_KEY_LEVEL) {
            out.push_back(line);
            acs_walk_level(a, depth + 1, out);
            // Goes back from the finished level to the vertex it hangs below, so that Lvl_Nxt
            // continues among that vertex's neighbours.
            AcsS(a, Up_Stk, 24);
        } else if (a->type != DDT_T_BYTES) {
            const int got = AcsSD(a, 21, Rd_Dat, TREE_T_TEXT, data);
            // A failed read is written as "-", which keeps it apart from an empty text, shown as
            // nothing after the "=".
            out.push_back(line + "=" + (got == 0 ? data : "-"));
        } else {
            // Byte strings only leave a mark here; the tests compare the trees with walk_tree as
            // well.
            out.push_back(line + "=bytes");
        }
    }
}

// A file that cannot be opened gives an empty list and a recorded failure, so callers check the
// size before they compare.
std::vector<std::string> acs_walk(const std::string& dod, const std::string& tree) {
    std::vector<std::string> out;
    int err = 0;
    ACSCB* a = AcsOpen(&err, dod.c_str(), tree.c_str(), 'r');
    EXPECT_NE(a, nullptr) << err;
    if (a == nullptr) return out;
    a->manual_path = 1;  // lists are not followed
    a->report = 0;       // nor the ends of levels reported
    acs_walk_level(a, 1, out);
    AcsClose(a);
    return out;
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted to make two listings
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ReplicaCopy, EveryKeyTypeLongDataAndTheIndexCopiedAndRebuiltInPlace) {
    fx_ = zepa::testing::build_dod_fixture(dir_ + "/s", std::string(kIndexed) + acs_lines(45));
    ASSERT_TRUE(fx_.ok()) << fx_.message;
    // add_notes can only return early from itself on a failed ASSERT; this wrapper stops the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(add_notes(fx_, 45, 1));
    const std::vector<std::string> tver = indexed("s.dod", "s.tre", "Tver");
    ASSERT_EQ(tver.size(), 15u);
    // Both walks are taken once, before either run, and serve the copy and the later rebuild of
    // s.tre alike.
    const auto source = acs_walk("s.dod", "s.tre");
    const auto source_tree = walk_tree("s.tre");
    ASSERT_GT(source.size(), 900u);

    const RunResult r = run_tool("Replica", {"-s0", "s.dod", "s.tre", "d.tre"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(acs_walk("s.dod", "d.tre"), source);
    EXPECT_EQ(walk_tree("d.tre"), source_tree);
    EXPECT_EQ(indexed("s.dod", "d.tre", "Tver"), tver);
    const RunResult chk = run_tool("zpChk", {"-p", "-b", "d.tre", "s.dod"});
    EXPECT_EQ(chk.exit_code, 0) << chk.out;

    // In place: the same content and index, and no file more or less.
    const auto names = files_in(dir_);
    const RunResult again = run_tool("Replica", {"s.dod", "s.tre"});
    ASSERT_EQ(again.exit_code, 0) << again.out;
    EXPECT_EQ(files_in(dir_), names);
    EXPECT_EQ(acs_walk("s.dod", "s.tre"), source);
    EXPECT_EQ(walk_tree("s.tre"), source_tree);
    EXPECT_EQ(indexed("s.dod", "s.tre", "Tver"), tver);
    const RunResult chk_again = run_tool("zpChk", {"-p", "-b", "s.tre", "s.dod"});
    EXPECT_EQ(chk_again.exit_code, 0) << chk_again.out;
}

// Keys that the description cannot show as text: a date and a time out of
// range (shown by their numbers), a double with more digits than a text.
TEST_F(ReplicaCopy, KeysWithoutATextShowInThePathOfTheFailure) {
    fx_ = zepa::testing::build_dod_fixture(dir_ + "/s", std::string(kIndexed) + R"(
%acs
DAYS[01/02/2003]/V = 1
HOURS[10/20/30]/V = 2
REALS[0.5]/V = 3
)");
    ASSERT_TRUE(fx_.ok()) << fx_.message;
    int err = 0;
    // The bad keys go in through the Tree functions as raw numbers, because the %acs lines would
    // have to give them as text.
    TREECB* t = TreeOpen(&err, fx_.data_path.c_str(), 'o');
    ASSERT_NE(t, nullptr) << err;
    int32_t bad_date = 20031399, bad_time = 250000;
    double too_long = 1e300;  // more digits than a text holds
    const std::pair<const char*, std::pair<int, void*>> bad[] = {
        {"DAYS", {TREE_T_INT, &bad_date}}, {"HOURS", {TREE_T_INT, &bad_time}}, {"REALS", {TREE_T_DOUBLE, &too_long}}};
    for (const auto& [name, key] : bad) {
        int32_t level = fx_.numbers.at(name);
        // Back to level 0 first, then into the level by its vertex number, so that the three keys
        // land under separate parents.
        ASSERT_GE(TreeSGLVL(t, 0), -8);
        ASSERT_GE(enter_child(t, TREE_T_INT, &level), -8);
        ASSERT_GE(enter_child(t, key.first, key.second), -8);
    }
    ASSERT_EQ(TreeClose(t), 0);
    const RunResult r = run_tool("Replica", {"-s0", "s.dod", "s.tre", "d.tre"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    for (const char* path : {"ROOT.DAYS.?20031399", "ROOT.HOURS.?250000", "ROOT.REALS.???"})
        EXPECT_NE(r.out.find(std::string("Last Moved: ") + path + "\n"), std::string::npos) << path << r.out;
    // The double must not appear as a number cut short or as 0, which would name another vertex.
    EXPECT_EQ(r.out.find("Last Moved: ROOT.REALS.0"), std::string::npos) << r.out;
    // The keys themselves are copied as they are stored.
    EXPECT_EQ(walk_tree("d.tre"), walk_tree("s.tre"));
}

TEST_F(ReplicaCopy, CommandLines) {
    // No database is built for these cases. The last one still reaches code 102, because the size
    // of the source tree is read before a description is opened, and main turns the engine's -102
    // into a positive exit code.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string text;
    } cases[] = {
        {{}, 0, "Usage:\n   Replica [-r]"},
        {{"-h"}, 0, " OK\n"},
        {{"-v55"}, 0, "=(R55)=  Replica  Version 2.10+  ZEPA  Version 5.72"},
        {{"-q", "a", "b"}, 1, "\nReplica ERROR: Bad command line\n"},
        {{"only.dod"}, 1, " Errcode = 1\n"},
        {{"s.dod", "missing.tre", "d.tre"}, 102, "ERROR by reading file"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_tool("Replica", c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
}

}  // namespace
