// Win and Dos: the texts of a Tree file recoded between code pages 866 and
// 1251, the header's code page written last, refusals that change nothing.
#include "q7da_fixture.h"

namespace q7test {
namespace {

// Code page 866: М 0x8C, и 0xA8, р 0xE0, Д 0x84, а 0xA0, Ё 0xF0.
const std::string kMir866 = "\x8C\xA8\xE0";
const std::string kMir1251 = "\xCC\xE8\xF0";
const std::string kDa866 = "\x84\xA0";
const std::string kDa1251 = "\xC4\xE0";

// The sample tree with a Cyrillic key and value in block 3. The long data
// holds every byte value: the recoding must leave it alone.
DaImage cyrillic_tree(const std::string& extra_key = "") {
    DaImage img = sample_tree();
    Bytes run = cat({v_log_s("kappa", {1, 2, 3}), v_log_l("lambda", 300, 249), v_empty("omega"), v_text(kMir866, kDa866)});
    if (!extra_key.empty()) run = cat({run, v_empty(extra_key)});
    img.blocks[2].run = run;
    return img;
}

bool contains(const Bytes& hay, const std::string& needle) {
    const Bytes n(needle.begin(), needle.end());
    return std::search(hay.begin(), hay.end(), n.begin(), n.end()) != hay.end();
}

class RecodeTest : public Q7daTest {};

TEST_F(RecodeTest, RoundTripRestoresEveryByte) {
    cyrillic_tree().write(path("t.tre"));
    const Bytes original = read_file(path("t.tre"));

    RunResult r = q7da({"win", "t"});
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out, "\nOK\n");
    Bytes b = read_file(path("t.tre"));
    EXPECT_EQ(b[45], 1);
    EXPECT_TRUE(contains(b, kMir1251));
    EXPECT_TRUE(contains(b, kDa1251));
    EXPECT_FALSE(contains(b, kMir866));
    std::vector<std::string> expected = sample_listing();
    expected.push_back("1 " + kMir1251 + "=" + kDa1251);
    EXPECT_EQ(engine_listing("t.tre"), expected);
    EXPECT_EQ(files(), std::vector<std::string>{"t.tre"});

    r = q7da({"win", "t"});
    EXPECT_EQ(r.rc, 22);
    EXPECT_NE(r.out.find("\nq7da ERROR: Recoding not required. file: t.tre\n"), std::string::npos);

    ASSERT_EQ(q7da({"dos", "t"}).rc, 0);
    EXPECT_EQ(read_file(path("t.tre")), original);
}

TEST_F(RecodeTest, RefusesARecodingThatBreaksTheKeyOrder) {
    // Ё sorts after р in code page 866 but before every capital in 1251.
    cyrillic_tree("\xF0").write(path("t.tre"));
    const Bytes before = read_file(path("t.tre"));
    const RunResult r = q7da({"w", "t"});
    EXPECT_EQ(r.rc, 20);
    EXPECT_NE(r.out.find("\nq7da ERROR: Recoding would break the key order. file: t.tre\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(path("t.tre")), before);
    EXPECT_EQ(files(), std::vector<std::string>{"t.tre"});
}

struct RecodeCase {
    const char* name;
    std::function<void(DaImage&)> damage;
    int rc;
    const char* text;
};
void PrintTo(const RecodeCase& c, std::ostream* os) { *os << c.name; }

class RecodeRefusalTest : public Q7daTest, public ::testing::WithParamInterface<RecodeCase> {};

// A walk error in any block, found before anything is recoded, leaves the
// file exactly as it was: the code page in its header included.
TEST_P(RecodeRefusalTest, ChangesNothing) {
    DaImage img = cyrillic_tree();
    GetParam().damage(img);
    img.write(path("t.tre"));
    const Bytes before = read_file(path("t.tre"));
    const RunResult r = q7da({"win", "t"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.rc, GetParam().rc) << r.out;
    EXPECT_NE(r.out.find(GetParam().text), std::string::npos) << r.out;
    EXPECT_EQ(read_file(path("t.tre")), before);
    EXPECT_EQ(files(), std::vector<std::string>{"t.tre"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecodeRefusalTest,
    ::testing::Values(
        RecodeCase{"key_type", [](DaImage& i) { i.blocks[2].run = cat({i.blocks[2].run, v_char_long(1, 2)}); }, 101,
                   "\nERR: BAD key type -- 2"},
        RecodeCase{"data_type", [](DaImage& i) { i.blocks[2].run = cat({i.blocks[2].run, {0x39}, text("z")}); }, 102,
                   "\nERR: BAD data type -- 7"},
        RecodeCase{"skipped_end", [](DaImage& i) { i.blocks[2].end = 0x09; }, 103, "\nERR: SKIPPED END of LEVEL"},
        RecodeCase{"unexpected_end", [](DaImage& i) { i.blocks[2].run = cat({v_empty("a"), {0xB1}, v_empty("b")}); },
                   104, "\nERR: UNEXPECTED END of LEVEL"},
        RecodeCase{"subtree", [](DaImage& i) { i.blocks[2].run = cat({{0x89}, text("k"), u16le(900), v_empty("a")}); },
                   105, "\nERR: BAD subtree length - correct end"},
        RecodeCase{"old_header", [](DaImage& i) { i.blk0_size = 147; }, 19,
                   "\nq7da ERROR: Bad blk0 format, try to fix first. file: t.tre\n"},
        RecodeCase{"enciphered", [](DaImage& i) { i.flags = 0x01; }, 20,
                   "\nq7da ERROR: Encrypted file recoding is not supported. file: t.tre\n"}),
    [](const ::testing::TestParamInfo<RecodeCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace q7test
