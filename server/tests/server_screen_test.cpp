// The status screen against its cell array: the grid, the Esc rules of the
// stop question, the stop question's buttons, the status line, the popups
// and the files panel's scrolling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "srv_clients.h"
#include "srv_config.h"
#include "srv_log.h"
#include "srv_screen.h"
#include "srv_screen_views.h"

namespace {

using namespace zepa::srv;

// Feeds codes to srv_key_dispatch, which takes keys, mouse clicks, notices and refreshes alike,
// and reads the drawn result back as characters and attributes. The fixture opens a screen of 25
// rows by 80 columns over ten client slots; panels take their data from the callbacks in
// srv_screen_views, which tests replace with their own. Screen, client table and callbacks are
// shared by the whole process, so each test opens the screen anew and TearDown puts the callbacks
// back. A key code has the character in its low byte and the scan code in its high byte: kEsc ends
// in 0x1B, while kDown has no character and ends in 00.
constexpr int kEsc = 0x011B, kDown = 0x5000, kF1 = 0x3B00, kAltK = 0x2500, kAltF = 0x2100, kTab = 0x0F09;

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg().max_clients = 10;
        srv_clients_init(10, 64);
        ASSERT_EQ(OpenScr("X", "12:00:00"), 0);
    }
    void TearDown() override {
        srv_screen_close();
        // A test's callbacks may refer to its locals, as those of the files panel do, so they must
        // not stay installed once its body has ended.
        srv_screen_views() = saved_views_;
    }
    // The characters of a row (1-based).
    static std::string row(int r) {
        // A cell is two bytes, character then attribute, so row 2 starts at byte 160. The returned
        // string counts from 0: substr(5, ...) starts at column 6.
        const uint8_t* cells = srv_screen_cells() + (r - 1) * kScrCols * 2;
        std::string out;
        for (int c = 0; c < kScrCols; ++c) out += static_cast<char>(cells[c * 2]);
        return out;
    }
    // Row and column count from 1: (6, 2) is byte (5 * 80 + 1) * 2 + 1 = 803.
    static uint8_t attr_at(int r, int c) { return srv_screen_cells()[((r - 1) * kScrCols + (c - 1)) * 2 + 1]; }
    static std::string screen() {
        std::string all;
        for (int r = 1; r <= kScrRows; ++r) all += row(r) + "\n";
        return all;
    }
    static bool stop_question_open() { return screen().find("Do you want to stop the ZEPA Server") != std::string::npos; }
    // Returns a copy, so a snapshot keeps its contents while the screen goes on changing.
    static std::vector<uint8_t> cells() {
        return std::vector<uint8_t>(srv_screen_cells(), srv_screen_cells() + kScrRows * kScrCols * 2);
    }
    // Initialised when the fixture is constructed, before a test can replace anything.
    ScrViews saved_views_ = srv_screen_views();
};

TEST_F(ScreenTest, HeaderAndGridForTenClients) {
    EXPECT_NE(row(1).find("Zepa Server: 5.72+"), std::string::npos);
    EXPECT_NE(row(1).find("Name: X"), std::string::npos);
    EXPECT_NE(row(2).find("Clients: 0/10"), std::string::npos);
    EXPECT_EQ(row(4).substr(5, 15), "  Client Name  ");
    // 25 rows give 18 client rows, 6..23; slots past 10 show dashes.
    EXPECT_EQ(row(6).substr(1, 3), "  1");
    EXPECT_EQ(row(15).substr(1, 3), " 10");
    for (int r = 16; r <= 23; ++r) EXPECT_EQ(row(r).substr(1, 3), "\xC4\xC4\xC4") << r;
    EXPECT_EQ(row(24).substr(0, 2), "\xC0\xC4");
    // The highlight swaps the two halves of the attribute, foreground and background: 0x17 becomes
    // 0x71.
    EXPECT_EQ(attr_at(6, 2), 0x71);  // slot 0 is highlighted
    EXPECT_EQ(attr_at(7, 2), 0x17);

    // A connected client fills its row; the highlight follows Down.
    SRV_CLIENT& c = srv_client(1);
    c.flags = CF_IN_USE;
    // The name is a fixed field of 15 characters padded with blanks; the copy takes no NUL.
    std::memcpy(c.name, "7f000001:4000  ", 15);
    c.messg = 3;
    c.status = 'a';
    // The client table was changed directly, so the row has to be redrawn by hand. Slot 1 is row
    // 7.
    srv_row_all(1);
    srv_key_dispatch(kDown);
    EXPECT_EQ(row(7).substr(5, 15), "7f000001:4000  ");
    EXPECT_EQ(row(7).substr(30, 7), "      3");
    EXPECT_EQ(row(7).substr(65, 8), "Admin   ");
    EXPECT_EQ(attr_at(7, 2), 0x71);
    EXPECT_EQ(attr_at(6, 2), 0x17);
    // Ctrl-PgDn stops at the last slot; Down goes no further.
    srv_key_dispatch(0x7600);
    srv_key_dispatch(kDown);
    // Row 15 is slot 10, the last: 6 + 10 - 1.
    EXPECT_EQ(attr_at(15, 2), 0x71);
    srv_screen_close();
    // The cells stay readable after the close, but are blank.
    EXPECT_EQ(row(1), std::string(80, ' '));
    EXPECT_FALSE(srv_screen_open());
}

