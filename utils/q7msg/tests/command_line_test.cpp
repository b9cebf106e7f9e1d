// The command line: usage, options, missing or surplus file arguments, and
// the Russian console texts.
#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace {

const std::string kBanner = "q7msg version 2.3\n";
const std::string kUsageHead = "Syntax:\n  q7msg c[C] [-r|-e] srcfile[.msg] [msgfile] -- compile messages\n";
const std::string kFailed = "*** There were errors ***\n";

TEST_F(Q7msgCli, UsageAndBadCommandLines) {
    RunResult r = q7msg({});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out.rfind(kBanner + "\n" + kUsageHead, 0), 0u) << r.out;
    r = q7msg({"-n"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out.rfind(kUsageHead, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("    C -- .mh Comments language: e-english; r-russian; a-all\n"), std::string::npos);

    const struct {
        std::vector<std::string> args;
        bool before_banner;  // reported while reading the arguments
    } bad[] = {
        {{"-x", "c", "f"}, true},
        {{"c", "f", "-q"}, true},
        {{"g", "-d"}, true},
        {{"g", "-d", "1/2/2003 4:5"}, true},
        {{"c"}, false},
        {{"l", "lib", "extra"}, false},
        {{"a", "lib"}, false},
        {{"d", "lib"}, false},
        {{"g", "lib", "extra"}, false},
        {{"z", "lib"}, false},
    };
    for (const auto& c : bad) {
        r = q7msg(c.args);
        EXPECT_EQ(r.rc, 4) << c.args[0];
        const std::string expect = "\nError: Bad command line\n" + kUsageHead;
        EXPECT_EQ(r.out.find(expect), c.before_banner ? 0u : kBanner.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - kFailed.size()), kFailed);
    }
}

TEST_F(Q7msgCli, OptionsAfterTheThirdArgumentAreFiles) {
    put("-n", "");  // a message file named like an option
    const RunResult r = q7msg({"a", "lib", "x.me", "-n"});
    EXPECT_EQ(r.rc, 6);
    EXPECT_EQ(r.out.find(kBanner), 0u);  // -n was not read as an option
}

TEST_F(Q7msgCli, RussianConsoleTexts) {
    const RunResult r = q7msg({"-r", "c", "nothere"});
    EXPECT_EQ(r.rc, 6);
    // "q7msg версия 2.3", "Ошибка: Нельзя открыть файл: " and "Были ошибки" in code page 866.
    EXPECT_EQ(r.out,
              "q7msg \xa2\xa5\xe0\xe1\xa8\xef 2.3\nnothere.msg:\n\n\x8e\xe8\xa8\xa1\xaa\xa0: "
              "\x8d\xa5\xab\xec\xa7\xef \xae\xe2\xaa\xe0\xeb\xe2\xec \xe4\xa0\xa9\xab: nothere.msg\n"
              "*** \x81\xeb\xab\xa8 \xae\xe8\xa8\xa1\xaa\xa8 ***\n");
}

}  // namespace
