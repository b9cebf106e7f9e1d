// The viewer through view_file with its hooks: a file in memory, keys from a
// script, and the screen read from the console's cells after every key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mem_terminal.h"
#include "temp_dir.h"
#include "view_file.h"

namespace zepa {
namespace {

using testing::ConsoleTest;

// Checks the viewer by what a run leaves on the screen, in the print record and in its result.
// SetUp puts the hooks into the settings, a test adjusts s and h, and view() runs the viewer until
// the key script is used up, when script_key answers Esc. As script_key stores the screen before
// it answers, h.screens[i] is the screen after i keys, and the tests index it that way. The hooks
// share h, so reads and seeks work on one file position. Row 24 is the status row, below the text
// rows.
constexpr int kEsc = 0x011B, kUp = 0x4800, kDown = 0x5000, kPgUp = 0x4900, kPgDn = 0x5100;
constexpr int kCtrlPgUp = 0x8400, kCtrlPgDn = 0x7600, kCtrlF = 0x2106, kAltN = 0x3100, kCtrlN = 0x310E;
constexpr int kCtrlL = 0x260C, kCtrlP = 0x1910, kEnter = 0x1C0D;

// The file, the keys and what was seen: module state, as the hooks are plain
// functions.
struct Harness {
    std::string file;
    // Shared by mem_read and mem_seek. Neither mem_open nor view() rewinds it, so a second run in
    // one test starts at the old offset until the viewer seeks.
    int64_t pos = 0;
    // The end of the read must lie beyond this value: with 20000, a read of 4096 bytes at 16384
    // ends at 20480 and fails. A negative value turns failures off.
    int64_t fail_at = -1;  // a read that reaches this offset fails
    int fail_code = -5;
    int closes = 0;
    std::vector<int> keys;
    size_t next_key = 0;
    std::vector<std::vector<std::string>> screens;  // before every key
    std::string printed;
    int print_opens = 0;
    int print_result = 0;  // what op 0 answers
    std::vector<int> print_closes;
} h;

// The handle is a fixed 7, and the other hooks ignore the handle they are given.
int mem_open(const char* name, int) { return std::strcmp(name, "missing") == 0 ? -102 : 7; }
int mem_close(int) {
    ++h.closes;
    return 0;
}
int mem_read(int, void* buf, int size) {
    // A read near the end is cut short and one at the end gives 0, which is how the viewer learns
    // where the file stops.
    int64_t n = std::min<int64_t>(size, static_cast<int64_t>(h.file.size()) - h.pos);
    // mem_seek does not limit the offset, so a position past the end makes n negative; as a size_t
    // it would become a huge length for memcpy.
    if (n < 0) n = 0;
    // Checked before the copy, so a failed read leaves both the buffer and the position as they
    // were.
    if (h.fail_at >= 0 && h.pos + n > h.fail_at) return h.fail_code;
    std::memcpy(buf, h.file.data() + h.pos, static_cast<size_t>(n));
    h.pos += n;
    return static_cast<int>(n);
}
int64_t mem_seek(int, int64_t off, int origin) {
    // Origin 2 counts from the end of the file; other origins are taken as an absolute offset, so
    // a relative seek is not modelled.
    h.pos = origin == 2 ? static_cast<int64_t>(h.file.size()) + off : off;
    return h.pos;
}
std::vector<std::string> screen_rows() {
    std::vector<std::string> rows;
    for (int r = 0; r < con_rows(); ++r) {
        // A cell is two bytes, the character and then its attribute, hence the factor 2 here and
        // the even index below.
        const uint8_t* c = con_screen_cells() + r * con_cols() * 2;
        std::string s;
        for (int i = 0; i < con_cols(); ++i) s += static_cast<char>(c[i * 2]);
        // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row
        // is erased and compares equal to "".
        s.erase(s.find_last_not_of(' ') + 1);
        rows.push_back(s);
    }
    return rows;
}
// The closing Esc request stores a screen as well, so a run that uses up n keys leaves n + 1
// screens.
int script_key() {
    h.screens.push_back(screen_rows());
    return h.next_key < h.keys.size() ? h.keys[h.next_key++] : kEsc;
}
// Op 0 starts a job, op 1 brings one byte, and other values are kept as the way the job was
// closed.
int record_print(int op, int byte) {
    if (op == 0) {
        ++h.print_opens;
        return h.print_result;
    }
    if (op == 1) h.printed += static_cast<char>(byte);
    else h.print_closes.push_back(op);
    return 0;
}

class ViewFile : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        // h outlives a test, so without this the counters, failures and position of the test
        // before would leak into the next one.
        h = Harness{};
        s = VIEW_SETTINGS{};
        s.open = mem_open;
        s.close = mem_close;
        s.read = mem_read;
        s.seek = mem_seek;
        s.key = script_key;
        s.print = record_print;
        s.title_attr = 0;
        s.buffer_size = 4096;  // the smallest: small fixtures cross many buffer halves
        s.max_line = 255;
        // The language is global state too; one test switches it to 'R', and the English status
        // texts expected elsewhere depend on this reset.
        view_set_language('E');
    }
    // Clears what one run records, but leaves closes, print_opens, print_result and the failure
    // settings alone, so a test can set a failure beforehand or count over several runs.
    int view(const std::string& file, std::vector<int> keys = {}) {
        h.file = file;
        h.keys = std::move(keys);
        h.next_key = 0;
        h.screens.clear();
        h.printed.clear();
        h.print_closes.clear();
        // Handed over for each run, so a change a test makes to s between two runs takes effect in
        // the second.
        view_settings(&s, 1);
        return view_file("mem.txt", nullptr);
    }
    // The text rows of a screen (the status row is the last).
    static std::vector<std::string> text_of(const std::vector<std::string>& screen) {
        return {screen.begin(), screen.end() - 1};
    }
    VIEW_SETTINGS s;
};

