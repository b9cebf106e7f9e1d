/*
 * Asks for a login password on the controlling terminal, so redirected standard streams do not
 * matter. prompt_password turns off echo and line buffering, lets read_password interpret the
 * keys, and restores the saved settings whether a password was typed or the user cancelled.
 */
#include "fcopy_password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace zepa::fcopy {

constexpr size_t MAX_TYPED = 31;

int read_password(int in_fd, std::FILE* echo, std::string& out) {
    out.clear();
    for (;;) {
        unsigned char c;
        if (::read(in_fd, &c, 1) != 1) return -1;
        if (c == 27 || c == 3) return -1;
        if (c == 10 || c == 13) break;
        if (c == 8 || c == 127 || c == 128) {
            if (!out.empty()) {
                out.pop_back();
                std::fputs("\b \b", echo);
            }
        } else if (c > 32) {
            out += static_cast<char>(c);
            std::fputc('x', echo);
            if (out.size() == MAX_TYPED) break;
        }
        std::fflush(echo);
    }
    std::fputs("\r\n", echo);
    return 0;
}

int prompt_password(const std::string& server, std::string& out) {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    // The stream gets its own duplicate, so fclose and close each release a separate descriptor.
    std::FILE* tty = ::fdopen(::dup(fd), "w");
    if (tty == nullptr) {
        ::close(fd);
        return -1;
    }
    termios saved{};
    const bool raw = tcgetattr(fd, &saved) == 0;
    if (raw) {
        termios t = saved;
        // Without ISIG, Ctrl-C arrives as byte 3 and takes the cancel path, so the terminal
        // settings are still restored.
        t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG));
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSAFLUSH, &t);
    }
    std::fprintf(tty, "\r\nEnter login password for server '%s' : ", server.c_str());
    std::fflush(tty);
    const int rc = read_password(fd, tty, out);
    if (raw) tcsetattr(fd, TCSAFLUSH, &saved);
    std::fclose(tty);
    ::close(fd);
    return rc;
}

}  // namespace zepa::fcopy
