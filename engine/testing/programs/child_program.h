// Test helper: runs a built program as a child process, with the given
// standard input, in a chosen directory, and collects its standard output
// and exit code. Header-only, so that the tests of programs that stand
// alone (no engine) use it too.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zepa::testing {

struct ProgramResult {
    int rc = -1;  // the exit code, -1 when ended by a signal or not started
    std::string out;
};

enum class ChildStderr { Discard, Merge, Inherit };

struct ProgramOptions {
    std::string input;               // standard input (written before output is read: keep it small)
    std::string cwd;                 // working directory; empty: the caller's
    long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, SIGXFSZ ignored; -1: none
    ChildStderr err = ChildStderr::Discard;
    bool new_session = true;         // no controlling terminal: /dev/tty cannot be opened
};

inline ProgramResult run_program(const std::string& exe, const std::vector<std::string>& args,
                                 const ProgramOptions& opt = {}) {
    ProgramResult r;
    int out_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0) return r;
    if (pipe(in_pipe) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return r;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (opt.new_session) setsid();
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(in_pipe[0], STDIN_FILENO);
        if (opt.err == ChildStderr::Merge) {
            dup2(out_pipe[1], STDERR_FILENO);
        } else if (opt.err == ChildStderr::Discard) {
            const int null_fd = open("/dev/null", O_WRONLY);
            if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
        }
        for (int fd : {out_pipe[0], out_pipe[1], in_pipe[0], in_pipe[1]}) ::close(fd);
        if (opt.file_size_limit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit lim = {static_cast<rlim_t>(opt.file_size_limit),
                                       static_cast<rlim_t>(opt.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    ::close(out_pipe[1]);
    ::close(in_pipe[0]);
    signal(SIGPIPE, SIG_IGN);  // a child that does not read its input
    if (!opt.input.empty() && ::write(in_pipe[1], opt.input.data(), opt.input.size()) < 0) {
    }
    ::close(in_pipe[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out_pipe[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    ::close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace zepa::testing