// Lines start with their number from 0 in five digits, which lets row_number tell which line a row
// shows. With a filler seed, 0 to 69 letters follow, so line lengths vary and line starts fall at
// uneven offsets.
std::string numbered(int n, const char* eol, int filler_seed = 0) {
    // A fixed seed gives the same file on every run, so a failure can be repeated.
    std::mt19937 rng(static_cast<unsigned>(filler_seed));
    std::string out;
    char head[16];
    for (int i = 0; i < n; ++i) {
        std::snprintf(head, sizeof head, "%05d", i);
        out += head;
        if (filler_seed) out += std::string(rng() % 70, static_cast<char>('a' + i % 26));
        out += eol;
    }
    return out;
}

// The number at the start of a row, or -1 for a row without one.
int row_number(const std::string& row) {
    // The cast matters: isdigit is undefined for negative values, and a code page 866 byte above
    // 7F may be negative as a plain char.
    return row.size() >= 5 && std::isdigit(static_cast<unsigned char>(row[0])) ? std::stoi(row.substr(0, 5)) : -1;
}

TEST_F(ViewFile, EveryLineEndConventionGivesTheSameRows) {
    // With show_once the viewer draws and returns without asking for a key, so h.screens stays
    // empty and the rows are read from the screen afterwards.
    s.show_once = 1;
    std::vector<std::string> first;
    for (const char* eol : {"\r\n", "\n", "\n\r", "\r"}) {
        std::string text = std::string("alpha") + eol + eol + "\tgamma" + eol + "delta";
        ASSERT_EQ(view(text), 0);
        std::vector<std::string> rows = text_of(screen_rows());
        EXPECT_EQ(rows[0], "alpha");
        EXPECT_EQ(rows[1], "") << "two line ends in a row leave an empty line";
        EXPECT_EQ(rows[2], "        gamma") << "a tab reaches the next multiple of 8";
        EXPECT_EQ(rows[3], "delta");
        EXPECT_EQ(rows[4], "");
        // The rows of the first convention become the reference that the later ones must equal.
        if (first.empty()) first = rows;
        EXPECT_EQ(rows, first);
    }
}

TEST_F(ViewFile, ALineLongerThanTheMaximumGoesOnAsALineOfItsOwn) {
    s.show_once = 1;
    s.max_line = 20;
    std::string exact(20, 'x');
    // 45 bytes at a maximum of 20 give rows of 20, 20 and 5. The line of exactly 20 must not leave
    // an empty row behind when its line end follows.
    ASSERT_EQ(view(std::string(45, 'a') + "\n" + exact + "\nnext\n"), 0);
    auto rows = screen_rows();
    EXPECT_EQ(rows[0], std::string(20, 'a'));
    EXPECT_EQ(rows[1], std::string(20, 'a'));
    EXPECT_EQ(rows[2], std::string(5, 'a'));
    EXPECT_EQ(rows[3], exact) << "a line of exactly the maximum stays one line";
    EXPECT_EQ(rows[4], "next");
}

