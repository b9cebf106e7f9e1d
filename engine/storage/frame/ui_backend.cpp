// The library's default user-interface back end and the fatal-error box.
//
// A library has no window of its own on Linux, so boxes become lines on
// stderr, and a question is asked on the controlling terminal when the
// process has one. Without a terminal nobody can answer: the fatal box goes
// on (OK, so the caller returns its error instead of killing the host in the
// middle of a write), the crash-recovery question rolls back (what a
// database does on its own) and every other question says No.
#include "ui_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "trace_sink.h"

namespace zepa {
namespace {

bool is_trace_channel(const char* channel) { return channel != nullptr && ::strcasecmp(channel, "TRACE") == 0; }

// One line on stderr: the prefix, the text, and a line end when the text
// has none of its own.
void stderr_line(const char* prefix, const char* text) {
    const char* t = text ? text : "";
    const size_t n = std::strlen(t);
    std::fprintf(stderr, "%s%s%s", prefix, t, (n == 0 || t[n - 1] != '\n') ? "\n" : "");
    std::fflush(stderr);
}

int default_print(const char* channel, const char* text) {
    if (is_trace_channel(channel)) return trc_file_write(text);
    stderr_line("ZEPA Message: ", text);
    return 0;
}

int default_message_box(const char*, char, char) { return 0; }

int default_fatal_box(const char* text) {
    stderr_line("ZEPA ERROR: ", text);
    return 1;
}

int unattended_answer(UiQuestion kind) { return kind == UiQuestion::Recovery ? 1 : 0; }

int default_yes_no(UiQuestion kind, const char* title, const char* text) {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return unattended_answer(kind);
    char prompt[512];
    const int len = std::snprintf(prompt, sizeof prompt, "%s: %s(y/n) ", title ? title : "ZEPA", text ? text : "");
    if (len > 0) {
        const size_t n = static_cast<size_t>(len) < sizeof prompt ? static_cast<size_t>(len) : sizeof prompt - 1;
        if (::write(tty, prompt, n) < 0) {
            ::close(tty);
            return unattended_answer(kind);
        }
    }
    // The first letter of the line answers; end of input leaves the
    // unattended answer.
    int answer = unattended_answer(kind);
    char c = 0;
    bool first = true;
    while (::read(tty, &c, 1) == 1 && c != '\n') {
        if (first && (c == 'y' || c == 'Y')) answer = 1;
        if (first && (c == 'n' || c == 'N')) answer = 0;
        if (c != ' ' && c != '\t') first = false;
    }
    ::close(tty);
    return answer;
}

const UiOps kDefaultOps{default_print, default_message_box, default_fatal_box, default_yes_no};

// Read without the API lock (q7Trace prints unlocked), hence atomic.
std::atomic<const UiOps*> g_ops{&kDefaultOps};

}  // namespace

const UiOps& ui_default_ops() { return kDefaultOps; }

const UiOps& ui() { return *g_ops.load(); }

const UiOps* ui_install(const UiOps* ops) { return g_ops.exchange(ops ? ops : &kDefaultOps); }

int msg_show(const char* text, char kind, char colour) {
    ui().message_box(text, kind, colour);
    return 0;
}

int q7trouble(int flag, const char* text) {
    if (flag != 0) return msg_show(text, 'a', 'e');
    if (ui().fatal_box(text ? text : "q7trouble: MSG IS ABSENT") != 1) {
        // The process ends at once: what the trace holds so far must survive.
        trc_flush();
        ::_exit(255);
    }
    return 0;
}

}  // namespace zepa
