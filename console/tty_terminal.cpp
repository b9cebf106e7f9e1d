// The controlling terminal: /dev/tty in raw mode on the alternate screen.
//
// Every way out gives the terminal back: tv_close (close()), exit (atexit),
// and the signals that end or stop the process, whose handler restores the
// terminal with async-signal-safe calls only (write, tcsetattr) and then
// lets the signal take its default course.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "terminal.h"

namespace zepa {
namespace {

// Mouse reports a program asked for end with it. Leave the alternate screen last, so the original screen comes back with the
// default colours and a visible, default-shaped cursor.
constexpr char kEnter[] = "\x1b[?1049h\x1b[H\x1b[2J";
constexpr char kLeave[] = "\x1b[?1006l\x1b[?1000l\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l";

// Shared with the signal handlers, hence plain data.
int g_fd = -1;
struct termios g_saved;
volatile sig_atomic_t g_active = 0;
volatile sig_atomic_t g_redraw = 0;
// Keyboard only: raw input on the terminal as it is, no alternate screen.
volatile sig_atomic_t g_input_only = 0;

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void restore_now() {
    if (!g_active) return;
    g_active = 0;
    if (!g_input_only) write_all(g_fd, kLeave, sizeof kLeave - 1);
    tcsetattr(g_fd, TCSAFLUSH, &g_saved);
}

bool enter_raw() {
    struct termios raw = g_saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | BRKINT | INPCK | ISTRIP);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(g_fd, TCSAFLUSH, &raw) != 0) return false;
    if (!g_input_only) write_all(g_fd, kEnter, sizeof kEnter - 1);
    g_active = 1;
    return true;
}

void on_fatal_signal(int sig) {
    int saved_errno = errno;
    restore_now();
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved_errno;
}

// Ctrl-Z cannot reach us in raw mode, but a stop sent by kill can: give the
// terminal back, stop for real, and take it again once continued.
void on_stop(int) {
    int saved_errno = errno;
    bool was = g_active;
    restore_now();
    signal(SIGTSTP, SIG_DFL);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);  // stops here until SIGCONT
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, nullptr);
    if (was && g_fd >= 0) {
        enter_raw();
        g_redraw = 1;
    }
    errno = saved_errno;
}

void on_winch(int) { g_redraw = 1; }

void restore_at_exit() { restore_now(); }

class TtyTerminal : public Terminal {
public:
    bool open() override {
        if (g_active) return true;
        if (g_fd < 0) {
            g_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (g_fd < 0) return false;
            if (tcgetattr(g_fd, &g_saved) != 0) {
                ::close(g_fd);
                g_fd = -1;
                return false;
            }
        }
        if (!handlers_) {
            handlers_ = true;
            std::atexit(restore_at_exit);
            for (int s : kFatalSignals) install(s, on_fatal_signal);
            install(SIGTSTP, on_stop);
            install(SIGWINCH, on_winch);
        }
        if (!enter_raw()) return false;
        g_redraw = 1;
        return true;
    }

    void close() override { restore_now(); }

    bool size(int* rows, int* cols) override {
        struct winsize ws {};
        if (g_fd < 0 || ioctl(g_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
        *rows = ws.ws_row;
        *cols = ws.ws_col;
        return true;
    }

    void write(const std::string& bytes) override {
        if (g_active) write_all(g_fd, bytes.data(), bytes.size());
    }

    int read(unsigned char* buf, int size, int timeout_ms) override {
        if (g_fd < 0) return -1;
        struct pollfd p {g_fd, POLLIN, 0};
        int r = poll(&p, 1, timeout_ms);
        if (r <= 0) return 0;  // time-out, or a signal (a resize) woke us
        ssize_t n = ::read(g_fd, buf, static_cast<size_t>(size));
        if (n < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
        if (n == 0) return -1;
        return static_cast<int>(n);
    }

    bool take_redraw() override {
        if (!g_redraw) return false;
        g_redraw = 0;
        return true;
    }

private:
    static void install(int sig, void (*handler)(int)) {
        struct sigaction sa {};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = sig == SIGWINCH ? SA_RESTART : 0;
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        // A signal the program ignores stays ignored.
        if (old.sa_handler == SIG_IGN && sig != SIGWINCH) return;
        sigaction(sig, &sa, nullptr);
    }
    bool handlers_ = false;
};

// The keyboard of the terminal for a program that writes with plain output:
// the screen stays as it is, and of the console's drawing only the warning
// beep reaches the terminal.
class TtyInputTerminal final : public TtyTerminal {
public:
    bool open() override {
        g_input_only = 1;
        return TtyTerminal::open();
    }
    void write(const std::string& bytes) override {
        if (bytes == "\a") TtyTerminal::write(bytes);
    }
    bool take_redraw() override { return false; }
};

}  // namespace

Terminal* tty_input_terminal() {
    static TtyInputTerminal t;
    return &t;
}

Terminal* tty_terminal() {
    static TtyTerminal t;
    return &t;
}

}  // namespace zepa