// Random moves through a file of many buffer halves, against a model of the
// top line: every screen shows consecutive lines from the expected one.
TEST_F(ViewFile, PagingAndLinesThroughAFileOfManyBufferHalvesMatchTheModel) {
    s.cursor_mode = 0;
    const int n = 2000, rows = 24, max_top = n - rows;
    for (const char* eol : {"\r\n", "\n\r", "\r"}) {
        std::mt19937 rng(7);
        const int moves[] = {kUp, kDown, kPgUp, kPgDn, kCtrlPgUp, kCtrlPgDn};
        // expect starts with 0 for the screen shown before the first key; after that one entry is
        // added per key.
        std::vector<int> keys, expect{0};
        int top = 0;
        for (int i = 0; i < 300; ++i) {
            int k = i < 40 ? kPgDn : moves[rng() % 6];  // first run down, so that the end is reached by paging
            keys.push_back(k);
            if (k == kUp) top = std::max(top - 1, 0);
            if (k == kDown) top = std::min(top + 1, max_top);
            if (k == kPgUp) top = std::max(top - rows, 0);
            if (k == kPgDn) top = std::min(top + rows, max_top);
            if (k == kCtrlPgUp) top = 0;
            if (k == kCtrlPgDn) top = max_top;
            expect.push_back(top);
        }
        ASSERT_EQ(view(numbered(n, eol, 3), keys), 0);
        // 300 keys give 301 screens, the last one stored when the script is used up, and expect
        // has as many entries.
        ASSERT_EQ(h.screens.size(), expect.size() + 0) << eol;
        for (size_t i = 0; i < expect.size(); ++i) {
            const auto& scr = h.screens[i];
            for (int r = 0; r < rows; ++r)
                ASSERT_EQ(row_number(scr[static_cast<size_t>(r)]), expect[i] + r)
                    << "after key " << i << " row " << r << " eol " << int(eol[0]);
            char pos[32];
            // Without cursor mode the status row names the top line, counted from 1 while the line
            // numbers count from 0.
            std::snprintf(pos, sizeof pos, "Pos %d:1", expect[i] + 1);
            ASSERT_NE(scr[24].find(pos), std::string::npos) << scr[24];
        }
    }
}

TEST_F(ViewFile, CursorModeMovesTheCursorFirstWithoutItUpScrollsAtOnce) {
    std::string file = numbered(100, "\n");
    for (int cursor : {1, 0}) {
        s.cursor_mode = static_cast<uint8_t>(cursor);
        ASSERT_EQ(view(file, {kPgDn, kDown, kDown, kUp}), 0);
        const auto& after = h.screens.back();
        EXPECT_EQ(row_number(after[0]), cursor ? 24 : 25) << (cursor ? "the page stays" : "the page scrolls");
        EXPECT_NE(after[24].find("Pos 26:1"), std::string::npos) << after[24];
    }
}

TEST_F(ViewFile, PgUpOnTheFirstPageGoesToTheTopAndPgDnOnTheLastToTheEnd) {
    s.cursor_mode = 1;
    ASSERT_EQ(view(numbered(60, "\n"), {kDown, kDown, kPgUp, kCtrlPgDn, kUp, kPgDn}), 0);
    EXPECT_NE(h.screens[3][24].find("Pos 1:1"), std::string::npos) << "PgUp on the first page: top, row 1";
    EXPECT_NE(h.screens[4][24].find("Pos 60:1"), std::string::npos) << "Ctrl-PgDn: on the last line";
    EXPECT_EQ(row_number(h.screens[4][23]), 59);
    EXPECT_NE(h.screens[6][24].find("Pos 60:1"), std::string::npos) << "PgDn that moves nothing: the end";
}

TEST_F(ViewFile, AnEmptyFileShowsAllOfItAndItsSize) {
    // None of these keys may move anywhere or fail on a page without lines, and the loop looks at
    // the screen after each of them.
    ASSERT_EQ(view("", {kDown, kPgDn, kCtrlPgDn, kUp}), 0);
    for (const auto& scr : h.screens) {
        EXPECT_EQ(scr[0], "");
        EXPECT_NE(scr[24].find("0 bytes"), std::string::npos) << scr[24];
        EXPECT_EQ(scr[24].substr(scr[24].size() - 4), "100%") << scr[24];
    }
}

