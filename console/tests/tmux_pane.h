// A real terminal for the tests of console programs: a tmux pane of a
// fixed size on a tmux server of its own, driven with keys and read back as
// a person would see it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace zepa::testing {

inline std::string shell_output(const std::string& command) {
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
    ~TmuxPane() { shell_output(tmux("kill-server") + " 2>/dev/null"); }
    static bool available() { return system("command -v tmux >/dev/null 2>&1") == 0; }
    // Runs a shell command line in a pane of the given size; once it ends
    // the pane shows "EXITED rc=<exit code>".
    bool start(const std::string& program, int cols = 80, int rows = 25) {
        std::string cmd = "'" + program + "; echo EXITED rc=$?; sleep 30'";
        std::string size = "-x " + std::to_string(cols) + " -y " + std::to_string(rows) + " ";
        return system((tmux("new-session -d " + size) + cmd + " 2>/dev/null").c_str()) == 0;
    }
    void keys(const std::string& k) { shell_output(tmux("send-keys " + k)); }
    // The program running in the pane: the newest process at the end of the
    // chain of children that starts at the pane's shell.
    pid_t program_pid() {
        std::string shell = shell_output(tmux("display-message -p '#{pane_pid}'"));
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
    std::string screen() { return shell_output(tmux("capture-pane -p")); }
    // With the colours, as escape sequences.
    std::string screen_colours() { return shell_output(tmux("capture-pane -p -e")); }
    std::string title() { return shell_output(tmux("display-message -p '#{pane_title}'")); }
    // A pane format of tmux, e.g. "#{alternate_on}", without the line end.
    std::string query(const std::string& format) {
        std::string out = shell_output(tmux("display-message -p '" + format + "'"));
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // One row of the pane (0 is the top), without the line end.
    std::string row(int r) {
        std::string s = screen();
        size_t at = 0;
        for (int i = 0; i < r && at != std::string::npos; ++i) {
            at = s.find('\n', at);
            if (at != std::string::npos) ++at;
        }
        if (at == std::string::npos || at >= s.size()) return {};
        return s.substr(at, s.find('\n', at) - at);
    }
    // Exact bytes, as hexadecimal pairs ("1b 5b 41").
    void bytes(const std::string& hex) { shell_output(tmux("send-keys -H " + hex)); }
    // Waits (at most 5 s) until the screen satisfies `ok`.
    template <class Pred>
    bool wait_until(Pred ok) {
        for (int i = 0; i < 100; ++i) {
            if (ok(screen())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void resize(int cols, int rows) {
        shell_output(tmux("resize-window -x " + std::to_string(cols) + " -y " + std::to_string(rows)));
    }
    bool wait_gone(const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            if (screen().find(text) == std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Waits for a text to appear on the pane (at most `seconds`).
    bool wait_for(const std::string& text, int seconds = 5) {
        for (int i = 0; i < seconds * 20; ++i) {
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

}  // namespace zepa::testing
