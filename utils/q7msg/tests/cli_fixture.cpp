/*
 * Gives each test its own directory, made in SetUp and deleted with its contents in TearDown, and
 * runs the program there. Tests place input with put, run q7msg and inspect the results with get,
 * exists and mtime; names are relative to that directory.
 */
#include "cli_fixture.h"

#include "program_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

void Q7msgCli::SetUp() {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char tmpl[] = "/tmp/q7msg-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
}

void Q7msgCli::TearDown() { std::filesystem::remove_all(dir_); }

RunResult Q7msgCli::q7msg(const std::vector<std::string>& args, long file_limit) const {
    zepa::utils::testing::RunOptions opt;
    opt.file_size_limit = file_limit;
    const auto r = zepa::utils::testing::run_program(Q7MSG_EXE, args, dir_, opt);
    return {r.rc, r.out};
}

void Q7msgCli::put(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    // The unnamed stream closes at the end of the statement, so the bytes are written out before
    // the program runs.
    std::ofstream(path(name), std::ios::binary) << bytes;
}

std::string Q7msgCli::get(const std::string& name) const {
    std::string out;
    const int fd = open(path(name).c_str(), O_RDONLY);
    // A file that can't be opened reads as empty; exists tells the two apart.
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
    // Access and modification time get the same whole second.
    struct timespec t[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path(name).c_str(), t, 0);
}

std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// Does not call build_message_file, so a layout mistake there can't hide in the expected bytes.
// For the single text "ab" the offsets are 29 and 32, and 32 is also the total length.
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