std::vector<int> typed(const std::string& text) {
    std::vector<int> keys;
    // c is unsigned so that a Cyrillic byte stays within the low byte; a negative char would set
    // all the higher bits of the key.
    for (unsigned char c : text) keys.push_back(0x1000 | c);  // scan codes do not matter to the box
    return keys;
}

TEST_F(ViewFile, SearchFindsTextAcrossTheBufferHalvesForwardsAndBackwards) {
    // The match spans offset 8192, the edge between two halves of 4096.
    std::string file;
    while (file.size() < 8188) file += "filler line\n";
    // The loop overshoots to 683 lines, 8196 bytes, and this cuts back to 682 lines and "fill".
    // The N then lies at offset 8190 and the match ends at 8195, across 8192.
    file.resize(8188, 'f');
    file += "x NeEdLe here\n";
    file += numbered(400, "\n");
    std::vector<int> keys{kCtrlF};
    for (int k : typed("needle")) keys.push_back(k);
    keys.push_back(kEnter);           // found forwards
    keys.push_back(kCtrlN);           // no second match: stays, beeps
    keys.push_back(kCtrlPgDn);
    keys.push_back(kAltN);            // backwards from the end: the same match
    s.cursor_mode = 1;
    s.case_sensitive = 0;
    ASSERT_EQ(view(file, keys), 0);
    size_t line = 8188 / 12 + 1;  // the 682 filler lines come first
    char pos[32];
    std::snprintf(pos, sizeof pos, "Pos %zu:", line);
    // Ctrl-F, six letters and Enter are eight keys, so screen 8 is the first one after the search.
    // "fill", x and a blank come before the match, which puts it in column 7.
    const auto& found = h.screens[8];
    EXPECT_NE(found[24].find(std::string(pos) + "7 "), std::string::npos) << found[24];
    EXPECT_NE(h.screens[9][24].find(std::string(pos) + "7 "), std::string::npos) << "not found: no move";
    EXPECT_NE(term.out.find('\a'), std::string::npos) << "not found: a beep";
    EXPECT_NE(h.screens[11][24].find(std::string(pos) + "7 "), std::string::npos) << h.screens[11][24];
}

TEST_F(ViewFile, TheFoundTextIsPaintedAndCaseFoldingCoversCyrillic) {
    s.cursor_mode = 0;
    // "ПРИВЕТ Ёж" in code page 866; searched as "привет ёж".
    std::string upper = "\x8F\x90\x88\x82\x85\x92 \xF0\xA6";
    // Folding cannot add one fixed distance here: 8F to AF is 20h, 90 to E0 is 50h, and F0 to F1
    // is 1. The text covers all three.
    std::string lower = "\xAF\xE0\xA8\xA2\xA5\xE2 \xF1\xA6";
    std::vector<int> keys{kCtrlF};
    for (int k : typed(lower)) keys.push_back(k);
    keys.push_back(kEnter);
    ASSERT_EQ(view("first\nabc " + upper + " end\n", keys), 0);
    ASSERT_EQ(h.screens.size(), keys.size() + 1);
    EXPECT_EQ(attr_at(1, 4), 0xE1) << "the match is painted";
    // The nine characters start at column 4, after "abc ", so column 12 is the last one painted.
    EXPECT_EQ(attr_at(1, 12), 0xE1);
    EXPECT_EQ(attr_at(1, 13), s.text_attr) << "and nothing after it";
    EXPECT_EQ(attr_at(1, 3), s.text_attr);
}

TEST_F(ViewFile, PrintingGivesExactlyTheMarkedLinesOrTheWholeFile) {
    s.cursor_mode = 1;
    std::string file = "l0\rl1\rl2\rl3\rl4\rl5\rl6\r";  // lone CR line ends: lines are the viewer's own
    ASSERT_EQ(view(file, {kDown, kDown, kCtrlL, kDown, kDown, kDown, kCtrlL, kCtrlP}), 0);
    EXPECT_EQ(h.printed, "l2\rl3\rl4\rl5\r");
    EXPECT_EQ(h.print_closes, std::vector<int>{-1});

    ASSERT_EQ(view(file, {kCtrlP}), 0);
    EXPECT_EQ(h.printed, file) << "without a block: the whole file, to its end";
}

