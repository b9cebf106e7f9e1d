// zpChk on Dod files laid out by their stored structure (the sections under
// "DDT"): a sound description passes; damaged types, flags and links give
// their reports and never an endless walk.
#include "zpchk/tests/tree_files.h"

namespace {

using namespace tooltest;

// One vertex of a description as make_dod stores it. parent, next and first link vertices by
// number, and 0 means no link: in sound_description person 18 has first 19, and next leads on from
// 19 to 20 and 21.
struct DodVertex {
    int32_t number;
    int type;
    int32_t parent, next, first;
    int flags;
    int key_type;
    std::string name;
};

// root 17 -> person 18 (inner) -> name 19 (text), age 20 (long), orders 21
// (key level of long keys) -> id 22 (its key).
std::vector<DodVertex> sound_description() {
    return {
        {17, 17, 0, 0, 18, 0, 0, "ZEPA_ROOT"},
        {18, 17, 17, 0, 19, 0, 0, "person"},
        {19, 1, 18, 20, 0, 0, 0, "name"},
        {20, 4, 18, 21, 0, 0, 0, "age"},
        {21, 18, 18, 0, 22, 0x02, 4, "orders"},
        {22, 4, 21, 0, 0, 0x05, 0, "id"},
    };
}

// Stores each vertex in three places under DDT: its record by number in section 2, its number
// below name and parent in section 3, its name below the number in section 4. Section 1 holds just
// a counter. A changed parent therefore shows up in both section 2 and section 3.
void make_dod(const std::string& file, const std::vector<DodVertex>& vs) {
    int err = 0;
    TREECB* h = TreeOpen(&err, file.c_str(), 's');
    ASSERT_NE(h, nullptr) << err;
    char ddt[] = "DDT";
    // Goes back to level 0 and down into the section. The stores leave the position deeper in the
    // tree, so each one has to begin here. A failed ASSERT leaves just this lambda, and make_dod
    // runs on.
    auto top = [&](int32_t section) {
        ASSERT_GE(TreeSGLVL(h, 0), -8);
        ASSERT_GE(enter_child(h, TREE_T_TEXT, ddt), -8);
        if (section == 1) {
            int32_t counter = 30;
            ASSERT_GE(put_child(h, TREE_T_INT, &section, TREE_T_INT, &counter), -8);
        } else {
            ASSERT_GE(enter_child(h, TREE_T_INT, &section), -8);
        }
    };
    top(1);
    for (const DodVertex& v : vs) {
        uint8_t rec[26] = {};
        rec[0] = static_cast<uint8_t>(v.type);
        // Low byte first: parent 18 gives 12 00 00 00 (hex) in bytes 1 to 4, next follows at 5 and
        // first at 9. Record bytes that are not set here stay 0.
        for (int i = 0; i < 4; ++i) {
            rec[1 + i] = static_cast<uint8_t>(static_cast<uint32_t>(v.parent) >> (8 * i));
            rec[5 + i] = static_cast<uint8_t>(static_cast<uint32_t>(v.next) >> (8 * i));
            rec[9 + i] = static_cast<uint8_t>(static_cast<uint32_t>(v.first) >> (8 * i));
        }
        rec[16] = static_cast<uint8_t>(v.flags);
        rec[17] = static_cast<uint8_t>(v.key_type);
        top(2);
        int32_t n = v.number;
        TREE_BYTES pair{26, rec};
        ASSERT_GE(put_child(h, TREE_T_INT, &n, TREE_T_BYTES, &pair), -8);
        top(3);
        std::string name = v.name;
        int32_t parent = v.parent;
        ASSERT_GE(enter_child(h, TREE_T_TEXT, name.data()), -8);
        ASSERT_GE(put_child(h, TREE_T_INT, &parent, TREE_T_INT, &n), -8);
        top(4);
        int32_t code = 5, line = 0;
        ASSERT_GE(enter_child(h, TREE_T_INT, &n), -8);
        ASSERT_GE(enter_child(h, TREE_T_INT, &code), -8);
        ASSERT_GE(put_child(h, TREE_T_INT, &line, TREE_T_TEXT, name.data()), -8);
    }
    ASSERT_EQ(TreeClose(h), 0);
}

class ZpChkDod : public ToolTest {};

// A data tree under the sound description: person 18 -> name 19 (text),
// age 20 (long), orders 21 -> the application's keys `orders`. `extra`
// adds an integer vertex of that number beside name and age.
void make_data(const std::string& file, const std::vector<std::string>& orders, bool age_as_text = false,
               int32_t extra = 0) {
    int err = 0;
    TREECB* h = TreeOpen(&err, file.c_str(), 's');
    ASSERT_NE(h, nullptr) << err;
    int32_t person = 18, name = 19, age = 20, list = 21, years = 42;
    char ann[] = "Ann", text_age[] = "forty";
    ASSERT_GE(enter_child(h, TREE_T_INT, &person), -8);
    ASSERT_GE(put_child(h, TREE_T_INT, &name, TREE_T_TEXT, ann), -8);
    // put_child leaves the position on the new vertex, so -1 goes back up to person before the
    // next child is added beside name.
    ASSERT_GE(TreeSGLVL(h, -1), -8);
    ASSERT_GE(age_as_text ? put_child(h, TREE_T_INT, &age, TREE_T_TEXT, text_age)
                          : put_child(h, TREE_T_INT, &age, TREE_T_INT, &years), -8);
    ASSERT_GE(TreeSGLVL(h, -1), -8);
    if (extra) {
        ASSERT_GE(put_child(h, TREE_T_INT, &extra, TREE_T_INT, &years), -8);
        ASSERT_GE(TreeSGLVL(h, -1), -8);
    }
    ASSERT_GE(enter_child(h, TREE_T_INT, &list), -8);
    for (const std::string& o : orders) {
        std::string key = o;
        char* end = nullptr;
        // strtol stops at the terminator when the whole text is a number. "1001" thus becomes an
        // integer key, while "x" stops at its first character and is stored as a text key, which
        // does not fit the description of orders.
        const long number = std::strtol(key.c_str(), &end, 10);
        int32_t n = static_cast<int32_t>(number);
        if (*end == 0) ASSERT_GE(put_child(h, TREE_T_INT, &n, TREE_T_NONE, nullptr), -8);
        else ASSERT_GE(put_child(h, TREE_T_TEXT, key.data(), TREE_T_NONE, nullptr), -8);
        ASSERT_GE(TreeSGLVL(h, -1), -8);
    }
    ASSERT_EQ(TreeClose(h), 0);
}

TEST_F(ZpChkDod, SoundDescriptionPasses) {
    make_dod("a.dod", sound_description());
    const RunResult r = run_tool("zpChk", {"-p", "-d", "a.dod"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Dod check finished"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No errors found"), std::string::npos) << r.out;
}

TEST_F(ZpChkDod, TreeCheckedAgainstItsDescription) {
    make_dod("a.dod", sound_description());
    // Exit code 2 goes with data or keys that contradict the description. Vertex 99, which the
    // description does not mention, is reported only with -u and leaves the code at 0.
    struct Case {
        std::vector<std::string> orders;
        bool age_as_text;
        int32_t extra;
        std::vector<std::string> args;
        int exit_code;
        std::string text;
    } cases[] = {
        {{"1001", "1002"}, false, 0, {}, 0, "No errors found"},
        {{"1001"}, true, 0, {}, 2, "data class does not match the description  person.age."},
        {{"x", "y"}, false, 0, {}, 2, "key class does not match the description  person.orders.K=x."},
        {{"1001"}, false, 99, {"-u"}, 0, "vertex not described  person.99."},
        {{"1001"}, false, 99, {}, 0, "No errors found"},
    };
    for (const Case& c : cases) {
        make_data("a.tre", c.orders, c.age_as_text, c.extra);
        std::vector<std::string> args{"-p"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-b", "a.tre", "a.dod"});
        const RunResult r = run_tool("zpChk", args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.text << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("with Dod file a.dod"), std::string::npos) << r.out;
    }
}

// The lambdas index sound_description: v[2] is name, v[3] age, v[4] orders, v[5] id. With
// v[4].next at 19 the chain runs 19, 20, 21, 19. With v[5].parent at 18, orders still leads to id,
// but id names person as its parent.
TEST_F(ZpChkDod, DamagedRecordsGiveTheirReports) {
    struct Case {
        std::function<void(std::vector<DodVertex>&)> damage;
        std::string text;
        int exit_code;
    } cases[] = {
        {[](auto& v) { v[3].type = 7; }, "bad vertex type  person.age.", 2},
        // A key of type text under an inner vertex whose parent is no key level.
        {[](auto& v) { v[2].flags = 0x01; }, "key vertex outside a key level  person.name.", 2},
        // A sibling chain that leads back to its start.
        {[](auto& v) { v[4].next = 19; }, "vertex number repeats", 2},
        {[](auto& v) { v[4].first = 0; }, "index without a first child", 0},
        {[](auto& v) { v[5].parent = 18; }, "sibling with another parent", 2},
    };
    for (const Case& c : cases) {
        // A new description for each case, so that the damages do not add up.
        auto vs = sound_description();
        c.damage(vs);
        make_dod("bad.dod", vs);
        const RunResult r = run_tool("zpChk", {"-p", "-d", "bad.dod"});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.text << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
        // The next case writes its description under the same name and begins without the old
        // file.
        std::filesystem::remove("bad.dod");
    }
}

TEST_F(ZpChkDod, FileWithoutTheSectionsCannotBeEntered) {
    // The tree is intact but has no description sections to enter, and that gives the same message
    // as a Dod file that cannot be opened.
    make_flat_tree("plain.tre", 50);
    const RunResult r = run_tool("zpChk", {"-p", "-d", "plain.tre"});
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.out.find("The Dod file can't be opened"), std::string::npos) << r.out;
}

}  // namespace
