// The user-interface back end: install and restore, msg_show, the fatal box
// and its Cancel, and the library default's unattended answers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture_ui.h"
#include "trace_sink.h"
#include "ui_backend.h"

namespace {

TEST(UiTest, InstallReturnsThePreviousAndNullRestoresTheDefault) {
    // The tables are compared by address, since ui() returns a reference to whichever table is
    // installed.
    const zepa::UiOps* before = &zepa::ui();
    {
        zepa::testing::CaptureUi outer;
        const zepa::UiOps* capture = &zepa::ui();
        EXPECT_NE(capture, before);
        {
            // Once this scope ends, "y" must reach outer, so the inner capture has to put back the
            // table it replaced.
            zepa::testing::CaptureUi inner;
            zepa::trc_print("DEBUG", "x");
            EXPECT_EQ(inner.count("print"), 1);
        }
        zepa::trc_print("DEBUG", "y");
        EXPECT_EQ(outer.printed("DEBUG"), "y");
        EXPECT_EQ(zepa::ui_install(nullptr), capture);
        EXPECT_EQ(&zepa::ui(), &zepa::ui_default_ops());
        // Undoes the null install, so outer's scope ends with its own table in place.
        zepa::ui_install(capture);
    }
    EXPECT_EQ(&zepa::ui(), before);
}

TEST(UiTest, TroubleWithFlagShowsAMessageAndOkGoesOn) {
    zepa::testing::CaptureUi ui;
    EXPECT_EQ(zepa::q7trouble(1, "note"), 0);
    ASSERT_EQ(ui.count("box"), 1);
    // The kind and colour letters joined: q7trouble passes 'a' and 'e' for any nonzero flag.
    EXPECT_EQ(ui.records[0].channel, "ae");
    EXPECT_EQ(ui.records[0].text, "note");
    EXPECT_EQ(zepa::msg_show("m", 'b', 'c'), 0);

    // Empties the records so that index 0 below is the fatal box.
    ui.clear();
    EXPECT_EQ(zepa::q7trouble(0, nullptr), 0);
    ASSERT_EQ(ui.count("fatal"), 1);
    EXPECT_EQ(ui.records[0].text, "q7trouble: MSG IS ABSENT");
}

TEST(UiDeathTest, FatalCancelEndsTheProcessWith255) {
    // This style runs the test binary afresh for the child instead of continuing in a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            zepa::testing::CaptureUi ui;
            ui.fatal_answer = 0;
            zepa::q7trouble(0, "broken");
            ::_exit(0);  // not reached
        },
        ::testing::ExitedWithCode(255), "");
}

TEST(UiTest, DefaultFatalBoxPrintsAndAnswersOk) {
    ::testing::internal::CaptureStderr();
    // The answer 1 means OK, which lets q7trouble return; stderr_line adds the line end that
    // "damaged" lacks.
    EXPECT_EQ(zepa::ui_default_ops().fatal_box("damaged"), 1);
    EXPECT_EQ(zepa::ui_default_ops().message_box("quiet", 'a', 'e'), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ZEPA ERROR: damaged\n");
}

// Without a controlling terminal nobody can answer: recovery rolls back,
// anything else says No. A child in a new session has no terminal.
int unattended(zepa::UiQuestion kind) {
    const pid_t pid = ::fork();
    // The forked child leads no process group, so setsid succeeds and opening /dev/tty then fails.
    // Its answer travels back as the exit status.
    if (pid == 0) {
        ::setsid();
        ::_exit(zepa::ui_default_ops().yes_no(kind, "ZEPA", "Recover file 'a.dat'? "));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, distinct from both answers.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UiTest, DefaultQuestionWithoutATerminal) {
    EXPECT_EQ(unattended(zepa::UiQuestion::Recovery), 1);
    EXPECT_EQ(unattended(zepa::UiQuestion::Other), 0);
}

}  // namespace