TEST_F(ViewFile, APrintHookThatAlwaysAsksAgainIsStartedOnlyAFewTimes) {
    std::string file = numbered(5, "\n");
    // A start that is answered with 80 is tried again, so a limit on the tries is what lets this
    // run end at all; the viewer itself still returns 0.
    h.print_result = 80;
    h.file = file;
    h.keys = {kCtrlP};
    view_settings(&s, 1);
    ASSERT_EQ(view_file("mem.txt", nullptr), 0);
    EXPECT_EQ(h.print_opens, 4);
}

TEST(ViewPrintHook, AppendsToThePrinterFileNamedByQ7PRN) {
    testing::TempDir dir;
    std::string path = dir.file("printer.out");
    setenv("Q7PRN", path.c_str(), 1);
    // Two complete jobs, each opened, fed and closed; the second must add to the file and not
    // replace it.
    for (const char* text : {"ab\n", "cd\n"}) {
        ASSERT_EQ(view_print_hook(0, 0), 0);
        for (const char* p = text; *p; ++p) EXPECT_EQ(view_print_hook(1, *p), 0);
        EXPECT_EQ(view_print_hook(-1, 0), 0);
    }
    EXPECT_EQ(testing::TempDir::read(path), "ab\ncd\n");
    setenv("Q7PRN", dir.file("no/such/dir").c_str(), 1);
    EXPECT_LT(view_print_hook(0, 0), 0) << "a printer that cannot be opened gives up";
    // After a failed start no printer is open, so a byte is refused with a code of its own.
    EXPECT_EQ(view_print_hook(1, 'x'), -11);
    // The environment belongs to the whole process, and later tests would inherit the broken path.
    unsetenv("Q7PRN");
}

TEST_F(ViewFile, ErrorsEndTheViewerWithTheirCode) {
    view_settings(&s, 1);
    EXPECT_EQ(view_file("missing", nullptr), -102);

    s.width = 19;
    view_settings(&s, 1);
    EXPECT_EQ(view_file("mem.txt", nullptr), -1) << "a window narrower than 20 columns";
    // Put back so that the height alone is out of range in the next call.
    s.width = -1;
    s.height = 4;
    EXPECT_EQ(view(numbered(10, "\n")), -1) << "lower than 5 rows";
    s.height = -1;

    // 5000 lines of 6 bytes are 30,000 bytes, so the end of the file lies beyond the failing
    // offset.
    std::string big = numbered(5000, "\n");
    h.fail_at = 20000;
    EXPECT_EQ(view(big, {kCtrlPgDn}), -5) << "a read error ends the viewer with its code";
    h.fail_code = -777;
    EXPECT_EQ(view(big, {kCtrlPgDn}), -111) << "a result below -200 is a read error";
}

TEST_F(ViewFile, AnOpenHandleIsShownAsStarAndLeftOpen) {
    s.show_once = 1;
    h.file = "one\ntwo\n";
    view_settings(&s, 1);
    ASSERT_EQ(view_file_fd(7, nullptr), 0);
    EXPECT_EQ(h.closes, 0);
    EXPECT_EQ(screen_rows()[24].rfind("File: *", 0), 0u) << screen_rows()[24];
    ASSERT_EQ(view("x\n"), 0);
    // view() does not reset closes, so the 1 counts both runs: none for the handle, one for the
    // named file.
    EXPECT_EQ(h.closes, 1) << "a file opened by name is closed";
}

TEST_F(ViewFile, AWindowTallerThanABufferHalfOfLongLinesStillShowsWholeLines) {
    // 24 rows of 1,000-byte lines do not fit 4,096 bytes: the half grows.
    s.show_once = 1;
    // The lines are 1,000 bytes without their line end, so a maximum of 1024 keeps them from being
    // split.
    s.max_line = 1024;
    std::string file;
    for (int i = 0; i < 60; ++i) {
        char head[8];
        std::snprintf(head, sizeof head, "%05d", i);
        file += head + std::string(995, '-') + "\n";
    }
    ASSERT_EQ(view(file), 0);
    auto rows = screen_rows();
    for (int r = 0; r < 24; ++r) EXPECT_EQ(row_number(rows[static_cast<size_t>(r)]), r);
}

