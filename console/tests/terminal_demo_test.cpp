// End to end in a real terminal: the demonstration program in a tmux pane,
// driven with keys, read back as a person would see it, and the terminal
// given back at the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace zepa {
namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

class TmuxPane {
public:
    // A tmux server of its own for every pane: tests run side by side.
    TmuxPane() : socket_("zepa-console-test-" + std::to_string(getpid()) + "-" + std::to_string(++count_)) {}
    ~TmuxPane() { run(tmux("kill-server") + " 2>/dev/null"); }
    static bool available() { return system("command -v tmux >/dev/null 2>&1") == 0; }
    bool start(const std::string& program) {
        std::string cmd = "'" + program + "; echo EXITED rc=$?; sleep 30'";
        return system((tmux("new-session -d -x 80 -y 25 ") + cmd + " 2>/dev/null").c_str()) == 0;
    }
    void keys(const std::string& k) { run(tmux("send-keys " + k)); }
    // The program running in the pane: the newest process at the end of the
    // chain of children that starts at the pane's shell.
    pid_t program_pid() {
        std::string shell = run(tmux("display-message -p '#{pane_pid}'"));
        int pid = std::atoi(shell.c_str());
        for (int depth = 0; depth < 8; ++depth) {
            std::string children =
                read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
            int child = std::atoi(children.c_str());
            if (child <= 0) break;
            pid = child;
        }
        return static_cast<pid_t>(pid);
    }
    static std::string read_file(const std::string& path) {
        std::string out;
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            char buf[256];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
            std::fclose(f);
        }
        return out;
    }
    std::string screen() { return run(tmux("capture-pane -p")); }
    void resize(int cols, int rows) {
        run(tmux("resize-window -x " + std::to_string(cols) + " -y " + std::to_string(rows)));
    }
    bool wait_gone(const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            if (screen().find(text) == std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Waits for a text to appear on the pane (at most 5 s).
    bool wait_for(const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    std::string tmux(const std::string& args) const { return "tmux -L " + socket_ + " " + args; }
    std::string socket_;
    static inline int count_ = 0;
};

TEST(TerminalDemo, WindowFrameBoxAndKeyCodesThenTheTerminalIsBack) {
    if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed";
    TmuxPane pane;
    ASSERT_TRUE(pane.start(std::string(CONSOLE_DEMO) + " -n"));
    ASSERT_TRUE(pane.wait_for("Press keys to see their codes")) << pane.screen();
    std::string s = pane.screen();
    EXPECT_NE(s.find("ZEPA console demo"), std::string::npos);
    EXPECT_NE(s.find("╔══"), std::string::npos) << s;
    EXPECT_NE(s.find("══╝"), std::string::npos) << s;

    // A smaller terminal shows part of the screen; grown back, all of it is drawn again.
    pane.resize(60, 20);
    EXPECT_TRUE(pane.wait_gone("Press keys")) << pane.screen();
    pane.resize(80, 25);
    EXPECT_TRUE(pane.wait_for("Press keys to see their codes")) << pane.screen();
    EXPECT_NE(pane.screen().find("══╝"), std::string::npos) << pane.screen();

    pane.keys("x");  // closes the message box
    ASSERT_TRUE(pane.wait_for("Window ready")) << pane.screen();
    pane.keys("F11");
    pane.keys("BTab");
    pane.keys("C-PageUp");
    pane.keys("a");
    pane.keys("Up");
    ASSERT_TRUE(pane.wait_for("Key 4800")) << pane.screen();
    s = pane.screen();
    for (const char* line : {"║Key 8500", "║Key 0F00", "║Key 8400", "║Key 1E61", "║Key 4800"})
        EXPECT_NE(s.find(line), std::string::npos) << line << "\n" << s;
    EXPECT_EQ(s.find("Press keys"), std::string::npos) << "the box is gone";

    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("Key 011B")) << pane.screen();
    pane.keys("Space");  // the window's last page waits for a key
    ASSERT_TRUE(pane.wait_for("EXITED rc=0")) << pane.screen();
    s = pane.screen();
    // The alternate screen is gone: no frame left, and what the program
    // printed while the screen was up appears now, in order.
    EXPECT_EQ(s.find("╔"), std::string::npos) << s;
    size_t started = s.find("console-demo: started"), keys = s.find("console-demo: 6 keys");
    EXPECT_NE(started, std::string::npos) << s;
    EXPECT_NE(keys, std::string::npos) << s;
    EXPECT_LT(started, keys);
    // And the terminal is back in its normal mode: typed text echoes.
    pane.keys("-l hello-echo");
    EXPECT_TRUE(pane.wait_for("hello-echo")) << pane.screen();
}

// A stop is obeyed only under a shell with job control (an orphaned process
// group ignores it), so the program runs under an interactive shell here.
TEST(TerminalDemo, StopGivesTheTerminalBackAndContinueTakesItAgain) {
    if (!TmuxPane::available() || system("command -v bash >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux or bash is not installed";
    TmuxPane pane;
    ASSERT_TRUE(pane.start("bash --norc --noprofile -i"));
    pane.keys(std::string("-l '") + CONSOLE_DEMO + " -n'");
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for("Press keys to see their codes")) << pane.screen();
    pid_t pid = pane.program_pid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGTSTP);
    ASSERT_TRUE(pane.wait_for("Stopped")) << pane.screen();
    EXPECT_EQ(pane.screen().find("╔"), std::string::npos) << pane.screen();
    pane.keys("-l fg");
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for("Press keys to see their codes")) << pane.screen();
    EXPECT_NE(pane.screen().find("╔══"), std::string::npos) << pane.screen();
    pane.keys("x");
    ASSERT_TRUE(pane.wait_for("Window ready")) << pane.screen();
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("Key 011B")) << pane.screen();
    pane.keys("Space");
    EXPECT_TRUE(pane.wait_for("console-demo: 1 keys")) << pane.screen();
}

TEST(TerminalDemo, TerminalIsGivenBackWhenASignalEndsTheProgram) {
    if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed";
    TmuxPane pane;
    ASSERT_TRUE(pane.start(std::string(CONSOLE_DEMO) + " -n"));
    ASSERT_TRUE(pane.wait_for("Press keys to see their codes")) << pane.screen();
    pid_t pid = pane.program_pid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    ASSERT_TRUE(pane.wait_for("EXITED rc=143")) << pane.screen();
    std::string s = pane.screen();
    EXPECT_EQ(s.find("╔"), std::string::npos) << s;
    pane.keys("-l echo-after-signal");
    EXPECT_TRUE(pane.wait_for("echo-after-signal")) << pane.screen();
}

}  // namespace
}  // namespace zepa
