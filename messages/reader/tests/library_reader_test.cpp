// The engine's reader on ZPMSG.MLE and ZPMSG.MLR as the build makes them:
// "zp.cfg" chooses the language, the library's date raises no "Wrong
// version" warning, and every number of every message file can be read.
// The language is settled once per process, so each case runs in a child.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "attach.h"
#include "msg_library.h"
#include "capture_ui.h"

namespace {

// Runs `body` in a child whose current directory holds only "zp.cfg" with
// `cfg`, with the built libraries on the search path; returns what the body
// wrote, or "child failed".
std::string in_child(const std::string& cfg, const std::function<std::string(zepa::testing::CaptureUi&)>& body) {
    char tmpl[] = "/tmp/zepa-msgreader-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::ofstream(dir + "/zp.cfg") << cfg;
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (chdir(dir.c_str()) != 0) _exit(3);
        setenv("ZEPA", ZEPA_MESSAGE_LIBRARIES, 1);
        zepa::dll_attach();
        std::string out;
        {
            zepa::testing::CaptureUi ui;
            ui.fatal_answer = 1;
            out = body(ui);
            for (const auto& r : ui.records)
                if (r.op == "fatal") out += "\n[fatal] " + r.text;
        }
        zepa::dll_detach();
        if (write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(4);
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::filesystem::remove_all(dir);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "child failed";
}

std::string get(const char* file, int n) {
    char buf[512];
    const char* t = zepa::q7getmsg('f', file, n, buf, sizeof buf);
    return t ? std::string(t) : std::string("(null)");
}

TEST(SystemLibraryReader, ZpCfgChoosesTheLanguage) {
    const auto body = [](zepa::testing::CaptureUi&) {
        char buf[256];
        const int used = zepa::msg_text(buf, sizeof buf, {"q7tr", 26}, -26);
        return get("q7dio", 2) + "|" + buf + "|" + std::to_string(used);
    };
    EXPECT_EQ(in_child("ED", body), "Can't open file|Error -26: the vertex has data, not a subtree\n|0");
    EXPECT_EQ(in_child("RD", body),
              "\x8d\xa5\xab\xec\xa7\xef \xae\xe2\xaa\xe0\xeb\xe2\xec \xe4\xa0\xa9\xab|"
              "\x8e\xe8\xa8\xa1\xaa\xa0 -26: \xe3 \xa2\xa5\xe0\xe8\xa8\xad\xeb \xa4\xa0\xad\xad\xeb\xa5, "
              "\xa0 \xad\xa5 \xaf\xae\xa4\xa4\xa5\xe0\xa5\xa2\xae\n|0");
}

TEST(SystemLibraryReader, EveryNumberReadsInBothLanguages) {
    const auto body = [](zepa::testing::CaptureUi& ui) {
        const struct {
            const char* file;
            int last;
        } files[] = {{"q7dio", 111}, {"q7tr", 239}, {"q7upm", 25}, {"q7conv", 27}, {"q7msg", 18}};
        std::string missing;
        for (const auto& f : files) {
            for (int n = 0; n <= f.last; ++n)
                if (get(f.file, n) == "(null)") missing += std::string(f.file) + " " + std::to_string(n) + ";";
            if (get(f.file, f.last + 1) != "(null)") missing += std::string(f.file) + " past the end;";
        }
        // The reader's own diagnostic comes from "q7msg", formatted.
        std::string debug = ui.printed("DEBUG");
        for (char& c : debug)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const bool diagnosed = debug.find("112") != std::string::npos && debug.find("q7dio") != std::string::npos &&
                               debug.find("message #") == std::string::npos;
        return (missing.empty() ? std::string("all") : missing) + (diagnosed ? "" : " undiagnosed: " + debug);
    };
    // No "Wrong version of message library: zpmsg" (nor any other fatal box).
    EXPECT_EQ(in_child("E", body), "all");
    EXPECT_EQ(in_child("R", body), "all");
}

}  // namespace