TEST_F(ViewFile, SidewaysWithFrozenColumnsAndTheEndOfTheLongestLine) {
    s.cursor_mode = 0;
    s.frozen_columns = 3;
    std::string letters;
    for (int i = 0; i < 200; ++i) letters += static_cast<char>('A' + i % 26);
    constexpr int kRight = 0x4D00, kCtrlRight = 0x7400, kEnd = 0x4F00, kHome = 0x4700;
    ASSERT_EQ(view(letters + "\nshort\n", {kRight, kCtrlRight, kEnd, kHome, 0x4D36 /* keypad 6 */}), 0);
    // A shift of 1 puts text column 4, E, at screen column 3. The shift of 11 after Ctrl-Right
    // puts column 14, O, there. End shifts by 121, so columns 195 to 199 stand at 74 to 78 with a
    // blank after them.
    EXPECT_EQ(h.screens[0][0].substr(0, 6), "ABCDEF");
    EXPECT_EQ(h.screens[1][0].substr(0, 6), "ABCEFG") << "three columns stay, the rest moves by one";
    EXPECT_EQ(h.screens[2][0].substr(0, 6), "ABCOPQ") << "Ctrl-Right: ten columns";
    EXPECT_EQ(h.screens[3][0].substr(74), "NOPQR") << "End: the longest line ends by the right edge";
    EXPECT_EQ(h.screens[4][0].substr(0, 6), "ABCDEF");
    EXPECT_EQ(h.screens[5][0].substr(0, 6), "ABCEFG") << "keypad 6 with Num Lock is Right";
}

TEST_F(ViewFile, TheFindBoxGivesBackTheScreenAndAHelpTooWideShowsNothing) {
    // A small window; the find box, centred on the screen, reaches past it.
    s.x = 30, s.y = 8, s.width = 24, s.height = 6;
    // A filled background makes any cell that is not given back visible.
    tv_fill_screen(0x07, '#');
    std::vector<std::string> before = screen_rows();
    ASSERT_EQ(view("one\ntwo\n", {kCtrlF, 'a', kEsc, 0x3B00, 'x'}), 0);
    // The box is on screen 1, stored when it asks for its first key; Esc then closes the box and
    // not the viewer.
    EXPECT_NE(h.screens[1][12].find("FIND:"), std::string::npos) << h.screens[1][12];
    std::vector<std::string> after = screen_rows();
    for (int r = 0; r < 25; ++r) {
        if (r >= 8 && r < 14) continue;  // the window itself
        EXPECT_EQ(after[static_cast<size_t>(r)], before[static_cast<size_t>(r)]) << r;
    }
    EXPECT_EQ(after[12].substr(0, 30), std::string(30, '#'));
    // The window covers columns 30 to 53, so on its own rows 30 cells to the left and 26 to the
    // right must be untouched.
    EXPECT_EQ(after[12].substr(54), std::string(26, '#'));
}

TEST_F(ViewFile, HelpAndStatusInTheChosenLanguage) {
    constexpr int kF1 = 0x3B00;
    for (int cursor : {0, 1}) {
        s.cursor_mode = static_cast<uint8_t>(cursor);
        ASSERT_EQ(view("text\n", {kF1, 'x'}), 0);
        std::string help;
        for (const auto& row : h.screens[1]) help += row + "\n";
        EXPECT_NE(help.find("Esc, Alt-X, Alt-Q          -- Exit"), std::string::npos) << help;
        // The help must name highlighting exactly when there is a cursor, as the marking key does
        // nothing without one.
        EXPECT_EQ(help.find("Highlighting") != std::string::npos, cursor == 1) << help;
        EXPECT_EQ(help.find("!"), std::string::npos) << "the mark is shown as a blank";
    }
    view_set_language('R');
    s.show_once = 1;
    ASSERT_EQ(view("text\n"), 0);
    std::string status = screen_rows()[24];
    EXPECT_EQ(status.rfind("\x94\xA0\xA9\xAB: mem.txt", 0), 0u) << "\"Файл\"";
    EXPECT_NE(status.find("\x8F\xAE\xA7 1:1"), std::string::npos) << "\"Поз\"";
    EXPECT_NE(status.find("5 \xE1\xA8\xAC\xA2."), std::string::npos) << "\"симв.\"";
}

}  // namespace
}  // namespace zepa
