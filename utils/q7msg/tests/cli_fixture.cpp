#include "cli_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

void Q7msgCli::SetUp() {
    char tmpl[] = "/tmp/q7msg-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
}

void Q7msgCli::TearDown() { std::filesystem::remove_all(dir_); }

RunResult Q7msgCli::q7msg(const std::vector<std::string>& args, long file_limit) const {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[0]);
        close(pipefd[1]);
        if (chdir(dir_.c_str()) != 0) _exit(127);
        if (file_limit >= 0) {
            signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
            const rlim_t limit = static_cast<rlim_t>(file_limit);
            const struct rlimit rl {limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(127);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(Q7MSG_EXE));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(Q7MSG_EXE, argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    RunResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

void Q7msgCli::put(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    std::ofstream(path(name), std::ios::binary) << bytes;
}

std::string Q7msgCli::get(const std::string& name) const {
    std::string out;
    const int fd = open(path(name).c_str(), O_RDONLY);
    if (fd < 0) return out;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

bool Q7msgCli::exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

long Q7msgCli::mtime(const std::string& name) const {
    struct stat st {};
    return stat(path(name).c_str(), &st) == 0 ? static_cast<long>(st.st_mtime) : -1;
}

void Q7msgCli::set_mtime(const std::string& name, long when) const {
    struct timespec t[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path(name).c_str(), t, 0);
}

std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }

std::string compiled(const std::vector<std::string>& texts) {
    size_t at = 21 + 4 * (texts.size() + 1);
    std::string offsets, body;
    for (const auto& t : texts) {
        offsets += le32(static_cast<unsigned>(at));
        at += t.size() + 1;
        body += t + "\n";
    }
    offsets += le32(static_cast<unsigned>(at));
    return le32(static_cast<unsigned>(at)) + le16(0) + le16(static_cast<unsigned>(texts.size() - 1)) +
           std::string(13, 'N') + offsets + body;
}