TEST_F(ScreenTest, EscSequencesOfTheStopQuestion) {
    // A click packs its 0-based position as row * 256 + column: row 10, column 3.
    const int click = SCR_CLICK + 10 * 256 + 3;
    // Three Escs open the question, and only another key starts the count again: Esc, Esc, Down,
    // Esc leaves it at one. Clicks, notices and refreshes in between do not count as keys. An Esc
    // that closes a panel counts like any other, and SCR_CLOSE asks at once.
    struct Case {
        const char* what;
        std::vector<int> keys;
        bool question;
    } cases[] = {
        {"three Escs", {kEsc, kEsc, kEsc}, true},
        {"a key between", {kEsc, kEsc, kDown, kEsc}, false},
        {"a panel closed with Esc counts one", {kF1, kEsc, kEsc, kEsc}, true},
        {"a client notice between", {kEsc, kEsc, SCR_NOTE_CLIENTS, kEsc}, true},
        {"a files notice between", {kEsc, kEsc, SCR_NOTE_FILES, kEsc}, true},
        {"a mouse click between", {kEsc, kEsc, click, kEsc}, true},
        {"the refresh between", {kEsc, kEsc, SCR_REFRESH, kEsc}, true},
        {"the close request", {SCR_CLOSE}, true},
        {"the close request from a panel", {kAltF, SCR_CLOSE}, true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(OpenScr("X", "12:00:00"), 0);
        for (int k : c.keys) srv_key_dispatch(k);
        EXPECT_EQ(stop_question_open(), c.question) << c.what;
        // After "a key between" this is only the second Esc in a row, so the question stays shut
        // there too.
        srv_key_dispatch(kEsc);  // closes the question, if any
        EXPECT_FALSE(stop_question_open()) << c.what;
    }
}

TEST_F(ScreenTest, AltKOpensNothingWithoutAnAcknowledgementFile) {
    const std::vector<uint8_t> before = cells();
    srv_key_dispatch(kAltK);
    EXPECT_EQ(cells(), before);
    srv_screen_views().ack_open = [] { return true; };
    // The time is in seconds from the start of 2000: 86400 is one day and 3661 is 1:01:01, hence
    // 00/01/02 01:01:01.
    srv_screen_views().acks = [] { return std::vector<ScrAck> {{"CLIENT1", 86400u + 3661u}}; };
    srv_key_dispatch(kAltK);
    EXPECT_NE(screen().find("Unfinished Transactions"), std::string::npos);
    EXPECT_NE(screen().find("\xB3 CLIENT1          00/01/02 01:01:01 \xB3"), std::string::npos) << screen();
}

TEST_F(ScreenTest, StopQuestionButtonsAndMouse) {
    for (int k : {kEsc, kEsc, kEsc}) srv_key_dispatch(k);
    ASSERT_TRUE(stop_question_open());
    // Popup 6 x 45 at row 11, column 17 (0-based); buttons on its row 3.
    const int row0 = 14, yes0 = 17 + 17, no0 = 17 + 23;
    // 0x07 marks the chosen button, so the question opens with Yes chosen.
    EXPECT_EQ(attr_at(row0 + 1, yes0 + 1), 0x07);
    EXPECT_EQ(attr_at(row0 + 1, no0 + 1), 0x70);
    srv_key_dispatch(kTab);
    EXPECT_EQ(attr_at(row0 + 1, yes0 + 1), 0x70);
    EXPECT_EQ(attr_at(row0 + 1, no0 + 1), 0x07);
    // A click on the unchosen button chooses it; Enter on No only closes.
    srv_key_dispatch(SCR_CLICK + row0 * 256 + yes0 + 2);
    EXPECT_EQ(attr_at(row0 + 1, yes0 + 1), 0x07);
    // Right moves the choice from Yes to No, and 0x1C0D is Enter.
    srv_key_dispatch(0x4D00);
    srv_key_dispatch(0x1C0D);
    EXPECT_FALSE(stop_question_open());
    EXPECT_TRUE(srv_running());
    // A click off the buttons does nothing; a double click on Yes stops.
    for (int k : {kEsc, kEsc, kEsc}) srv_key_dispatch(k);
    srv_key_dispatch(SCR_CLICK + (row0 - 1) * 256 + yes0);
    EXPECT_TRUE(stop_question_open());
    // A double click chooses and confirms in one step, without Enter.
    srv_key_dispatch(SCR_DBLCLICK + row0 * 256 + yes0);
    EXPECT_FALSE(stop_question_open());
    EXPECT_FALSE(srv_running());
}

TEST_F(ScreenTest, StatusLinePushesAndReplaces) {
    srv_status_line(kStatusKeep, "first");
    srv_status_line(kStatusKeep | 2, "second");
    // With the keep flag the new text goes in front and the older one moves right, losing its
    // colour: "first" now starts at column 11 in 0x70.
    EXPECT_EQ(row(25).substr(0, 22), " second \xB3 first \xB3     ");
    EXPECT_EQ(attr_at(25, 2), 0x7B);
    EXPECT_EQ(attr_at(25, 11), 0x70);
    // 75 characters or more replace the line even with the keep flag.
    const std::string long_text(75, 'L');
    srv_status_line(kStatusKeep, long_text);
    EXPECT_EQ(row(25), " " + long_text + "    ");
    srv_status_line(1, "plain");
    EXPECT_EQ(row(25), " plain" + std::string(74, ' '));
    EXPECT_EQ(attr_at(25, 2), 0x7E);
}

TEST_F(ScreenTest, PopupRestoresTheCellsUnderItWithTextWrittenBehindIt) {
    // The full snapshot lets the end of the test show that nothing else changed under the panel.
    const std::vector<uint8_t> before = cells();
    srv_key_dispatch(kF1);
    EXPECT_NE(screen().find("This Help"), std::string::npos);
    // Row 12 lies under the help panel: the text waits behind it.
    srv_scr_text(12, 20, "BEHIND", 0x17);
    EXPECT_EQ(row(12).find("BEHIND"), std::string::npos);
    srv_key_dispatch(kEsc);
    EXPECT_EQ(screen().find("This Help"), std::string::npos);
    EXPECT_EQ(row(12).substr(19, 6), "BEHIND");
    std::vector<uint8_t> expected = before;
    for (int i = 0; i < 6; ++i) {
        // Row 12, column 20 is cell 11 * 80 + 19 = 899, so the first character is byte 1798.
        expected[static_cast<size_t>(((11 * kScrCols) + 19 + i) * 2)] = static_cast<uint8_t>("BEHIND"[i]);
        expected[static_cast<size_t>(((11 * kScrCols) + 19 + i) * 2 + 1)] = 0x17;
    }
    EXPECT_EQ(cells(), expected);
    // The help closes by itself after 12 refreshes, not after a notice.
    srv_key_dispatch(kF1);
    srv_key_dispatch(SCR_NOTE_CLIENTS);
    for (int i = 0; i < 10; ++i) srv_key_dispatch(SCR_REFRESH);
    EXPECT_NE(screen().find("This Help"), std::string::npos);
    srv_key_dispatch(SCR_REFRESH);
    EXPECT_EQ(screen().find("This Help"), std::string::npos);
}

TEST_F(ScreenTest, FilesPanelStaysAtItsTopWithFewerThanEightFiles) {
    auto rows_of = [](int n) {
        std::vector<ScrFile> files;
        for (int i = 0; i < n; ++i) files.push_back({"/data/f" + std::to_string(i), "FL", "r", i + 5, i, 1});
        return files;
    };
    srv_screen_views().files = [&] { return rows_of(3); };
    srv_key_dispatch(kAltF);
    // Down, PgDn and Ctrl-PgDn: three files fit in the eight visible rows, so there is nowhere to
    // scroll.
    for (int k : {kDown, 0x5100, 0x7600, kDown}) srv_key_dispatch(k);
    EXPECT_NE(screen().find("Visible: 0001-0008"), std::string::npos);
    EXPECT_NE(screen().find("/data/f0"), std::string::npos);
    // With 20 files the list ends at its last page.
    srv_screen_views().files = [&] { return rows_of(20); };
    srv_key_dispatch(0x7600);
    // The last page starts at 20 - 8 + 1 = 13; PgUp then goes back eight, to 5.
    EXPECT_NE(screen().find("Visible: 0013-0020"), std::string::npos);
    // The literal is split after \xB3 because F is a hex digit and would be read as part of the
    // escape. The size column is 19 + 5 = 24.
    EXPECT_NE(screen().find("/data/f19                          \xB3" "FL\xB3r   \xB3 24 \xB3 19 \xB3  1 \xB3"),
              std::string::npos);
    srv_key_dispatch(0x4900);
    EXPECT_NE(screen().find("Visible: 0005-0012"), std::string::npos);
}

TEST_F(ScreenTest, ResourcesPanelRowsAndScrolling) {
    srv_screen_views().resources_used = [] { return 2; };
    srv_screen_views().resource = [](int i) {
        ScrResource r;
        if (i == 0) {
            r.used = true;
            // 25 characters, cut to the column's 15: A_VERY_LONG_RES.
            r.name = "A_VERY_LONG_RESOURCE_NAME";
            // A permanent resource shows FX in place of its open count.
            r.permanent = true;
            // The NUL inside the value is drawn as a blank, so the row reads "AB C".
            std::memcpy(r.data, "AB\0C", 4);
        } else if (i == 1) {
            r.used = true;
            r.name = "COUNTER";
            // The column shows at most 999.
            r.open_count = 1234;
            // Slots count from 0 but are shown from 1, so the lock column reads 5.
            r.lock_slot = 4;
        }
        return r;
    };
    srv_key_dispatch(0x1300);  // Alt-R
    const std::string text = screen();
    EXPECT_NE(text.find(" RESOURCES  Avail: 1024  Active: 2     Visible: 0001-0008 "), std::string::npos);
    EXPECT_NE(text.find("\xB3" "A_VERY_LONG_RES\xB3 FX \xB3    \xB3" "AB C"), std::string::npos);
    EXPECT_NE(text.find("\xB3" "COUNTER        \xB3" "999 \xB3  5 \xB3  "), std::string::npos);
    srv_key_dispatch(0x7600);
    // The last page of the 1024 entries starts at 1024 - 8 + 1 = 1017, used or not.
    EXPECT_NE(screen().find("Visible: 1017-1024"), std::string::npos);
    srv_key_dispatch(0x4800);
    srv_key_dispatch(0x5000);
    srv_key_dispatch(0x5000);
    EXPECT_NE(screen().find("Visible: 1016-1023"), std::string::npos);  // Down stops below 1015
    srv_key_dispatch(0x8400);
    EXPECT_NE(screen().find("Visible: 0001-0008"), std::string::npos);
}

TEST_F(ScreenTest, MonochromeAttributes) {
    ASSERT_EQ(OpenScr("X", "12:00:00", true), 0);
    EXPECT_EQ(attr_at(1, 1), 0x77);
    EXPECT_EQ(attr_at(1, 3), 0x70);   // label
    EXPECT_EQ(attr_at(1, 15), 0x7F);  // value
    EXPECT_EQ(attr_at(3, 1), 0x07);   // grid frame
    EXPECT_EQ(attr_at(6, 2), 0x70);   // highlighted row number
}

TEST_F(ScreenTest, LogTailPanelAndStatusLineFollowTheLog) {
    zepa::testing::ScratchDir dir;
    ASSERT_TRUE(dir.enter("srvscrlog"));
    ASSERT_EQ(srv_log_open("q7servnt.log"), 0);
    // Opened before anything is logged, so the lines must reach a panel already on the screen.
    srv_key_dispatch(0x2600);  // Alt-L
    for (int i = 1; i <= 14; ++i) srv_log_write('f', "line " + std::to_string(i));
    // 76 characters: too wide for the panel's 58 columns, and long enough to take the whole status
    // line.
    srv_log_write('m', "shown " + std::string(70, 'x'));
    const std::string text = screen();
    // Every log line is date and thread, a tab, the text: the tab starts a
    // display line, so the last 12 lines are six log lines.
    EXPECT_EQ(text.find("\xB3line 9 "), std::string::npos);
    EXPECT_NE(text.find("\xB3line 10 "), std::string::npos);
    EXPECT_NE(text.find("\xB3line 14 "), std::string::npos);
    EXPECT_NE(text.find("\xB3shown " + std::string(52, 'x') + "\xB3"), std::string::npos);  // cut to 58
    EXPECT_EQ(row(25).substr(0, 8), " shown x");
    // The log file lies in the scratch directory, so it is closed before that is left.
    srv_log_close();
    dir.leave();
}

}  // namespace
