// The checked formatter: which message formats it accepts with which
// arguments, and what it writes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "msg_format.h"

namespace {

using zepa::fmt_message;

// Arguments are taken by value, so string literals arrive as const char pointers. A negative
// result becomes "<refused>", which keeps a refusal apart from a format that yields an empty text.
template <class... A>
std::string fmt(const char* format, A... args) {
    char out[128];
    const int n = fmt_message(out, sizeof out, format, args...);
    return n < 0 ? "<refused>" : std::string(out);
}

TEST(MsgFormat, AcceptedConversions) {
    EXPECT_EQ(fmt("no conversions"), "no conversions");
    EXPECT_EQ(fmt("100%% sure"), "100% sure");
    EXPECT_EQ(fmt("%d|%i|%5d|%-5d|%05d|%+d", 1, 2, 3, 4, 5, 6), "1|2|    3|4    |00005|+6");
    EXPECT_EQ(fmt("%c%c", 'o', static_cast<unsigned char>('k')), "ok");
    EXPECT_EQ(fmt("%ld %li", 1234567890123L, 7), "1234567890123 7");
    EXPECT_EQ(fmt("%u %x %X %o %#x", 10u, 255, 255u, 8, 255), "10 ff FF 10 0xff");
    // The sixteen f digits for -1L, like the 13-digit number above, need a 64-bit long. The int
    // 171 is accepted for %lX, while a long for %d is refused in the next test.
    EXPECT_EQ(fmt("%lu %lx %lX", 5UL, -1L, 171), "5 ffffffffffffffff AB");
    EXPECT_EQ(fmt("[%s] [%-6s] [%.2s] [%s]", "a", "bc", "xyz", static_cast<const char*>(nullptr)),
              "[a] [bc    ] [xy] [(null)]");
    EXPECT_EQ(fmt("%.2f %e %g %G %8.3f", 1.5, 1.0, 0.5, 2.0, 3.14159), "1.50 1.000000e+00 0.5 2 " "   3.142");
    EXPECT_EQ(fmt("%d%%", static_cast<short>(-3)), "-3%");
    int x = 0;
    // How a pointer prints depends on the C library, so only its acceptance is checked.
    EXPECT_NE(fmt("%p", static_cast<void*>(&x)), "<refused>");
}

// Apart from the plain type and count mismatches, many cases pass an argument that printf itself
// would accept, such as 1LL for %lld. They show that the formatter takes a narrower set of
// conversions than printf. The check also goes one way for signs: 5u is refused for %d, though an
// int is accepted for %x.
TEST(MsgFormat, RefusedFormats) {
    int x = 0;
    struct Case {
        const char* why;
        std::string result;
    } cases[] = {
        {"%n", fmt("ab%n", &x)},
        {"star width", fmt("%*d", 3, 4)},
        {"star precision", fmt("%.*s", 2, "abc")},
        {"string for %d", fmt("%d", "text")},
        {"int for %s", fmt("%s", 5)},
        {"double for %d", fmt("%d", 1.0)},
        {"int for %f", fmt("%f", 1)},
        {"long for %d", fmt("%d", 5L)},
        {"unsigned for %d", fmt("%d", 5u)},
        {"too few", fmt("%d %d", 1)},
        {"too many", fmt("%d", 1, 2)},
        {"args without conversions", fmt("plain", 1)},
        {"lone percent at the end", fmt("50%")},
        {"hh modifier", fmt("%hhd", 1)},
        {"h modifier", fmt("%hd", 1)},
        {"ll modifier", fmt("%lld", 1LL)},
        {"z modifier", fmt("%zu", size_t{1})},
        {"lf", fmt("%lf", 1.0)},
        {"ls", fmt("%ls", "a")},
        {"%a", fmt("%a", 1.0)},
        {"unknown letter", fmt("%y", 1)},
        {"positional", fmt("%1$d", 1)},
        {"huge width", fmt("%99999d", 1)},
        {"huge precision", fmt("%.99999f", 1.0)},
        {"# with d", fmt("%#d", 1)},
        {"0 with s", fmt("%05s", "a")},
        {"precision with c", fmt("%.2c", 'a')},
        {"null format", fmt(static_cast<const char*>(nullptr))},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, "<refused>") << c.why;
}

// The result is the length of the full text, so a caller sees a cut when it is not less than the
// buffer size. "abcdef-12345" has 12 characters, of which 7 and the NUL fit into 8 bytes. A null
// buffer of size 0 only measures.
TEST(MsgFormat, CutsLikeSnprintfAndReportsTheFullLength) {
    char out[8];
    EXPECT_EQ(fmt_message(out, sizeof out, "%s-%d", "abcdef", 12345), 12);
    EXPECT_STREQ(out, "abcdef-");
    EXPECT_EQ(fmt_message(out, sizeof out, "%20d", 1), 20);
    EXPECT_STREQ(out, "       ");
    char one[1] = {'x'};
    EXPECT_EQ(fmt_message(one, 1, "abc"), 3);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(fmt_message(nullptr, 0, "%d", 42), 2);
    // A refused format leaves an empty text.
    std::strcpy(out, "old");
    EXPECT_EQ(fmt_message(out, sizeof out, "%n"), -1);
    EXPECT_STREQ(out, "");
}

// The full length is 1000 + 2 = 1002. The 300 bytes take 299 characters and the NUL: the '<' and
// 298 of the q's, with the closing '>' lost.
TEST(MsgFormat, LongStringArgumentIsCutSafely) {
    const std::string big(1000, 'q');
    char out[300];
    EXPECT_EQ(fmt_message(out, sizeof out, "<%s>", big.c_str()), 1002);
    EXPECT_EQ(std::string(out), "<" + big.substr(0, 298));
}

}  // namespace
