// Long texts through the exported q7ld functions: building, reading,
// searching, cutting and freeing, with the pool's count back at its start.
#include <cstring>
#include <string>
#include <vector>

#include "ld_text.h"
#include "access_fixture.h"

namespace {

using access_test::AccessTest;

// Returns "<bad>" when q7ldttxt returns null, so a refused text shows up as a readable mismatch
// instead of a crash. Expected texts must fit in 1023 characters, or the comparison sees a cut
// one.
std::string text_of(const LD_TEXT* ld) {
    char buf[1024];
    return q7ldttxt(ld, buf, sizeof buf) ? std::string(buf) : std::string("<bad>");
}

std::string line_of(const LD_TEXT* line) {
    char buf[512];
    return q7ldtstr(line, buf, sizeof buf) ? std::string(buf) : std::string("<bad>");
}

class LdText : public AccessTest {
protected:
    void TearDown() override {
        // Each test has to free what it built, since the count must be zero before the base class
        // tears down.
        EXPECT_EQ(pool_used(), 0u) << "chunks left in the pool";
        // Restores the default source even when a test stopped early at an ASSERT, so a limited
        // source cannot leak into the next test.
        zepa::ld_set_chunk_source(nullptr);
        AccessTest::TearDown();
    }
};

TEST_F(LdText, LinesUseOneChunkPer39Characters) {
    struct Case {
        size_t length;
        // The length divided by 39, rounded up, but at least 1: 78 gives 2, 79 gives 3, and the
        // empty line still occupies a chunk.
        size_t chunks;
    } cases[] = {{0, 1}, {1, 1}, {39, 1}, {40, 2}, {78, 2}, {79, 3}, {300, 8}};
    for (const Case& c : cases) {
        std::string s(c.length, 'x');
        // The letters repeat every 26 characters while chunks hold 39, so neighbouring chunks
        // start at different letters and a swapped or repeated chunk changes the text.
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
        LD_TEXT* line = q7ldfstr(s.c_str(), nullptr);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(pool_used(), c.chunks) << c.length;
        EXPECT_EQ(q7ldlen(line), static_cast<int>(c.length));
        EXPECT_EQ(line_of(line), s);
        EXPECT_EQ(q7ldtxtdl(line), nullptr);
    }
}

TEST_F(LdText, SettingALineReusesItsChunksAndGivesBackTheSurplus) {
    // 100 characters take 39 + 39 + 22, hence 3 chunks; the five characters of "short" need one,
    // so two go back to the pool.
    LD_TEXT* line = q7ldfstr(std::string(100, 'a').c_str(), nullptr);
    ASSERT_EQ(pool_used(), 3u);
    // A line ends at the first newline, so "ignored" is dropped. The returned pointer is the one
    // passed in, which keeps the caller's pointer valid.
    EXPECT_EQ(q7ldfstr("short\nignored", line), line);
    EXPECT_EQ(pool_used(), 1u);
    EXPECT_EQ(line_of(line), "short");
    EXPECT_EQ(q7ldfstr(nullptr, line), line);  // a null text changes nothing
    EXPECT_EQ(line_of(line), "short");
    q7ldtxtdl(line);
}

TEST_F(LdText, CopiesAreBoundedBySize) {
    LD_TEXT* line = q7ldfstr("abcdefghijklmnopqrstuvwxyz0123", nullptr);
    char out[16];
    std::memset(out, '#', sizeof out);
    // Size 10 allows nine characters and the NUL at out[9], so out[10] must keep its '#'.
    q7ldtstr(line, out, 10);
    EXPECT_STREQ(out, "abcdefghi");
    EXPECT_EQ(out[10], '#');
    out[0] = '#';
    q7ldtstr(line, out, 0);  // nothing written
    EXPECT_EQ(out[0], '#');
    // A null line is not an error here: it reads as an empty string, whereas size 0 leaves the
    // buffer alone.
    q7ldtstr(nullptr, out, 5);
    EXPECT_STREQ(out, "");
    q7ldtxtdl(line);
}

TEST_F(LdText, WholeTextsSplitAndJoinAtNewlines) {
    LD_TEXT* ld = q7ldftxt("first\nsecond line\n", nullptr);
    ASSERT_NE(ld, nullptr);
    EXPECT_EQ(q7ldltxt(ld), 3);
    EXPECT_EQ(line_of(q7ldFindString(ld, 3)), "");  // a final '\n' gives an empty last line
    EXPECT_EQ(text_of(ld), "first\nsecond line\n");
    // Line numbers start at 1; 0 gives the line passed in, and a number past the end gives null.
    EXPECT_EQ(q7ldFindString(ld, 0), ld);
    EXPECT_EQ(q7ldFindString(ld, 4), nullptr);
    // Rebuilding in place gives back the lines that followed.
    EXPECT_EQ(q7ldftxt("only", ld), ld);
    EXPECT_EQ(q7ldltxt(ld), 1);
    EXPECT_EQ(pool_used(), 1u);
    char small[8];
    LD_TEXT* two = q7ldftxt("abcd\nefgh", nullptr);
    // The newline counts as a character: "abcd", '\n' and "ef" make seven, and the NUL fills the
    // eighth byte.
    q7ldttxt(two, small, sizeof small);
    EXPECT_STREQ(small, "abcd\nef");
    q7ldtxtdl(two);
    q7ldtxtdl(ld);
}

TEST_F(LdText, AddModes) {
    struct Case {
        int mode;
        const char* text;
        int start_line;        // the line of "one\ntwo\nthree" passed as ld
        int result_line;       // line number of the result in the new text (0: null)
        const char* expected;  // the whole text afterwards
    } cases[] = {
        {'a', "new", 1, 1, "one\nnew\ntwo\nthree"},
        {'b', "new", 3, 1, "new\none\ntwo\nthree"},
        {'n', "new", 2, 3, "one\ntwo\nthree\nnew"},
        {'c', "+x", 2, 2, "one\ntwo+x\nthree"},
        {'l', "+x", 1, 1, "one\ntwo\nthree+x"},
        {'c', "+x\ny", 1, 1, "one+x\ntwoy\nthree"},
        {'l', "+x\ny\nz", 1, 1, "one\ntwo\nthree+x\ny\nz"},
        {'a', "p\nq", 1, 1, "one\np\nq\ntwo\nthree"},
        {'z', "new", 1, 0, "one\ntwo\nthree"},
    };
    for (const Case& c : cases) {
        LD_TEXT* first = q7ldftxt("one\ntwo\nthree", nullptr);
        LD_TEXT* ld = q7ldFindString(first, c.start_line);
        LD_TEXT* r = q7ldadd(c.mode, ld, c.text);
        // The inserted line is the new head. Without this step the comparison and the final free
        // would start at "one" and miss it.
        if (c.mode == 'b') first = r;
        EXPECT_EQ(text_of(first), c.expected) << static_cast<char>(c.mode) << " " << c.text;
        if (c.result_line == 0) { EXPECT_EQ(r, nullptr); }
        else { EXPECT_EQ(r, c.mode == 'b' ? first : ld) << static_cast<char>(c.mode); }
        q7ldtxtdl(first);
    }
    // A null ld makes a new text, while a null text leaves the given line as it is and returns it.
    LD_TEXT* fresh = q7ldadd('c', nullptr, "made");
    EXPECT_EQ(text_of(fresh), "made");
    EXPECT_EQ(q7ldadd('c', fresh, nullptr), fresh);
    q7ldtxtdl(fresh);
}

TEST_F(LdText, AppendingFillsTheLastChunkThenAddsChunks) {
    // The 30 characters leave room for 9 in the first chunk; the other 11 of the 20 added go into
    // a second one.
    LD_TEXT* line = q7ldfstr(std::string(30, 'a').c_str(), nullptr);
    q7ldadd('c', line, std::string(20, 'b').c_str());
    EXPECT_EQ(pool_used(), 2u);
    EXPECT_EQ(q7ldlen(line), 50);
    EXPECT_EQ(line_of(line), std::string(30, 'a') + std::string(20, 'b'));
    q7ldtxtdl(line);
}

TEST_F(LdText, LineCopies) {
    LD_TEXT* src = q7ldfstr(std::string(90, 'q').c_str(), nullptr);
    LD_TEXT* dst = q7ldfstr("old text that goes", nullptr);
    EXPECT_EQ(q7ldlcpy(src, dst), dst);
    EXPECT_EQ(line_of(dst), std::string(90, 'q'));
    EXPECT_EQ(q7ldlcpy(nullptr, dst), dst);
    LD_TEXT* copy = zepa::ld_copy_line(src);
    EXPECT_EQ(line_of(copy), std::string(90, 'q'));
    // A plain string holder of the caller is read through its text pointer.
    char words[] = "from a string";
    // A holder has size 0 and a text pointer to memory of the caller. It can be copied from, has
    // length 0 and is refused as a target without a message box. It lives on the stack, so it is
    // not freed with the others.
    LD_TEXT holder{};
    holder.text = words;
    holder.size = 0;
    EXPECT_EQ(q7ldlcpy(&holder, dst), dst);
    EXPECT_EQ(line_of(dst), "from a string");
    EXPECT_EQ(q7ldlen(&holder), 0);
    EXPECT_EQ(q7ldfstr("x", &holder), nullptr);  // a string holder is no chunk to build on
    EXPECT_EQ(ui_.count("box"), 0);
    q7ldtxtdl(src);
    q7ldtxtdl(dst);
    q7ldtxtdl(copy);
}

TEST_F(LdText, DeletingALineRelinksTheText) {
    LD_TEXT* head = q7ldftxt("a\nb\nc", nullptr);
    LD_TEXT* b = q7ldFindString(head, 2);
    LD_TEXT* c = q7ldFindString(head, 3);
    // Mode 'r' also releases the line, so b must not be used afterwards; the result is the line
    // that followed it.
    EXPECT_EQ(zepa::ld_delete_line(&head, b, 'r'), c);
    EXPECT_EQ(text_of(head), "a\nc");
    LD_TEXT* a = head;
    // The head is passed by address because removing the first line moves it on to "c". Mode 'k'
    // leaves the removed line with the caller, who frees it separately.
    zepa::ld_delete_line(&head, a, 'k');  // unlinked only
    EXPECT_EQ(text_of(head), "c");
    q7ldtxtdl(a);
    q7ldtxtdl(head);
}

TEST_F(LdText, BadChunksAreReportedAndLeftAlone) {
    LD_TEXT bad{};
    // Neither a chunk taken from the pool nor a string holder with size 0. The six calls below
    // must each refuse it, report it once and leave its bytes untouched.
    bad.size = 7;
    bad.text = bad.buf;
    std::memcpy(bad.buf, "keep", 5);
    char out[8] = "same";
    EXPECT_EQ(q7ldlen(&bad), -1);
    EXPECT_EQ(q7ldltxt(&bad), -1);
    EXPECT_EQ(q7ldfstr("x", &bad), nullptr);
    EXPECT_EQ(q7ldadd('c', &bad, "x"), nullptr);
    EXPECT_EQ(q7ldtstr(&bad, out, sizeof out), nullptr);
    EXPECT_EQ(q7ldtxtdl(&bad), nullptr);
    EXPECT_STREQ(bad.buf, "keep");
    EXPECT_EQ(bad.size, 7);
    EXPECT_EQ(ui_.count("box"), 6);  // the display-mode fatal message, once per call
    EXPECT_NE(ui_.printed("DEBUG").find("Message #13 file 'q7upm'"), std::string::npos);
}

TEST_F(LdText, MessagesAppendAsLines) {
    // Without a message library every text reads as its number and file.
    LD_TEXT* ld = zepa::msg_get_ld('f', "q7conv", 5, nullptr);
    ASSERT_NE(ld, nullptr);
    // Passing the existing text adds the message as a further line and returns the same head; the
    // null above started a new text.
    EXPECT_EQ(zepa::msg_get_ld('f', "q7conv", 6, ld), ld);
    EXPECT_EQ(text_of(ld), "Message #5 file 'q7conv'\nMessage #6 file 'q7conv'");
    q7ldtxtdl(ld);
}

// A chunk source that runs dry after `budget_left` chunks.
int budget_left = 0;
void* limited_source(const char* tag) {
    if (budget_left <= 0) return nullptr;
    --budget_left;
    // Chunks still come from the real pool, so pool_used() also sees those taken before the source
    // ran dry.
    return zepa::pool_get(zepa::pool_tv(), tag);
}

TEST_F(LdText, ADryPoolChangesNothing) {
    LD_TEXT* line = q7ldfstr("before", nullptr);
    LD_TEXT* long_line = q7ldfstr(std::string(100, 'y').c_str(), nullptr);
    LD_TEXT* whole = q7ldftxt("a\nb", nullptr);
    // The count is 6 here: one chunk for line, three for long_line and two for whole.
    const size_t before = pool_used();
    zepa::ld_set_chunk_source(limited_source);
    budget_left = 1;
    // 100 characters need three chunks and line owns one, so the budget of 1 fails halfway
    // through; the old text must survive that.
    EXPECT_EQ(q7ldfstr(std::string(100, 'x').c_str(), line), nullptr);  // needs 2 more
    EXPECT_EQ(line_of(line), "before");
    budget_left = 1;
    EXPECT_EQ(q7ldadd('c', line, std::string(100, 'x').c_str()), nullptr);
    EXPECT_EQ(line_of(line), "before");
    budget_left = 1;
    EXPECT_EQ(q7ldlcpy(long_line, line), nullptr);  // needs 2 more
    EXPECT_EQ(line_of(line), "before");
    budget_left = 0;
    EXPECT_EQ(q7ldadd('n', line, "new"), nullptr);
    EXPECT_EQ(q7ldltxt(line), 1);
    // Each failed call that got its one chunk must have handed it back, otherwise the count would
    // be above its start.
    EXPECT_EQ(pool_used(), before);
    // q7ldftxt gives everything back on failure, its argument included.
    budget_left = 1;
    EXPECT_EQ(q7ldftxt("1\n2\n3", whole), nullptr);
    // The two chunks of whole are gone as well, so whole must not be used or freed after this
    // call.
    EXPECT_EQ(pool_used(), before - 2);
    zepa::ld_set_chunk_source(nullptr);
    q7ldtxtdl(line);
    q7ldtxtdl(long_line);
}

}  // namespace
