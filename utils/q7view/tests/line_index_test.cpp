// Lines and the line index.
#include <gtest/gtest.h>

#include <string>

#include "line_index.h"

namespace zepa {
namespace {

// Checks the line scanner with a table of short byte strings and the line index with hand-picked
// offsets. Each ScanCase gives the bytes at hand, whether the file ends there, the length limit
// and the expected span. The index test keeps one object throughout, so its later checks rest on
// the crossings noted before them.
struct ScanCase {
    const char* name;
    std::string bytes;
    bool at_end;
    size_t max_len;
    bool decided;
    size_t length, next;
};

TEST(ScanLine, LineEndsPairsCutsAndUndecidedTails) {
    const ScanCase cases[] = {
        {"crlf", "ab\r\ncd", false, 80, true, 2, 4},
        {"lf", "ab\ncd", false, 80, true, 2, 3},
        {"lfcr", "ab\n\rcd", false, 80, true, 2, 4},
        {"lone cr", "ab\rcd", false, 80, true, 2, 3},
        {"cr cr is two ends", "ab\r\rcd", false, 80, true, 2, 3},
        {"lf lf is two ends", "ab\n\ncd", false, 80, true, 2, 3},
        {"empty line", "\r\nx", false, 80, true, 0, 2},
        {"cut at the maximum", "abcdefgh", false, 5, true, 5, 5},
        {"a line end right after the maximum ends that line", "abcde\r\nf", false, 5, true, 5, 7},
        {"last line without an end", "abc", true, 80, true, 3, 3},
        {"a CR at the edge waits for its partner", "ab\r", false, 80, false, 0, 0},
        {"a CR at the file's end is the end", "ab\r", true, 80, true, 2, 3},
        {"bytes run out before a line end", "abc", false, 80, false, 0, 0},
    };
    for (const ScanCase& c : cases) {
        LineSpan span{99, 99};
        bool ok = scan_line(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.at_end, c.max_len,
                            &span);
        EXPECT_EQ(ok, c.decided) << c.name;
        // An undecided scan promises nothing about the span, so the zeros in those rows are not
        // compared.
        if (ok && c.decided) {
            EXPECT_EQ(span.length, c.length) << c.name;
            EXPECT_EQ(span.next, c.next) << c.name;
        }
    }
}

TEST(LineIndex, KeepsTheFirstLineStartOfEveryChunkPassed) {
    LineIndex idx;
    idx.reset(0, 4096);
    EXPECT_EQ(idx.entries(), 1u) << "an empty file still has its one entry";
    EXPECT_EQ(idx.first_start(0), 0);

    // Three chunks start at 0, 4096 and 8192; the last is only partly filled. The reset also drops
    // the entries of the empty file above.
    idx.reset(10000, 4096);
    EXPECT_EQ(idx.entries(), 3u);
    EXPECT_EQ(idx.first_start(1), -1);
    idx.passed(4000, 4090);  // inside chunk 0: nothing to note
    EXPECT_EQ(idx.first_start(1), -1);
    // 4100 is 4 bytes into chunk 1, and first_start adds the chunk's base back.
    idx.passed(4090, 4100);
    EXPECT_EQ(idx.first_start(1), 4100);
    idx.passed(4100, 4200);
    idx.passed(4000, 4150);  // a later crossing never moves a known entry
    EXPECT_EQ(idx.first_start(1), 4100);
    // The stored offset is 0 here, which must not be confused with an unknown entry.
    idx.passed(8100, 8192);  // a line start exactly on the chunk's first byte
    EXPECT_EQ(idx.first_start(2), 8192);
    // Both offsets lie in chunk 2, so nothing is noted, and chunk 3 is outside the table, which
    // also reads as -1.
    idx.passed(9990, 10000);  // the file's end is no line start
    EXPECT_EQ(idx.first_start(3), -1);
}

}  // namespace
}  // namespace zepa
